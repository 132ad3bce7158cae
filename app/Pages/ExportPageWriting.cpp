// The worker side of the export page: writing one request and rendering the preview. Nothing
// here touches a control; it reads the request (or the preview's captured values) and the scene.
#include <algorithm>
#include <cmath>
#include <filesystem>

#include "app/Pages/ExportPage.h"
#include "common/Diagnostics.h"
#include "common/Localization.h"
#include "export/MeshCadExporter.h"
#include "export/MeshPdfWriter.h"
#include "export/MeshProjection.h"
#include "export/MeshSvgWriter.h"
#include "export/base/MeshWriteOptions.h"
#include "platform/AsciiText.h"
#include "platform/Exceptions.h"
#include "platform/pictures/PictureEncoder.h"
#include "scene/LoadReport.h"
#include "scene/render/Mesh3DGpuRenderer.h"

namespace tessaly::app {

using exporting::ExportPageMode;

namespace {

// An error while asking, such as a folder that may not be read, comes back as false through
// `error` instead of an exception, so the caller goes on to write.
bool Exists(const std::string& path) {
    std::error_code error;
    return std::filesystem::exists(path, error);
}

// Takes the extension with its dot, as in ".png". An unknown one throws, so callers can use the
// returned reference without a test.
const platform::PictureEncoder& EncoderFor(const std::string& extension) {
    const platform::PictureEncoder* encoder = platform::PictureEncoder::ForExtension(extension);
    if (encoder == nullptr) throw NotSupportedError("No picture encoder for " + extension);
    return *encoder;
}

// The PDF writer takes premultiplied pixels; the renderer gives straight alpha.
void Premultiply(std::vector<std::uint8_t>& bgra) {
    for (std::size_t i = 0; i + 3 < bgra.size(); i += 4) {
        const unsigned a = bgra[i + 3];
        if (a == 255) continue;
        // Adding 127 before the division rounds to the nearest value instead of down: 201 at alpha
        // 128 gives 25728, then 25855 / 255 = 101, where plain division would give 100.
        for (int c = 0; c < 3; ++c) bgra[i + c] = static_cast<std::uint8_t>((bgra[i + c] * a + 127) / 255);
    }
}

}  // namespace

std::string ExportRequest::PathOf(const std::string& name) const {
    // Name and extension are joined as text, so dots in the name survive: "part.v2" with ".png"
    // becomes "part.v2.png". Extension has to bring its own dot.
    return (std::filesystem::path(Folder) / (name + Extension)).string();
}

std::string ExportOutcome::ToString() const {
    return "Written = " + std::to_string(Written) + ", Skipped = " + std::to_string(Skipped) +
           ", Companions = " + Companions.value_or(std::string());
}

// Sends the request down one of three paths: Model to the request's writer, Dxf and Dwg to
// WriteCad, and the other modes to one WritePicture call per shot and size. Files kept because
// overwriting is off are counted as skipped. Failures leave as exceptions, and the counts gathered
// so far go with them.
ExportOutcome ExportPage::Write(const std::shared_ptr<const scene::MeshScene>& scene, const ExportRequest& request) {
    if (!scene) throw ArgumentNullError("scene");
    ExportOutcome outcome;
    switch (request.Mode) {
        case ExportPageMode::Model: {
            if (!request.Writer) throw InvalidOperationError(request.NoWriterText);
            const std::string path = request.PathOf(request.Names.empty() ? std::string("model") : request.Names.front());
            if (!request.Overwrite && Exists(path)) {
                outcome.Skipped = 1;
                return outcome;
            }
            exporting::MeshWriteOptions options;
            options.Binary = request.Binary;
            options.Metadata = request.Metadata;
            {
                // The exact writers report faceted output and faces left out to the thread's report.
                const auto report = scene::LoadReport::Begin();
                // Must run while `report` is alive and on the same thread, or its problems are not
                // collected. They are only traced as warnings; the file still counts as written.
                request.Writer->Write(*scene, path, options);
                for (const auto& problem : report->Problems())
                    TESSALY_TRACE_WARNING("Export of " + path + ": " + problem.Detail);
            }
            outcome.Written = 1;
            outcome.Paths.push_back(path);
            // Read after the writer has run, because nothing in this method fills the list. Paths
            // keeps each entry, while the text made by Companions drops repeats.
            for (const std::string& companion : options.Companions)
                outcome.Paths.push_back((std::filesystem::path(request.Folder) / companion).string());
            outcome.Companions = Companions(options.Companions);
            return outcome;
        }
        case ExportPageMode::Dxf:
        case ExportPageMode::Dwg:
            return WriteCad(scene, request);
        default:
            break;
    }
    // Names are matched to pictures by position, sizes running fastest: shots A and B at 256 and
    // 512 take names 0 to 3 as A256, A512, B256, B512. The index moves on before the overwrite
    // test, so a skipped picture uses up its name and the later ones keep theirs.
    std::size_t next = 0;
    for (const ExportShot& shot : request.Shots) {
        for (int size : request.Sizes) {
            // Leaves only the inner loop, but each later shot stops here at once too. Pictures
            // without a name are neither written nor counted as skipped.
            if (next >= request.Names.size()) break;
            const std::string path = request.PathOf(request.Names[next++]);
            if (!request.Overwrite && Exists(path)) {
                ++outcome.Skipped;
                continue;
            }
            WritePicture(scene, request, shot, size, path);
            ++outcome.Written;
            outcome.Paths.push_back(path);
        }
    }
    return outcome;
}

// Sets up a renderer of its own for each picture, then takes one of three ways out: an encoded
// bitmap for Images, projected shapes for SVG or PDF, or a rendered bitmap embedded in the SVG or
// PDF when shapes are ruled out.
void ExportPage::WritePicture(const std::shared_ptr<const scene::MeshScene>& scene, const ExportRequest& request,
                              const ExportShot& shot, int size, const std::string& path) {
    auto camera = std::make_shared<const scene::Mesh3DCamera>(CameraFor(*scene, shot));
    render::Mesh3DGpuRenderer renderer(request.SampleCount, false);
    Configure(renderer, request.Wireframe, request.Points, request.PictureStyle, request.Outline, request.Transparency);
    renderer.SetScene(scene);
    const bool exploded = Explode(renderer, shot);
    const exporting::MeshExportMetadata* metadata = request.Metadata ? &*request.Metadata : nullptr;

    if (request.Mode == ExportPageMode::Images) {
        const render::Mesh3DBitmap bitmap = renderer.RenderToBitmap(size, size, camera, request.Background);
        EncoderFor(request.Extension).EncodeToFile(bitmap.View(), {}, path);
        return;
    }

    const bool svg = request.Mode == ExportPageMode::Svg;
    // The projection below is given neither the exploded pieces nor the transparency, so either
    // one forces an embedded picture, even when Shapes was asked for.
    bool vector = !exploded && request.Transparency <= 0;
    switch (request.VectorContent) {
        case exporting::ExportVectorContent::Shapes: break;
        case exporting::ExportVectorContent::Picture: vector = false; break;
        default:
            // The automatic choice. An outline without wireframe or points stays vector whatever
            // the scene's size; other drawings do so only up to VectorLimit. With a limit of
            // 50000, a scene of 60000 primitives becomes a picture. The count is taken only when
            // the cheaper tests have not settled it.
            vector = vector && ((request.Outline && !request.Wireframe && !request.Points) ||
                                exporting::MeshProjection::CountPrimitives(scene.get()) <= request.VectorLimit);
            break;
    }
    // The writers' file forms write through a temporary name: a failure keeps the previous file.
    if (vector) {
        const exporting::MeshOutlineOptions* outline = request.Outline ? &*request.Outline : nullptr;
        const auto projection = exporting::MeshProjection::Project(scene.get(), camera.get(), static_cast<float>(size),
                                                                   static_cast<float>(size), outline, request.Points);
        if (svg) exporting::MeshSvgWriter::Write(path, &projection, size, size, request.Background, metadata);
        else exporting::MeshPdfWriter::Write(path, &projection, size, size, request.Background, metadata);
        return;
    }
    const render::Mesh3DBitmap bitmap = renderer.RenderToBitmap(size, size, camera, request.Background);
    if (svg) {
        // The PNG encoder gets the pixels with straight alpha; only the PDF branch premultiplies
        // them.
        const auto png = EncoderFor(".png").Encode(bitmap.View(), {});
        exporting::MeshSvgWriter::WriteImage(path, png, size, size, request.Background, metadata);
    } else {
        // Premultiply works in place and the bitmap is const, hence the copy.
        std::vector<std::uint8_t> pixels = bitmap.Pixels;
        Premultiply(pixels);
        exporting::MeshPdfWriter::WriteImage(path, pixels, static_cast<int>(bitmap.Stride), size, size,
                                             request.Background, metadata);
    }
}

ExportOutcome ExportPage::WriteCad(const std::shared_ptr<const scene::MeshScene>& scene, const ExportRequest& request) {
    exporting::MeshCadOptions options;
    // The mode is tested first, so CadBinary has no effect on Dwg and only chooses between 1 and 0
    // for Dxf.
    options.Format = request.Mode == ExportPageMode::Dwg ? 2 : request.CadBinary ? 1 : 0;
    options.Content = request.CadFlat ? 1 : 0;
    options.Units = request.CadInches ? 1 : 0;
    options.VersionIndex = request.CadVersion;
    options.Monochrome = request.CadMonochrome;
    options.Metadata = request.Metadata;
    if (request.CadFlat) {
        // Only flat content needs a view, and one drawing holds one view: the first shot is used
        // and later ones are ignored. Without shots, a default ExportShot goes through CameraFor.
        options.Camera = CameraFor(*scene, request.Shots.empty() ? ExportShot{} : request.Shots.front());
        options.Outline = request.Outline;
    }
    ExportOutcome outcome;
    if (request.CadSeparateFiles) {
        // Existing object files are left alone unless overwriting is on, and objects of one name
        // get names of their own.
        std::vector<std::string> taken;
        // `taken` is captured by reference and lives across the calls, which is how later objects
        // see the names already given. Written counts a path when it is handed out, before the
        // object's file is finished.
        exporting::MeshCadExporter::ExportSeparate(*scene, options, [&](const scene::MeshNode& node, int index) {
            std::string path = ObjectPath(request, node.Name, index, taken);
            if (path.empty()) {
                ++outcome.Skipped;
            } else {
                ++outcome.Written;
                outcome.Paths.push_back(path);
            }
            return path;
        });
        return outcome;
    }
    const std::string path = request.PathOf(request.Names.empty() ? std::string("model") : request.Names.front());
    if (!request.Overwrite && Exists(path)) {
        outcome.Skipped = 1;
        return outcome;
    }
    exporting::MeshCadExporter::Export(*scene, options, path);
    outcome.Written = 1;
    outcome.Paths.push_back(path);
    return outcome;
}

// Picks the file path for one object, or returns an empty string when the file exists and
// overwriting is off; WriteCad counts that as skipped.
std::string ExportPage::ObjectPath(const ExportRequest& request, const std::string& objectName, int index,
                                   std::vector<std::string>& taken) {
    // all_of is true for an empty range, so an empty name counts as unnamed just like a blank one,
    // and the index stands in for it.
    const bool unnamed = std::all_of(objectName.begin(), objectName.end(),
                                     [](unsigned char c) { return std::isspace(c) != 0; });
    const std::string token = unnamed ? std::to_string(index) : objectName;
    // A name pattern that mentions the object is resolved with it. Otherwise the object is
    // appended to the first file name, so "plan" and "Wheel" give "plan_Wheel" before cleaning.
    std::string name = request.FirstName.NamesObject()
                           ? request.FirstName.Resolve(token)
                           : ExportName::Clean((request.Names.empty() ? std::string() : request.Names.front()) + "_" + token);
    if (name.empty()) name = std::to_string(index);
    // Objects of one name would write over each other: the later ones get "_2", "_3", ...
    auto isTaken = [&](const std::string& candidate) {
        // Letter case is ignored because "Wheel" and "wheel" are the same file on some file
        // systems.
        return std::any_of(taken.begin(), taken.end(),
                           [&](const std::string& t) { return platform::ascii::EqualsIgnoreCase(t, candidate); });
    };
    std::string unique = name;
    // Counts on until a name is free: if "Bolt" and "Bolt_2" are both taken, another "Bolt"
    // becomes "Bolt_3".
    for (int n = 2; isTaken(unique); ++n) unique = name + "_" + std::to_string(n);
    // Recorded before the test for an existing file, so a skipped object still holds its name and
    // the numbering of later ones does not depend on what is in the folder.
    taken.push_back(unique);
    const std::string path = request.PathOf(unique);
    if (!request.Overwrite && Exists(path)) return {};
    return path;
}

// Makes the short text for the companion files: repeats are dropped ignoring case, and no files
// give nullopt. Up to four names are listed in full; with seven, the first four are joined and the
// remaining 3 goes into the localized format.
std::optional<std::string> ExportPage::Companions(const std::vector<std::string>& paths) {
    std::vector<std::string> unique;
    for (const std::string& path : paths) {
        const bool seen = std::any_of(unique.begin(), unique.end(),
                                      [&](const std::string& u) { return platform::ascii::EqualsIgnoreCase(u, path); });
        if (!seen) unique.push_back(path);
    }
    if (unique.empty()) return std::nullopt;
    std::string joined;
    const std::size_t shown = std::min<std::size_t>(unique.size(), 4);
    for (std::size_t i = 0; i < shown; ++i) joined += (i ? ", " : "") + unique[i];
    if (unique.size() <= 4) return joined;
    return common::Localization::GetString("ExportMoreFilesFormat", joined, static_cast<std::int64_t>(unique.size() - 4));
}

scene::Mesh3DCamera ExportPage::CameraFor(const scene::MeshScene& scene, const ExportShot& shot) {
    // The user's own camera wins over Kind. Without one, the scene is framed, and kinds other than
    // Perspective are then turned straight on at the same distance.
    if (shot.Current && shot.Current->Camera) return *shot.Current->Camera;
    scene::Mesh3DCamera camera = scene::Mesh3DCamera::ForScene(&scene);
    if (shot.Kind == scene::MeshViewKind::Perspective) return camera;
    const scene::Bounds3& bounds = scene.Bounds();
    // Half the diagonal of the bounding box: a box of 6 by 8 by 0 has a diagonal of 10 and a
    // radius of 5.
    float radius = bounds.IsEmpty() ? 0.0f : (bounds.Max - bounds.Min).Length() / 2;
    // Keeps the radius above zero for an empty scene or a single point; the literal rounds to the
    // smallest positive float.
    radius = std::max(radius, 1e-45f);
    return camera.StraightOn(shot.Kind, camera.Distance, radius);
}

bool ExportPage::Explode(render::Mesh3DGpuRenderer& renderer, const ExportShot& shot) {
    // Written as a negated comparison so that NaN is turned away along with zero and negative
    // values.
    if (!shot.Current || !(shot.Current->Explode > 0)) return false;
    renderer.Renderer().Explode = shot.Current->Explode;
    renderer.MakeCurrent();
    try {
        renderer.Renderer().SetPieces(shot.Current->Pieces);
    } catch (...) {
        // Release on this way out too, or a failure in SetPieces would leave the renderer current
        // on this thread.
        renderer.ReleaseCurrent();
        throw;
    }
    renderer.ReleaseCurrent();
    return true;
}

void ExportPage::Configure(render::Mesh3DGpuRenderer& renderer, bool wireframe, bool points,
                           std::optional<render::MeshDrawingStyle> style,
                           const std::optional<exporting::MeshOutlineOptions>& outline, float transparency) {
    render::Mesh3DRenderer& r = renderer.Renderer();
    // Points win when both flags are set.
    r.RenderMode = points ? render::MeshRenderMode::Points
                          : wireframe ? render::MeshRenderMode::Wireframe : render::MeshRenderMode::Shaded;
    r.DrawingStyle = style;
    r.Transparency = transparency;
    // The outline values are copied only for a drawing style other than Shaded; otherwise the
    // renderer keeps the values it already has.
    if (outline && style && *style != render::MeshDrawingStyle::Shaded) {
        r.EdgeColor = outline->Color;
        r.OutlineWidth = outline->Width;
        r.CreaseAngle = outline->CreaseAngle;
        r.DepthFade = outline->ScaleWithDepth;
        r.OutlineWeighting = outline->Weighting;
    }
}

// Follows the same steps as WritePicture, but at PreviewSize and from captured values, and returns
// PNG bytes. A null scene gives an empty result here, where Write throws.
std::vector<std::uint8_t> ExportPage::RenderPreview(const std::shared_ptr<const scene::MeshScene>& scene,
                                                    const ExportShot& shot, scene::Vector4 background, bool wireframe,
                                                    bool points, std::optional<render::MeshDrawingStyle> style,
                                                    const std::optional<exporting::MeshOutlineOptions>& outline,
                                                    int size, float transparency, int samples) {
    if (!scene) return {};
    render::Mesh3DGpuRenderer renderer(samples, false);
    // Lines as thick, relative to the picture, as in the full-size output.
    std::optional<exporting::MeshOutlineOptions> scaled = outline;
    // For an output four times PreviewSize the factor is 0.25. A size of zero skips the scaling
    // and so the division by it.
    if (scaled && size > 0) scaled = scaled->AtScale(static_cast<float>(PreviewSize) / static_cast<float>(size));
    Configure(renderer, wireframe, points, style, scaled, transparency);
    renderer.SetScene(scene);
    Explode(renderer, shot);
    auto camera = std::make_shared<const scene::Mesh3DCamera>(CameraFor(*scene, shot));
    const render::Mesh3DBitmap bitmap = renderer.RenderToBitmap(PreviewSize, PreviewSize, camera, background);
    return EncoderFor(".png").Encode(bitmap.View(), {});
}

}  // namespace tessaly::app
