#include <algorithm>
#include <functional>
#include <limits>

#include "platform/Exceptions.h"
#include "rar/archive/RarArchive.h"
#include "rar/archive/RarArchiveEntry.h"
#include "rar/archive/RarExceptions.h"
#include "rar/headers/FileHeader.h"
#include "rar/streams/Stream.h"
#include "scene/loading/Mesh3DLimits.h"
#include "scene/sources/ArchiveReader.h"

namespace tessaly::scene {

namespace {

// The archive's bytes, seen by the RAR reader.
class RarInputStream final : public rar::Stream {
public:
    explicit RarInputStream(std::unique_ptr<platform::Stream> inner) : inner_(std::move(inner)) {}
    bool CanRead() const override { return true; }
    bool CanSeek() const override { return inner_->CanSeek(); }
    std::int64_t Length() override { return inner_->Length(); }
    std::int64_t Position() override { return inner_->Position(); }
    void SetPosition(std::int64_t value) override { inner_->Seek(value); }
    std::int32_t Read(std::uint8_t* buffer, std::int32_t count) override {
        if (count <= 0) return 0;
        return static_cast<std::int32_t>(inner_->Read(std::span(buffer, static_cast<std::size_t>(count))));
    }
    std::int64_t Seek(std::int64_t offset, rar::SeekOrigin origin) override {
        std::int64_t base = origin == rar::SeekOrigin::Begin     ? 0
                            : origin == rar::SeekOrigin::Current ? inner_->Position()
                                                                 : inner_->Length();
        if (offset > 0 && base > std::numeric_limits<std::int64_t>::max() - offset)
            throw ArgumentOutOfRangeError("offset");
        inner_->Seek(base + offset);
        return inner_->Position();
    }

private:
    std::unique_ptr<platform::Stream> inner_;
};

// Key derivations of encrypted archives stop at the calling thread's load deadline.
std::shared_ptr<const std::function<bool()>> DeadlineTest() {
    static const auto test =
        std::make_shared<const std::function<bool()>>([] { return Mesh3DLimits::IsPastDeadline(); });
    return test;
}

// Runs `action`, telling the damaged data of an entry (a decoder's failure, a size or checksum
// that does not match) as such. `sizeChecked`: a short entry counts too (reads, not opening,
// where the same kind of error says that preceding entries were too large to decode).
template <class Action>
auto TellingDamage(bool sizeChecked, Action&& action) -> decltype(action()) {
    try {
        return action();
    } catch (const rar::InvalidFormatException& e) {
        throw DamagedEntryError(e.Message());
    } catch (const rar::ArchiveOperationException& e) {
        if (!sizeChecked) throw;
        throw DamagedEntryError(e.Message());
    }
}

// The open archive; entry streams share it, since a RAR entry must not outlive its archive.
struct RarState {
    std::unique_ptr<RarInputStream> input;
    std::unique_ptr<rar::RarArchive> archive;
    ~RarState() { archive.reset(); }  // before the stream it reads
};

// An entry's decoded bytes as a platform stream.
class RarEntryStream final : public platform::Stream {
public:
    RarEntryStream(std::shared_ptr<RarState> state, std::unique_ptr<rar::Stream> inner)
        : state_(std::move(state)), inner_(std::move(inner)) {}
    ~RarEntryStream() override { inner_.reset(); }
    std::size_t Read(std::span<std::uint8_t> buffer) override {
        auto count = static_cast<std::int32_t>(std::min<std::size_t>(buffer.size(), 1 << 30));
        std::int32_t n = TellingDamage(true, [&] { return inner_->Read(buffer.data(), count); });
        return n > 0 ? static_cast<std::size_t>(n) : 0;
    }

private:
    std::shared_ptr<RarState> state_;
    std::unique_ptr<rar::Stream> inner_;
};

class RarArchiveReader final : public IArchiveReader {
public:
    explicit RarArchiveReader(std::shared_ptr<RarState> state) : state_(std::move(state)) {}

    void ForEachEntry(const std::function<bool(std::int64_t, const ArchiveEntryInfo&)>& visit) override {
        std::int64_t ordinal = 0;
        for (const auto& entry : state_->archive->Entries()) {
            ArchiveEntryInfo info;
            const auto& name = entry->Header().FileName;
            if (name) info.Name = *name;
            info.IsDirectory = entry->IsDirectory();
            try {
                info.Size = entry->Size();
            } catch (const Exception&) {
                info.Size = -1;  // an incomplete entry: left out of the index
            }
            if (!visit(ordinal++, info)) return;
        }
    }

    std::unique_ptr<platform::Stream> OpenEntry(std::int64_t ordinal) override {
        if (ordinal < 0) throw ArgumentOutOfRangeError("ordinal");
        const auto& entry = state_->archive->Entries().At(static_cast<std::size_t>(ordinal));
        return std::make_unique<RarEntryStream>(state_, TellingDamage(false, [&] { return entry->OpenEntryStream(); }));
    }

private:
    std::shared_ptr<RarState> state_;
};

}  // namespace

std::unique_ptr<IArchiveReader> OpenRarArchive(std::unique_ptr<platform::Stream> archive) {
    if (!archive) throw ArgumentNullError("archive");
    auto state = std::make_shared<RarState>();
    state->input = std::make_unique<RarInputStream>(std::move(archive));
    rar::ReaderOptions options;
    options.LeaveStreamOpen = true;
    options.MaximumDecoderMemory = Mesh3DLimits::MaximumArchiveEntryBytes();
    options.DeadlinePassed = DeadlineTest();
    state->archive = rar::RarArchive::OpenArchive(*state->input, options);
    return std::make_unique<RarArchiveReader>(std::move(state));
}

std::unique_ptr<IArchiveReader> OpenRarArchive(const std::filesystem::path& path) {
    auto state = std::make_shared<RarState>();
    rar::ReaderOptions options;
    options.LeaveStreamOpen = true;
    options.MaximumDecoderMemory = Mesh3DLimits::MaximumArchiveEntryBytes();
    options.DeadlinePassed = DeadlineTest();
    state->archive = rar::RarArchive::OpenArchive(path, options);
    return std::make_unique<RarArchiveReader>(std::move(state));
}

}  // namespace tessaly::scene
