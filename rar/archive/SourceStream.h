#pragma once
// What an archive reads: one or more part streams, presented either as one continuous
// seekable stream (a file cut into pieces) or, once the archive sets PartsAreVolumes, as the
// current part alone. Further parts come from a part function, as streams the caller keeps
// or as files this stream opens and owns.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "rar/archive/ReaderOptions.h"
#include "rar/streams/Stream.h"

namespace tessaly::rar {

class SourceStream final : public Stream {
public:
    // A further part stream by index, or null when there is none; the caller keeps it.
    using StreamPartFunction = std::function<Stream*(int index)>;
    // The file of a further part by index, or none.
    using FilePartFunction = std::function<std::optional<std::filesystem::path>(int index)>;

    SourceStream(Stream& first, StreamPartFunction getStreamPart, ReaderOptions options);
    SourceStream(const std::filesystem::path& first, FilePartFunction getFilePart, ReaderOptions options);
    ~SourceStream() override;

    const ReaderOptions& Options() const { return options_; }
    bool PartsAreVolumes = false;
    bool OpensFiles() const { return opensFiles_; }

    bool LoadStream(int index);
    void LoadAllParts();
    const std::vector<Stream*>& Streams() const { return parts_; }
    const std::vector<std::filesystem::path>& Files() const { return files_; }
    int CurrentIndex() const { return current_; }

    bool CanRead() const override { return true; }
    bool CanSeek() const override { return true; }
    std::int64_t Length() override;
    std::int64_t Position() override;
    void SetPosition(std::int64_t value) override { Seek(value, SeekOrigin::Begin); }
    std::int32_t Read(std::uint8_t* buffer, std::int32_t count) override;
    std::int64_t Seek(std::int64_t offset, SeekOrigin origin) override;
    void SetLength(std::int64_t value) override;
    void Write(const std::uint8_t* buffer, std::int32_t count) override;
    void Flush() override;
    void Close() override;

private:
    Stream& Current();

    std::vector<Stream*> parts_;
    std::vector<std::unique_ptr<Stream>> owned_;
    std::vector<std::filesystem::path> files_;
    StreamPartFunction getStreamPart_;
    FilePartFunction getFilePart_;
    ReaderOptions options_;
    std::int64_t offset_ = 0;
    int current_ = 0;
    bool opensFiles_ = false;
};

}  // namespace tessaly::rar
