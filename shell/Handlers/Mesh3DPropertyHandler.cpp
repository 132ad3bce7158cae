/*
 * Turns a loaded 3D model into the shell's property values. Each initializer loads a scene through
 * the time-limited loader and hands it to Keep, whose answer becomes the initializer's result, so
 * a load that leaves no scene reports failure. WriteProperties then reads the kept scene and needs
 * a successful initializer before it. Subject, comment and keywords are built from the scene's
 * content state, statistics and metadata, while the other values come from its metadata, source
 * path, bounds and node count.
 */
#include "shell/Handlers/Mesh3DPropertyHandler.h"

#include "common/Format.h"
#include "scene/loading/ModelShellLoader.h"
#include "shell/Handlers/Mesh3DShellRes.h"

#include <algorithm>
#include <filesystem>

namespace tessaly::shell {

namespace {
// The first key that has a value; a present key stops the search even when its text is empty.
std::optional<std::string> FirstOf(const scene::SceneMetadata& metadata, std::initializer_list<std::string_view> keys) {
    // The order of the keys is their precedence: with Generator and Slicer both present,
    // Generator's value is returned.
    for (auto key : keys)
        if (auto value = metadata.TryGet(key)) return value;
    return std::nullopt;
}

// An absent text becomes a default-constructed property, while a present but empty one is passed
// on as a string.
ImageProperty Text(const std::optional<std::string>& text) {
    if (!text) return {};
    return *text;
}
}  // namespace

// Loads are bounded by the handlers' time limit, so a hostile file cannot hold the properties
// view; the model is never reduced.
bool Mesh3DPropertyHandler::Keep(std::shared_ptr<scene::MeshScene> scene) {
    // A model with nothing to draw (every face lost) is an empty model: the shell shows its own.
    if (scene && scene->ContentState == 0 && !scene->Nodes().empty() && scene->HasNothingToDraw()) scene.reset();
    // A null scene is stored too, so a failed load replaces an earlier scene and WriteProperties
    // has nothing old to write.
    scene_ = std::move(scene);
    return scene_ != nullptr;
}

bool Mesh3DPropertyHandler::InitializeWithStream(platform::Stream* stream) {
    if (stream == nullptr) throw ArgumentNullError("stream");
    const std::string name = ItemName();
    return Keep(
        scene::ModelShellLoader::LoadWithinTimeLimit([&] { return scene::ModelShellLoader::Load(name, stream); }));
}

bool Mesh3DPropertyHandler::InitializeWithFile(const char* filePath) {
    if (filePath == nullptr) throw ArgumentNullError("filePath");
    const std::string path = filePath;
    return Keep(
        scene::ModelShellLoader::LoadWithinTimeLimit([&] { return scene::ModelShellLoader::LoadFile(path, {}); }));
}

bool Mesh3DPropertyHandler::InitializeWithShellItem(const std::shared_ptr<const scene::IShellItem>& item) {
    if (!item) throw ArgumentNullError("item");
    // An item with a file system path is loaded through the item itself; one without is read from
    // its stream, with the parsing name standing in as the model's name.
    if (!item->FileSystemPath().empty())
        return Keep(scene::ModelShellLoader::LoadWithinTimeLimit([&] { return scene::ModelShellLoader::Load(item); }));
    auto stream = item->OpenStream();
    // Returns without calling Keep, so the scene held so far stays as it was.
    if (!stream) return false;
    const std::string name = item->ParsingName();
    return Keep(scene::ModelShellLoader::LoadWithinTimeLimit(
        [&] { return scene::ModelShellLoader::Load(name, stream.get()); }));
}

std::vector<std::string> Mesh3DPropertyHandler::Details(const scene::MeshScene*) const {
    return {};
}

std::vector<std::string> Mesh3DPropertyHandler::ProductKeywords(const scene::MeshScene*) const {
    return {};
}

std::string Mesh3DPropertyHandler::Describe(const scene::MeshScene& scene) {
    // A content state of 1 to 3 decides the text before the counts are looked at; other values go
    // on to the statistics.
    switch (scene.ContentState) {
        case 1:
            return Mesh3DShellRes::Subject_LinkedResourcesMissing();
        case 2:
            return Mesh3DShellRes::Subject_CompressedGeometry();
        case 3:
            return Mesh3DShellRes::Subject_CompressedDocument();
        default:
            break;
    }
    const auto& statistics = scene.Statistics;
    const auto& culture = Mesh3DShellRes::Culture();
    // Triangles win over points: 12 triangles with 8 vertices fill the mesh format in that order,
    // 0 triangles with 5000 vertices give the point cloud text, and 0 with 0 give the no-geometry
    // text.
    if (statistics.TriangleCount > 0)
        return common::FormatIn(culture, Mesh3DShellRes::Subject_MeshFormat(), statistics.TriangleCount,
                                statistics.VertexCount);
    if (statistics.VertexCount <= 0) return Mesh3DShellRes::Subject_NoGeometry();
    return common::FormatIn(culture, Mesh3DShellRes::Subject_PointCloudFormat(), statistics.VertexCount);
}

std::string Mesh3DPropertyHandler::Summarize(const scene::MeshScene& scene) const {
    std::vector<std::string> parts;
    if (auto truncated = scene.Metadata.TryGet("Truncated"); truncated && !IsBlank(*truncated))
        parts.push_back(Mesh3DShellRes::Comment_Truncated());
    for (auto& detail : Details(&scene))
        if (!IsBlank(detail)) parts.push_back(std::move(detail));
    // Materials and unit are only a fallback: a truncation text or a single non-blank detail
    // suppresses both.
    if (parts.empty()) {
        const auto& culture = Mesh3DShellRes::Culture();
        if (scene.Statistics.MaterialCount > 0)
            parts.push_back(
                common::FormatIn(culture, Mesh3DShellRes::Comment_MaterialsFormat(), scene.Statistics.MaterialCount));
        if (scene.Unit != scene::SceneUnit::Unknown)
            parts.push_back(common::FormatIn(culture, Mesh3DShellRes::Comment_UnitFormat(),
                                             std::string(scene::ToString(scene.Unit))));
    }
    std::string joined;
    for (const auto& part : parts) {
        if (!joined.empty()) joined += ", ";
        joined += part;
    }
    return joined;
}

std::vector<std::string> Mesh3DPropertyHandler::Keywords(const scene::MeshScene& scene) const {
    std::vector<std::string> keywords;
    if (!scene.FormatName.empty()) keywords.push_back(scene.FormatName);
    if (scene.Statistics.HasColors) keywords.push_back(Mesh3DShellRes::Keyword_VertexColors());
    if (scene.Statistics.TextureCount > 0) keywords.push_back(Mesh3DShellRes::Keyword_Textured());
    // Goes by the counts alone, whereas Describe lets the content state override them.
    if (scene.Statistics.TriangleCount == 0 && scene.Statistics.VertexCount > 0)
        keywords.push_back(Mesh3DShellRes::Keyword_PointCloud());
    for (auto& keyword : ProductKeywords(&scene))
        if (!IsBlank(keyword)) keywords.push_back(std::move(keyword));
    return keywords;
}

bool Mesh3DPropertyHandler::WriteProperties() {
    // Returns before the first Set, so no property is written without a scene.
    if (!scene_) return false;
    const auto& scene = *scene_;
    const auto& metadata = scene.Metadata;

    // Only a missing title falls back to the file name without its last extension, so
    // "gear.v2.stl" gives "gear.v2"; an empty title in the metadata is kept.
    auto title = metadata.TryGet("Title");
    if (!title)
        title = scene.SourcePath.empty() ? std::string() : std::filesystem::path(scene.SourcePath).stem().string();
    Set("System.Title", Text(title));
    Set("System.Subject", Describe(scene));
    Set("System.Comment", Summarize(scene));
    Set("System.Keywords", Keywords(scene));
    Set("System.ApplicationName", Text(FirstOf(metadata, {"Generator", "Slicer", "Application"})));
    Set("System.Copyright", Text(FirstOf(metadata, {"Copyright", "LicenseTerms"})));
    // A blank author leaves the property unset instead of writing a list with one blank name.
    if (auto author = FirstOf(metadata, {"Designer", "Author"}); author && !IsBlank(*author))
        Set("System.Author", std::vector<std::string>{*author});
    if (const auto& bounds = scene.Bounds(); !bounds.IsEmpty()) {
        const auto size = bounds.Size();
        // At most three decimals are kept and trailing zeros dropped, so 12.5, 40 and 0.125 give
        // "12.5 x 40 x 0.125 mm".
        Set("System.Image.Dimensions",
            common::Format("{0:0.###} x {1:0.###} x {2:0.###} mm", static_cast<double>(size.X),
                           static_cast<double>(size.Y), static_cast<double>(size.Z)));
    }
    // The count is capped before it is narrowed: 3000000000 nodes are written as 2147483647, where
    // a bare cast would not keep the value.
    if (scene.Statistics.NodeCount > 0)
        Set("System.Document.PageCount", static_cast<std::int32_t>(std::min<std::int64_t>(
                                             scene.Statistics.NodeCount, std::numeric_limits<std::int32_t>::max())));
    return true;
}

}  // namespace tessaly::shell
