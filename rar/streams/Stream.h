#pragma once
// The byte stream the RAR reader reads from and hands out. Ownership is explicit: whoever holds
// a std::unique_ptr<Stream> owns it, a Stream& is a view that never closes it. Read returns the
// number of bytes placed (0 only at the end); operations a stream cannot do fail with
// NotSupportedError.
#include <cstdint>
#include <span>

namespace tessaly::rar {

enum class SeekOrigin { Begin = 0, Current = 1, End = 2 };

class Stream {
public:
    Stream() = default;
    virtual ~Stream() = default;
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    virtual bool CanRead() const = 0;
    virtual bool CanSeek() const = 0;
    virtual bool CanWrite() const { return false; }

    virtual std::int64_t Length();
    virtual std::int64_t Position();
    virtual void SetPosition(std::int64_t value);

    // Reads at most `count` bytes into `buffer`; 0 means the end of the stream.
    virtual std::int32_t Read(std::uint8_t* buffer, std::int32_t count) = 0;
    std::int32_t Read(std::span<std::uint8_t> buffer);
    // The next byte, or -1 at the end.
    virtual int ReadByte();

    virtual void Write(const std::uint8_t* buffer, std::int32_t count);
    virtual std::int64_t Seek(std::int64_t offset, SeekOrigin origin);
    virtual void SetLength(std::int64_t value);
    virtual void Flush() {}
    // Releases what the stream holds; later reads fail. Safe to call twice.
    virtual void Close() {}
};

// Throws ArgumentError "Stream must be readable" / "Stream must be seekable" naming `stream`.
void RequireReadable(const Stream* stream);
void RequireSeekable(const Stream* stream);

}  // namespace tessaly::rar
