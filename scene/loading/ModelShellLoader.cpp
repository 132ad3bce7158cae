/*
 * Turns shell items, paths and caller streams into scenes by wrapping each in a model source and
 * passing it to the installed host's format registry. The public loads check for a null item or a
 * blank path before they enter the guard, so those errors throw, while a failure inside the guard
 * is traced, reported and returned as null. The host sits in one process-wide atomic slot and must
 * be installed before a load can succeed. The time-limited entries hand the caller's load to the
 * registry's LoadBounded and add no guard of their own.
 */
#include "scene/loading/ModelShellLoader.h"

#include <algorithm>
#include <atomic>
#include <filesystem>

#include "common/Diagnostics.h"
#include "platform/Exceptions.h"
#include "scene/detail/Text.h"
#include "scene/loading/LoadReport.h"
#include "scene/loading/Mesh3DShellHost.h"
#include "scene/loading/MeshFormatRegistry.h"
#include "scene/model/MeshScene.h"
#include "scene/sources/ArchiveModelSource.h"
#include "scene/sources/ModelSources.h"
#include "scene/sources/ShellModelSource.h"
#include "scene/sources/StreamModelSource.h"

namespace tessaly::scene {

namespace {
// A function-local static is built on first use, so start-up code in another file can install a
// host whatever the initialization order.
std::atomic<std::shared_ptr<const Mesh3DShellHost>>& HostSlot() {
    static std::atomic<std::shared_ptr<const Mesh3DShellHost>> slot;
    return slot;
}

// With the error_code overload a failed file query counts as false instead of throwing; a
// directory is false too.
bool IsExistingFile(const std::string& path) {
    std::error_code ec;
    return !path.empty() && std::filesystem::is_regular_file(path, ec);
}

std::shared_ptr<MeshScene> LoadSource(const IModelSource& source, std::string_view readerName = {}) {
    return ModelShellLoader::Host()->Formats().Load(source, readerName);
}

// Runs a load; any failure is traced, filed as an Error problem and gives null.
template <typename F>
std::shared_ptr<MeshScene> Guarded(const char* member, const std::string& what, F&& load) {
    try {
        return load();
    } catch (...) {
        // Both message helpers read the exception in flight, so they have to be called inside this
        // handler.
        common::Diagnostics::TraceError("Failed to load a scene for " + what + ": " + DescribeCurrentException(),
                                        member, __FILE__);
        LoadReport::Add(LoadProblemCode::Error, PlainCurrentMessage());
        return nullptr;
    }
}

// Tries the cheapest identity first: a real file by path, then a container opened from the item's
// stream, then the item itself as source. Both callers pass the same object as item and owner;
// owner carries the shared ownership that ShellModelSource takes.
std::shared_ptr<MeshScene> LoadItem(const IShellItem& item, const std::shared_ptr<const IShellItem>& owner) {
    std::string path = item.FileSystemPath();
    if (IsExistingFile(path)) return LoadSource(*ModelSources::ForPath(path));
    std::string name = path.empty() ? item.ParsingName() : path;
    if (ModelSources::IsContainer(name)) {
        // The stream is declared in the condition so that it outlives the archive built on it. An
        // item that opens no stream falls through to the shell source.
        if (auto stream = item.OpenStream()) {
            ArchiveModelSource archive(*stream, name);
            return LoadSource(archive);
        }
    }
    return LoadSource(ShellModelSource(owner));
}
}  // namespace

// Hands out a shared pointer, so a host in use stays alive even if SetCurrent replaces it
// meanwhile.
std::shared_ptr<const Mesh3DShellHost> Mesh3DShellHost::Current() {
    return HostSlot().load();
}

void Mesh3DShellHost::SetCurrent(std::shared_ptr<const Mesh3DShellHost> host) {
    HostSlot().store(std::move(host));
}

std::shared_ptr<const Mesh3DShellHost> ModelShellLoader::Host() {
    auto host = Mesh3DShellHost::Current();
    if (!host) throw InvalidOperationError("Mesh3DShellHost.Current was never installed");
    return host;
}

std::shared_ptr<MeshScene> ModelShellLoader::Load(const std::shared_ptr<const IShellItem>& item) {
    if (!item) throw ArgumentNullError("item");
    return Guarded("Load", item->ToString(), [&] { return LoadItem(*item, item); });
}

std::shared_ptr<MeshScene> ModelShellLoader::Load(std::string_view path, platform::Stream* stream) {
    const std::string pathText(path);
    return Guarded("Load", pathText, [&]() -> std::shared_ptr<MeshScene> {
        if (!pathText.empty()) {
            // The item route already loads an existing file through its file source; a file that
            // fails there is not loaded a second time.
            if (auto item = FileShellItem::FromParsingName(pathText)) {
                auto scene = LoadItem(*item, item);
                // A null scene is final only for an existing file. An item without a regular file
                // behind it goes on to the caller's stream.
                if (scene || IsExistingFile(pathText)) return scene;
            } else if (!stream) {
                LoadReport::Add(LoadProblemCode::NotReadable, "there is no file at '" + pathText + "'");
                return nullptr;
            }
        }
        if (!stream) return nullptr;
        std::string name(detail::FileNamePart(pathText));
        if (!name.empty() && ModelSources::IsContainer(name)) {
            ArchiveModelSource archive(*stream, name);
            return LoadSource(archive);
        }
        // The lambda holds the raw pointer, so the caller's stream must stay valid until the load
        // returns. Each opening gets its own BorrowedStream over that one stream.
        StreamModelSource source(name, [stream] { return std::make_unique<platform::BorrowedStream>(*stream); });
        return LoadSource(source);
    });
}

std::shared_ptr<MeshScene> ModelShellLoader::LoadFile(std::string_view path, std::string_view readerName) {
    if (detail::IsBlank(path)) throw ArgumentError("The path must not be blank.", "path");
    const std::string pathText(path);
    return Guarded("LoadFile", pathText, [&] {
        // Makes a missing host fail before a source is built for the path.
        Host();
        return LoadSource(*ModelSources::ForPath(pathText), readerName);
    });
}

std::int64_t ModelShellLoader::HandlerLoadLimitTicks() {
    // The limit is raised to 1 s because LoadBounded takes 0 or less as no deadline: 0 gives
    // 10,000,000 ticks, 15 gives 150,000,000. Widening comes before the multiplication, as a
    // 32-bit product would overflow from 215 s on.
    return static_cast<std::int64_t>(std::max(1, Host()->HandlerLoadSeconds())) * 10'000'000;
}

std::shared_ptr<MeshScene> ModelShellLoader::LoadForHandler(const std::function<std::shared_ptr<MeshScene>()>& load,
                                                            std::int64_t budget) {
    // A budget of 0 or less becomes 1, since LoadBounded would otherwise skip decimation.
    return MeshFormatRegistry::LoadBounded(load, std::max<std::int64_t>(1, budget), HandlerLoadLimitTicks());
}

std::shared_ptr<MeshScene> ModelShellLoader::LoadWithinTimeLimit(
    const std::function<std::shared_ptr<MeshScene>()>& load) {
    return MeshFormatRegistry::LoadBounded(load, 0, HandlerLoadLimitTicks());
}

}  // namespace tessaly::scene
