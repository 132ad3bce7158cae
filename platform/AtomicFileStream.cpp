/*
 * Collects stream output in a 1 MiB buffer, writes it to a hidden temporary file and moves that
 * over the target on Commit. Prepare does the flushing, mode change, sync and close; Commit runs
 * it if the caller has not, then renames. Two flags record how far this got, and the destructor
 * uses the second to decide whether the temporary file must go.
 */
#include "platform/AtomicFileStream.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <random>
#include <streambuf>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/Exceptions.h"

namespace tessaly::platform {

// Unformatted output straight to a file descriptor through one large buffer.
class AtomicFileStream::Buffer : public std::streambuf {
public:
    Buffer(int fd, std::string name) : fd_(fd), name_(std::move(name)), data_(std::size_t{1} << 20) {
        setp(data_.data(), data_.data() + data_.size());
    }
    ~Buffer() override { Close(); }

    int Fd() const { return fd_; }
    void Drain() {
        const char* p = pbase();
        std::size_t left = static_cast<std::size_t>(pptr() - pbase());
        while (left > 0) {
            const ssize_t written = ::write(fd_, p, left);
            if (written < 0) {
                if (errno == EINTR) continue;
                ThrowLastErrno("Cannot write '" + name_ + "'");
            }
            p += written;
            left -= static_cast<std::size_t>(written);
        }
        // Reached only when all bytes were written; the buffer is then empty again.
        setp(data_.data(), data_.data() + data_.size());
    }
    int Close() {
        const int fd = fd_;
        // Cleared first, so a later call, such as the destructor's after Prepare, returns 0
        // without closing a reused descriptor number.
        fd_ = -1;
        return fd >= 0 ? ::close(fd) : 0;
    }

protected:
    // Called when the buffer is full: draining makes room for `ch`. With eof there is no character
    // to store, only the drain.
    int_type overflow(int_type ch) override {
        Drain();
        if (!traits_type::eq_int_type(ch, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(ch);
            pbump(1);
        }
        return traits_type::not_eof(ch);
    }
    std::streamsize xsputn(const char* s, std::streamsize count) override {
        std::streamsize done = 0;
        while (done < count) {
            if (pptr() == epptr()) Drain();
            const std::streamsize room = epptr() - pptr();
            // Copies what fits and drains between pieces: with 6 bytes free, a 10-byte text goes
            // in as 6, then 4 after a drain. A piece never exceeds the 1 MiB buffer, so the int
            // for pbump cannot overflow.
            const std::streamsize n = count - done < room ? count - done : room;
            traits_type::copy(pptr(), s + done, static_cast<std::size_t>(n));
            pbump(static_cast<int>(n));
            done += n;
        }
        return done;
    }
    int sync() override {
        Drain();
        return 0;
    }

private:
    int fd_;
    std::string name_;
    std::vector<char> data_;
};

AtomicFileStream::AtomicFileStream(std::filesystem::path path) : path_(std::move(path)), stream_(nullptr) {
    std::filesystem::path folder = path_.parent_path();
    std::random_device random;
    int fd = -1;
    // O_EXCL refuses a name already in use, so a clash draws another random suffix, up to 16
    // times; any other error ends the loop at once. "part.stl" may become
    // ".part.stl.0000002a.tmp".
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        char suffix[24];
        std::snprintf(suffix, sizeof suffix, ".%08x.tmp", static_cast<unsigned>(random()));
        std::string hidden = ".";
        hidden += path_.filename().string();
        hidden += suffix;
        tempPath_ = folder / hidden;
        fd = ::open(tempPath_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) ThrowLastErrno("Cannot create '" + path_.string() + "'");
    buffer_ = std::make_unique<Buffer>(fd, path_.string());
    // A stream built on a null buffer starts with badbit set, and rdbuf clears it. Turning the
    // exceptions on before this line would throw at once. With them on, an IoError from Drain
    // passes through the stream's operators to the caller.
    stream_.rdbuf(buffer_.get());
    stream_.exceptions(std::ios::badbit);
}

AtomicFileStream::~AtomicFileStream() {
    if (committed_) return;
    buffer_->Close();
    ::unlink(tempPath_.c_str());
}

void AtomicFileStream::Prepare() {
    if (prepared_ || committed_) return;
    const std::string name = path_.string();
    // A stream that failed earlier holds a cut-short file.
    if (!stream_) throw IoError("Cannot write '" + name + "': an earlier write failed");
    stream_.flush();
    const int fd = buffer_->Fd();
    if (fd < 0) throw IoError("Cannot write '" + name + "': the file is closed");
    // A replaced file keeps its permission bits.
    struct stat existing {};
    if (::stat(path_.c_str(), &existing) == 0 && ::fchmod(fd, existing.st_mode & 07777) != 0)
        ThrowLastErrno("Cannot set the mode of '" + name + "'");
    if (::fsync(fd) != 0) ThrowLastErrno("Cannot flush '" + name + "'");
    if (buffer_->Close() != 0) ThrowLastErrno("Cannot close '" + name + "'");
    // Set only after every step succeeded; the descriptor is closed by now, so nothing more can be
    // written to the stream.
    prepared_ = true;
}

void AtomicFileStream::Commit() {
    if (committed_) return;
    Prepare();
    if (::rename(tempPath_.c_str(), path_.c_str()) != 0) ThrowLastErrno("Cannot replace '" + path_.string() + "'");
    // Set right after the rename, when the temporary name no longer exists and the destructor has
    // nothing to remove. A folder that cannot be flushed is not reported, as the target is already
    // replaced.
    committed_ = true;
    std::filesystem::path folder = path_.parent_path();
    if (folder.empty()) folder = ".";
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

}  // namespace tessaly::platform
