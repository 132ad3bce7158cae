/*
 * Reads zip archives through libzip from a seekable platform stream. libzip pulls its bytes
 * through SourceState::Callback, which turns its commands into calls on that stream. The reader
 * and its entry streams share one ZipHandle, which holds both the stream state and the open
 * archive, so an entry stream stays usable after the reader is gone. All of them move the same
 * underlying stream position.
 */
#include <zip.h>

#include <algorithm>
#include <cstring>

#include "platform/Exceptions.h"
#include "scene/sources/ArchiveReader.h"

namespace tessaly::scene {

namespace {

// The archive's stream as a libzip source. Failures of the stream become libzip read errors;
// nothing is thrown through the C callback.
struct SourceState {
    std::unique_ptr<platform::Stream> stream;
    // The callback records its failures here; libzip fetches them with ZIP_SOURCE_ERROR.
    zip_error_t error{};
    // Taken once when the reader is built; stat and seek requests rely on it.
    std::int64_t length = 0;

    static zip_int64_t Callback(void* userdata, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
        auto* self = static_cast<SourceState*>(userdata);
        try {
            switch (cmd) {
                case ZIP_SOURCE_OPEN:
                    // Each open starts from the first byte, whatever position earlier reads left.
                    self->stream->Seek(0);
                    return 0;
                case ZIP_SOURCE_READ: {
                    std::size_t total = 0;
                    auto* out = static_cast<std::uint8_t*>(data);
                    // One stream read may give less than asked, so reading goes on until len bytes
                    // or the end. With len 100 and reads of 60 and 40, it returns 100; a smaller
                    // total means the stream ended.
                    while (total < len) {
                        std::size_t n =
                            self->stream->Read(std::span(out + total, static_cast<std::size_t>(len - total)));
                        if (n == 0) break;
                        total += n;
                    }
                    return static_cast<zip_int64_t>(total);
                }
                case ZIP_SOURCE_CLOSE:
                    // The stream stays open, since libzip may open the source again.
                    return 0;
                case ZIP_SOURCE_STAT: {
                    auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, len, &self->error);
                    if (!st) return -1;
                    zip_stat_init(st);
                    st->size = static_cast<zip_uint64_t>(self->length);
                    st->valid |= ZIP_STAT_SIZE;
                    return sizeof(zip_stat_t);
                }
                case ZIP_SOURCE_ERROR:
                    return zip_error_to_data(&self->error, data, len);
                case ZIP_SOURCE_FREE:
                    // Nothing to release: the stream belongs to this struct, which ZipHandle owns.
                    return 0;
                case ZIP_SOURCE_SEEK: {
                    // Turns the offset and origin in data into an absolute position within 0 to
                    // length; a negative result has already set the error.
                    zip_int64_t target = zip_source_seek_compute_offset(
                        static_cast<zip_uint64_t>(self->stream->Position()), static_cast<zip_uint64_t>(self->length),
                        data, len, &self->error);
                    if (target < 0) return -1;
                    self->stream->Seek(target);
                    return 0;
                }
                case ZIP_SOURCE_TELL:
                    return self->stream->Position();
                case ZIP_SOURCE_SUPPORTS:
                    // Names the commands of a read-only seekable source; anything else ends in the
                    // default case.
                    return ZIP_SOURCE_SUPPORTS_SEEKABLE;
                default:
                    zip_error_set(&self->error, ZIP_ER_OPNOTSUPP, 0);
                    return -1;
            }
        } catch (...) {
            // The exception's own text ends here; callers see libzip's read error instead.
            zip_error_set(&self->error, ZIP_ER_READ, EIO);
            return -1;
        }
    }
};

// The open archive; entry streams share it so it outlives them.
struct ZipHandle {
    SourceState state;
    zip_t* archive = nullptr;
    ZipHandle() { zip_error_init(&state.error); }
    ~ZipHandle() {
        // Must run while state is alive, because libzip can still call back into it; members are
        // destroyed only after this body. Discarding writes nothing.
        if (archive) zip_discard(archive);
        zip_error_fini(&state.error);
    }
};

std::string ZipErrorText(zip_t* archive) {
    // A std::string must not be built from a null pointer, hence the fallback text.
    const char* text = archive ? zip_strerror(archive) : nullptr;
    return text ? text : "unknown zip error";
}

class ZipEntryStream final : public platform::Stream {
public:
    ZipEntryStream(std::shared_ptr<ZipHandle> handle, zip_file_t* file) : handle_(std::move(handle)), file_(file) {}
    // Closes the file before handle_ is released, which may be the last reference and discard the
    // archive.
    ~ZipEntryStream() override { zip_fclose(file_); }
    ZipEntryStream(const ZipEntryStream&) = delete;
    ZipEntryStream& operator=(const ZipEntryStream&) = delete;

