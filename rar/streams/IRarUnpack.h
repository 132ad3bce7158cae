#pragma once
// The contract between an entry's output stream (RarStream) and a decoder.
//
// - DoUnpack(header, readStream, writeStream) starts one entry: it sets RemainingOutput to the
//   header's UncompressedSize, keeps the header and both streams, prepares its window for a
//   solid, non-solid or stored entry, clears Suspended and then runs what DoUnpack() runs.
// - The decoder sends every output byte through writeStream.Write, in order, and only inside
//   a DoUnpack call made by the stream.
// - After each write-out it tests Suspended: when set (the reader's buffer is full) it returns
//   at once, keeping all its state; the next DoUnpack() with Suspended set continues there.
//   DoUnpack() with Suspended clear starts a fresh run of the decoding loop.
// - Otherwise it returns when the entry's output is complete, its input is exhausted, or by
//   throwing (InvalidFormatException for damaged data).
// - The stream resumes the decoder only while RemainingOutput is above 0.
//
// One decoder of each kind serves every entry of an archive, so a solid entry continues the
// previous entry's window. The header and streams stay alive for the whole entry.
#include <cstdint>

namespace tessaly::rar {

class FileHeader;
class Stream;

class IRarUnpack {
public:
    virtual ~IRarUnpack() = default;

    virtual void DoUnpack(const FileHeader& header, Stream& readStream, Stream& writeStream) = 0;
    virtual void DoUnpack() = 0;

    // Set by the output stream when a write did not fit the reader's buffer.
    bool Suspended = false;
    // Bytes the decoder still has to produce for the current entry.
    std::int64_t RemainingOutput = 0;
    // Bytes the decoder may take for its window and models; 0 for no limit.
    std::int64_t MemoryLimit = 0;
};

}  // namespace tessaly::rar
