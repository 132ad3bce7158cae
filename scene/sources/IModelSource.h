#pragma once
// A named source of model bytes that may list other files beside it. Readers never open files
// themselves; they are handed one of these (a file, a shell item, a caller's stream or an
// archive entry).
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/Stream.h"

namespace tessaly::scene {

class IModelSource {
public:
    virtual ~IModelSource() = default;

    // The file name shown to the user and used for extension tests.
    virtual std::string Name() const = 0;
    // A file-system path, or empty when the source has none.
    virtual std::string Path() const = 0;
    // A new stream over the whole model; the caller owns it.
    virtual std::unique_ptr<platform::Stream> Open() const = 0;
    // The whole model, at most Mesh3DLimits::MaximumArchiveEntryBytes (IoError beyond), read
    // once into storage of its final size; stops with TimeoutError at the load deadline.
    virtual platform::SharedBytes ReadAllBytes() const;
    // The other files beside this one.
    virtual std::vector<std::shared_ptr<IModelSource>> Siblings() const = 0;
    virtual std::string ToString() const { return Name(); }
};

// Reads the rest of a stream, failing with IoError once more than limit bytes arrive (never
// holding more than that); name goes into the message. declaredSize, when between 1 and limit,
// is the size that a stream which cannot seek declares: the bytes go straight into storage of
// that size, and a stream that delivers more fails. The bytes of an in-memory stream are shared,
// not copied. Reads in chunks and stops with TimeoutError once the calling thread's load
// deadline has passed (or its load was cancelled).
platform::SharedBytes ReadAllBytesBounded(platform::Stream& stream, std::int64_t limit, const std::string& name,
                                          std::int64_t declaredSize = 0);

}  // namespace tessaly::scene
