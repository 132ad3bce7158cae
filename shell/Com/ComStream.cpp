/*
 * Adapts COM streams and shell items to the interfaces the loaders use. ComShellItem::OpenStream
 * binds an item to its stream and wraps that in a ComStream, and each wrapper takes a reference of
 * its own. Failed stream calls become IoError, while a failed item call becomes an empty result.
 * Length, Position and Seek ask CanSeek first and leave a stream that cannot seek to the base
 * class.
 */
#include "shell/Com/ComStream.h"

#include <algorithm>
#include <limits>

namespace tessaly::shell {

namespace {
template <class T>
ComPtr<T> Hold(T* pointer) {
    // The AddRef pays for the reference that the ComPtr releases later, so the caller's own
    // reference stays untouched.
    pointer->AddRef();
    return ComPtr<T>::Attach(pointer);
}
}  // namespace

ComStream::ComStream(IStream* stream) {
    if (stream == nullptr) throw ArgumentNullError("stream");
    stream_ = Hold(stream);
}

std::string ComStream::NameOf(IStream* stream) {
    if (stream == nullptr) return {};
    STATSTG stat;
    if (stream->Stat(&stat, 0) < 0 || stat.pwcsName == nullptr) return {};
    std::string name(stat.pwcsName);
    CoTaskMemFree(stat.pwcsName);
    return name;
}

std::size_t ComStream::Read(std::span<std::uint8_t> buffer) {
    std::size_t total = 0;
    while (total < buffer.size()) {
        // One call takes a 32-bit count, so a larger buffer is filled in pieces of at most 1 GiB;
        // 3 GiB takes three full reads.
        const auto chunk = static_cast<std::uint32_t>(std::min<std::size_t>(buffer.size() - total, 1u << 30));
        std::uint32_t read = 0;
        HRESULT result = stream_->Read(buffer.data() + total, chunk, &read);
        if (result < 0) throw IoError("Cannot read the stream.", result);
        // Clamping a reported count to the chunk keeps total within the buffer, so the subtraction
        // above cannot wrap.
        total += std::min(read, chunk);
        // A short read with S_OK goes round again; only no bytes or S_FALSE counts as the end.
        if (read == 0 || result == S_FALSE) break;
    }
    return total;
}

bool ComStream::CanSeek() const {
    // The probe moves by 0 from the current position, so it disturbs nothing, and its answer is
    // kept for the object's lifetime.
    if (!canSeek_) {
        std::uint64_t position = 0;
        canSeek_ = stream_->Seek(0, STREAM_SEEK_CUR, &position) >= 0;
    }
    return *canSeek_;
}

std::int64_t ComStream::Length() const {
    if (!CanSeek()) return platform::Stream::Length();
    STATSTG stat;
    if (stream_->Stat(&stat, STATFLAG_NONAME) < 0) throw IoError("Cannot read the length of the stream.");
    CoTaskMemFree(stat.pwcsName);
    // A size above the signed maximum is capped, since the plain cast would make it negative.
    return static_cast<std::int64_t>(std::min<std::uint64_t>(stat.cbSize, std::numeric_limits<std::int64_t>::max()));
}

std::int64_t ComStream::Position() const {
    std::uint64_t position = 0;
    if (!CanSeek() || stream_->Seek(0, STREAM_SEEK_CUR, &position) < 0) return platform::Stream::Position();
    return static_cast<std::int64_t>(position);
}

void ComStream::Seek(std::int64_t position) {
    if (!CanSeek()) return platform::Stream::Seek(position);
    if (position < 0) throw ArgumentOutOfRangeError("position", "The position must not be negative.");
    std::uint64_t reached = 0;
    HRESULT result = stream_->Seek(position, STREAM_SEEK_SET, &reached);
    if (result < 0) throw IoError("Cannot seek in the stream.", result);
}

ComShellItem::ComShellItem(shell::IShellItem* item) {
    if (item == nullptr) throw ArgumentNullError("item");
    item_ = Hold(item);
}

std::optional<std::string> ComShellItem::DisplayName(shell::IShellItem* item, std::uint32_t form) {
    char* name = nullptr;
    if (item == nullptr || item->GetDisplayName(form, &name) < 0 || name == nullptr) return std::nullopt;
    std::string text(name);
    CoTaskMemFree(name);
    return text;
}

std::string ComShellItem::ParsingName() const {
    return DisplayName(item_.Get(), SIGDN_DESKTOPABSOLUTEPARSING).value_or("");
}

std::string ComShellItem::FileSystemPath() const {
    return DisplayName(item_.Get(), SIGDN_FILESYSPATH).value_or("");
}

std::unique_ptr<platform::Stream> ComShellItem::OpenStream() const {
    ComPtr<IStream> stream;
    if (item_->BindToHandler(nullptr, BHID_Stream, IStream::Iid, stream.Put()) < 0 || !stream) return nullptr;
    return std::make_unique<ComStream>(stream.Get());
}

}  // namespace tessaly::shell