    std::size_t Read(std::span<std::uint8_t> buffer) override {
        if (buffer.empty()) return 0;
        zip_int64_t n = zip_fread(file_, buffer.data(), buffer.size());
        // Decoding and checksum failures arrive as a negative count, which must not reach the cast
        // below; 0 is the end of the entry.
        if (n < 0) {
            const char* text = zip_file_strerror(file_);
            throw InvalidDataError(std::string("The zip entry is damaged: ") + (text ? text : "read error"));
        }
        return static_cast<std::size_t>(n);
    }

private:
    std::shared_ptr<ZipHandle> handle_;
    zip_file_t* file_;
};

class ZipArchiveReader final : public IArchiveReader {
public:
    explicit ZipArchiveReader(std::unique_ptr<platform::Stream> archive) : handle_(std::make_shared<ZipHandle>()) {
        if (!archive) throw ArgumentNullError("archive");
        if (!archive->CanSeek()) throw ArgumentError("Stream must be seekable", "archive");
        auto& state = handle_->state;
        // The length is read before the stream is moved away.
        state.length = archive->Length();
        state.stream = std::move(archive);
        // A local error, as there is no archive yet to ask for one.
        zip_error_t error;
        zip_error_init(&error);
        zip_source_t* source = zip_source_function_create(&SourceState::Callback, &state, &error);
        if (!source) Fail(error);
        handle_->archive = zip_open_from_source(source, ZIP_RDONLY, &error);
        if (!handle_->archive) {
            // A successful open takes over the source; after a failed one it is still ours to
            // free, before Fail throws.
            zip_source_free(source);
            Fail(error);
        }
    }

    void ForEachEntry(const std::function<bool(std::int64_t, const ArchiveEntryInfo&)>& visit) override {
        zip_int64_t count = zip_get_num_entries(handle_->archive, 0);
        for (zip_int64_t i = 0; i < count; ++i) {
            zip_stat_t st;
            zip_stat_init(&st);
            // One unreadable entry ends the whole enumeration with an exception.
            if (zip_stat_index(handle_->archive, static_cast<zip_uint64_t>(i), 0, &st) != 0)
                throw InvalidDataError("Cannot read zip entry " + std::to_string(i) + ": " +
                                       ZipErrorText(handle_->archive));
            ArchiveEntryInfo info;
            if ((st.valid & ZIP_STAT_NAME) && st.name) info.Name = st.name;
            // The range is tested before the cast, so a size above INT64_MAX becomes -1 (unknown)
            // rather than some other negative number.
            info.Size = (st.valid & ZIP_STAT_SIZE) && st.size <= static_cast<zip_uint64_t>(INT64_MAX)
                            ? static_cast<std::int64_t>(st.size)
                            : -1;
            // A directory is known by its trailing slash, as in "textures/"; the empty test guards
            // back().
            info.IsDirectory = !info.Name.empty() && info.Name.back() == '/';
            if (!visit(i, info)) return;
        }
    }

    std::unique_ptr<platform::Stream> OpenEntry(std::int64_t ordinal) override {
        // The ordinal is the libzip index that ForEachEntry passed to visit. A negative one wraps
        // to a huge index, which libzip refuses.
        zip_file_t* file = zip_fopen_index(handle_->archive, static_cast<zip_uint64_t>(ordinal), 0);
        if (!file)
            throw IoError("Cannot open zip entry " + std::to_string(ordinal) + ": " + ZipErrorText(handle_->archive));
        return std::make_unique<ZipEntryStream>(handle_, file);
    }

private:
    [[noreturn]] static void Fail(zip_error_t& error) {
        // Copied first, because the text may belong to the error that is cleaned up next.
        std::string text = zip_error_strerror(&error);
        zip_error_fini(&error);
        throw InvalidDataError("Not a readable zip archive: " + text);
    }

    std::shared_ptr<ZipHandle> handle_;
};

}  // namespace

std::unique_ptr<IArchiveReader> OpenZipArchive(std::unique_ptr<platform::Stream> archive) {
    return std::make_unique<ZipArchiveReader>(std::move(archive));
}

}  // namespace tessaly::scene
