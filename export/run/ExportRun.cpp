/*
 * Turns a frozen export request and a scene into files on disk, and renders the preview with the
 * same camera and renderer setup. Write branches on the mode: a model goes to the request's
 * writer, a CAD drawing to WriteCad, and anything else to WritePicture once per view and size. A
 * picture is either projected to vector shapes or rendered to pixels, and both take their camera
 * from CameraFor, which Centred then fits to the square. The renderer must be configured, given
 * its scene and exploded before ShotCamera runs, because the shadow is made from that state. The
 * last functions turn user choices into options and hold no state.
 */
#include "export/run/ExportRun.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>

#include "common/Diagnostics.h"
#include "common/Localization.h"
#include "common/Utf8.h"
#include "export/MeshCadExporter.h"
#include "export/MeshPdfWriter.h"
#include "export/MeshPictureMetadata.h"
#include "export/MeshProjection.h"
#include "export/MeshSvgWriter.h"
#include "export/base/MeshWriteOptions.h"
#include "platform/AsciiText.h"
#include "platform/Exceptions.h"
#include "platform/pictures/PictureEncoder.h"
#include "scene/loading/LoadReport.h"
#include "scene/presentation/GroundShadowMap.h"
#include "scene/presentation/Mesh3DAppearance.h"
#include "scene/presentation/MeshPieces.h"
#include "scene/render/Mesh3DGpuRenderer.h"

namespace tessaly::exporting {

namespace {

// The error_code form does not throw. A path that cannot be examined counts as absent, so the
// export goes on and the write itself reports the trouble.
bool Exists(const std::string& path) {
    std::error_code error;
    return std::filesystem::exists(path, error);
}

// Turns the null of an unknown extension into an exception, so callers can use the reference
// without a test. The extension includes its dot, as in ".png".
const platform::PictureEncoder& EncoderFor(const std::string& extension) {
    const platform::PictureEncoder* encoder = platform::PictureEncoder::ForExtension(extension);
    if (encoder == nullptr) throw NotSupportedError("No picture encoder for " + extension);
    return *encoder;
}

// The PDF writer takes premultiplied pixels; the renderer gives straight alpha.
void Premultiply(std::vector<std::uint8_t>& bgra) {
    // The test on i + 3 keeps all four bytes of a pixel inside the buffer, so an empty buffer or a
    // trailing partial pixel is left alone.
    for (std::size_t i = 0; i + 3 < bgra.size(); i += 4) {
        const unsigned a = bgra[i + 3];
        if (a == 255) continue;
        // Adding 127 rounds to the nearest value instead of down: 200 at alpha 128 gives (25600 +
        // 127) / 255 = 100. Alpha 0 clears the colour to 0.
        for (int c = 0; c < 3; ++c) bgra[i + c] = static_cast<std::uint8_t>((bgra[i + c] * a + 127) / 255);
    }
}

}  // namespace

// No dot is put in between, so Extension must bring its own. An absolute name would replace the
// folder, as the path operator / defines it.
std::string ExportRequest::PathOf(const std::string& name) const {
    return (std::filesystem::path(Folder) / (name + Extension)).string();
}

// Missing companions print the same as an empty text.
std::string ExportOutcome::ToString() const {
    return "Written = " + std::to_string(Written) + ", Skipped = " + std::to_string(Skipped) +
           ", Companions = " + Companions.value_or(std::string());
}

// Skipped files are counted, but failures are thrown: an exception loses the whole outcome, while
// files finished before it stay on disk.
ExportOutcome ExportRun::Write(const std::shared_ptr<const scene::MeshScene>& scene, const ExportRequest& request) {
    if (!scene) throw ArgumentNullError("scene");
    ExportOutcome outcome;
    switch (request.Mode) {
        case ExportPageMode::Model: {
            // Checked before the path is looked at, so a missing writer is reported even when the
            // file would have been skipped.
            if (!request.Writer) throw InvalidOperationError(request.NoWriterText);
            const std::string path =
                request.PathOf(request.Names.empty() ? std::string("model") : request.Names.front());
            if (!request.Overwrite && Exists(path)) {
                outcome.Skipped = 1;
                return outcome;
            }
            // Carries data both ways: the writer reads the choices from it and leaves the names of
            // its further files in Companions, which are read after the call.
            MeshWriteOptions options;
            options.Binary = request.Binary;
            options.Metadata = request.Metadata;
            {
                // The exact writers report faceted output and faces left out to the thread's report.
                const auto report = scene::LoadReport::Begin();
                // The report has to be open before the writer starts and is read before its scope
                // ends, since the writer's remarks arrive there and not as a return value.
                request.Writer->Write(*scene, path, options);
                for (const auto& problem : report->Problems()) {
                    TESSALY_TRACE_WARNING("Export of " + path + ": " + problem.Detail);
                    outcome.Warnings.push_back(problem.Detail);
                }
            }
            outcome.Written = 1;
            outcome.Paths.push_back(path);
            // Companion names are relative to the export folder. Paths keeps them as listed, while
            // the display text made next drops repeats and shortens a long list.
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
    // Runs through Names in step with both loops. With two views and sizes 512 and 1024, names 0
    // and 1 belong to the first view and 2 and 3 to the second.
    std::size_t next = 0;
    for (const ExportShot& shot : request.Shots) {
        for (int size : request.Sizes) {
            // This leaves only the inner loop, but next no longer moves, so the remaining views
            // stop here too. Pictures without a name count as neither written nor skipped.
            if (next >= request.Names.size()) break;
            // The name is used up before the skip test. Otherwise one existing file would shift
            // every later name onto the wrong view or size.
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

// Sets up a renderer of its own for each picture, so no state carries over from one view to the
// next. Images mode always renders; SVG and PDF choose between shapes and an embedded picture.
void ExportRun::WritePicture(const std::shared_ptr<const scene::MeshScene>& scene, const ExportRequest& request,
                             const ExportShot& shot, int size, const std::string& path) {
    render::Mesh3DGpuRenderer renderer(request.SampleCount, false);
    Configure(renderer, request.Wireframe, request.Points, request.PictureStyle, request.Outline, request.Transparency);
    renderer.SetScene(scene);
    // Has to come before draw, because ShotCamera makes the shadow from the renderer's explode
    // value. The result also rules out vector output below.
    const bool exploded = Explode(renderer, shot);
    const MeshExportMetadata* metadata = request.Metadata ? &*request.Metadata : nullptr;
    // Kept as a lambda so that the vector path, which returns without calling it, pays for neither
    // a shadow map nor a rendering.
    auto draw = [&] {
        const auto camera = std::make_shared<const scene::Mesh3DCamera>(ShotCamera(renderer, *scene, shot));
        return renderer.RenderToBitmap(size, size, camera, request.Background);
    };

    if (request.Mode == ExportPageMode::Images) {
        const render::Mesh3DBitmap bitmap = draw();
        EncoderFor(request.Extension).EncodeToFile(bitmap.View(), PictureOptions(metadata), path);
        return;
    }

    const bool svg = request.Mode == ExportPageMode::Svg;
    // The projection is given neither part offsets nor transparency, so such views must be
    // pictures. Asking for Shapes does not override this.
    bool vector = !exploded && request.Transparency <= 0;
    switch (request.VectorContent) {
        case ExportVectorContent::Shapes:
            break;
        case ExportVectorContent::Picture:
            vector = false;
            break;
        default:
            // An outline drawing without wireframe or points stays vector at any size, and the
            // primitives are then not even counted. Otherwise the limit decides: with 200000, a
            // scene of exactly 200000 is still vector and one of 200001 becomes a picture.
            vector = vector && ((request.Outline && !request.Wireframe && !request.Points) ||
                                MeshProjection::CountPrimitives(scene.get()) <= request.VectorLimit);
            break;
    }
    // The writers' file forms write through a temporary name: a failure keeps the previous file.
    if (vector) {
        // A drawing has no ground shadow: it frames the model alone.
        const scene::Mesh3DCamera camera = CameraFor(*scene, shot);
        const MeshOutlineOptions* outline = request.Outline ? &*request.Outline : nullptr;
        const auto projection = MeshProjection::Project(scene.get(), &camera, static_cast<float>(size),
                                                        static_cast<float>(size), outline, request.Points);
        if (svg)
            MeshSvgWriter::Write(path, &projection, size, size, request.Background, metadata);
        else
            MeshPdfWriter::Write(path, &projection, size, size, request.Background, metadata);
        return;
    }
    const render::Mesh3DBitmap bitmap = draw();
    if (svg) {
        // The inner PNG gets empty options because the document information is passed to the SVG
        // writer instead.
        const auto png = EncoderFor(".png").Encode(bitmap.View(), {});
        MeshSvgWriter::WriteImage(path, png, size, size, request.Background, metadata);
    } else {
        // The bitmap is const and Premultiply works in place, hence the copy. It treats the buffer
        // as one run of four-byte pixels, so a row's stride must be a multiple of 4.
        std::vector<std::uint8_t> pixels = bitmap.Pixels;
        Premultiply(pixels);
        MeshPdfWriter::WriteImage(path, pixels, static_cast<int>(bitmap.Stride), size, size, request.Background,
                                  metadata);
    }
}

// Writes either one drawing or one file per object. Only a flat drawing needs a camera and
// outline, so the views are ignored for the others.
ExportOutcome ExportRun::WriteCad(const std::shared_ptr<const scene::MeshScene>& scene, const ExportRequest& request) {
    MeshCadOptions options;
    // DWG mode wins over the binary choice: DWG gives 2 whatever CadBinary says, while DXF gives 1
    // when binary and 0 when not.
    options.Format = request.Mode == ExportPageMode::Dwg ? 2 : request.CadBinary ? 1 : 0;
    options.Content = request.CadFlat ? 1 : 0;
    options.Units = request.CadInches ? 1 : 0;
    options.VersionIndex = request.CadVersion;
    options.Monochrome = request.CadMonochrome;
    options.Metadata = request.Metadata;
    if (request.CadFlat) {
        // Only the first view is drawn. With no views, a default shot stands in, which is the
        // perspective view framed on the scene.
        options.Camera = CameraFor(*scene, request.Shots.empty() ? ExportShot{} : request.Shots.front());
        options.Outline = request.Outline;
    }
    ExportOutcome outcome;
    if (request.CadSeparateFiles) {
        // Existing object files are left alone unless overwriting is on, and objects of one name
        // get names of their own.
        std::vector<std::string> taken;
        // The exporter asks for a path per object, and the counts are made as the answer is given.
        // The taken list is shared by these calls, so it has to outlive the whole export.
        MeshCadExporter::ExportSeparate(*scene, options, [&](const scene::MeshNode& node, int index) {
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
    MeshCadExporter::Export(*scene, options, path);
    outcome.Written = 1;
    outcome.Paths.push_back(path);
    return outcome;
}

std::string ExportRun::ObjectPath(const ExportRequest& request, const std::string& objectName, int index,
                                  std::vector<std::string>& taken) {
    // An empty name also counts as unnamed, since all_of is true for an empty range. The unsigned
    // char parameter keeps bytes above 127 within what isspace accepts.
    const bool unnamed =
        std::all_of(objectName.begin(), objectName.end(), [](unsigned char c) { return std::isspace(c) != 0; });
    const std::string token = unnamed ? std::to_string(index) : objectName;
    // A naming pattern that mentions the object is resolved with the token. Otherwise the token is
    // appended to the first file name, so "house" and "Door" give "house_Door" before cleaning.
    std::string name =
        request.FirstName.NamesObject()
            ? request.FirstName.Resolve(token)
            : ExportName::Clean((request.Names.empty() ? std::string() : request.Names.front()) + "_" + token);
    if (name.empty()) name = std::to_string(index);
    // Objects of one name would write over each other: the later ones get "_2", "_3", ...
    auto isTaken = [&](const std::string& candidate) {
        return std::any_of(taken.begin(), taken.end(),
                           [&](const std::string& t) { return platform::ascii::EqualsIgnoreCase(t, candidate); });
    };
    std::string unique = name;
    // The number is always added to the base name, so a third "Door" becomes "Door_3" and not
    // "Door_2_3". A number already taken by an object really called "Door_2" is passed over.
    for (int n = 2; isTaken(unique); ++n) unique = name + "_" + std::to_string(n);
    // Recorded before the file is looked for, so a skipped object still holds its name. A second
    // export without overwriting then numbers the objects as the first did and skips the same
    // files.
    taken.push_back(unique);
    const std::string path = request.PathOf(unique);
    if (!request.Overwrite && Exists(path)) return {};
    return path;
}

// Makes the display text for companion files: repeats are dropped ignoring case, the first
// spelling and order are kept, and no files gives none instead of an empty text.
std::optional<std::string> ExportRun::Companions(const std::vector<std::string>& paths) {
    std::vector<std::string> unique;
    for (const std::string& path : paths) {
        const bool seen = std::any_of(unique.begin(), unique.end(),
                                      [&](const std::string& u) { return platform::ascii::EqualsIgnoreCase(u, path); });
        if (!seen) unique.push_back(path);
    }
    if (unique.empty()) return std::nullopt;
    std::string joined;
    // At most four names are listed. Six different files give four names and a remaining count of
    // 2 for the localized text; exactly four need no such text.
    const std::size_t shown = std::min<std::size_t>(unique.size(), 4);
    for (std::size_t i = 0; i < shown; ++i) joined += (i ? ", " : "") + unique[i];
    if (unique.size() <= 4) return joined;
    return common::Localization::GetString("ExportMoreFilesFormat", joined,
                                           static_cast<std::int64_t>(unique.size() - 4));
}

// Chooses a direction first, then collects what must be visible and lets Centred fit it. A
// snapshot with a camera takes precedence over the shot's Kind; one without a camera falls back to
// Kind.
scene::Mesh3DCamera ExportRun::CameraFor(const scene::MeshScene& scene, const ExportShot& shot,
                                         const scene::GroundShadowMap* shadow) {
    const bool current = shot.Current && shot.Current->Camera;
    // The current view keeps its direction, but the square picture frames the model as the
    // others do: the view's own shape and framing would cut it or its shadow.
    scene::Mesh3DCamera camera = current ? *shot.Current->Camera : scene::Mesh3DCamera::ForScene(&scene);
    if (!current && shot.Kind != scene::MeshViewKind::Perspective) {
        const scene::Bounds3& bounds = scene.Bounds();
        float radius = bounds.IsEmpty() ? 0.0f : (bounds.Max - bounds.Min).Length() / 2;
        // An empty scene or a single point has radius 0. The smallest positive float keeps the
        // value passed to StraightOn above zero.
        radius = std::max(radius, 1e-45f);
        camera = camera.StraightOn(shot.Kind, camera.Distance, radius);
    }
    // The floor, and the shadow on it, shows only to a camera that looks down on it; seen edge-on
    // from a straight view the shadow draws nothing.
    const bool floorShows = camera.Pitch < -0.05f;
    std::vector<scene::Vector3> points = FramedPoints(scene, floorShows ? shadow : nullptr);
    if (current && shot.Current->Explode > 0) {
        // The parts moved apart lie within the box of the exploded model.
        const float reach = std::max(scene::Mesh3DAppearance::Current().ExplodeReach, 0.0f);
        const scene::MeshPieces* pieces = shot.Current->Pieces.get();
        // The snapshot's own offsets are preferred, so the framing matches the pieces handed to
        // the renderer. They are computed from the scene only when there are none.
        const auto offsets = pieces ? pieces->PartOffsets : scene::MeshPieces::ComputePartOffsets(scene);
        const scene::Bounds3 box =
            scene::GroundShadowMap::ExplodedBounds(scene, shot.Current->Explode * reach, &offsets, pieces, false);
        if (!box.IsEmpty())
            for (int corner = 0; corner < 8; ++corner)
                points.push_back({corner & 1 ? box.Max.X : box.Min.X, corner & 2 ? box.Max.Y : box.Min.Y,
                                  corner & 4 ? box.Max.Z : box.Min.Z});
    }
    return Centred(camera, points);
}

std::vector<scene::Vector3> ExportRun::FramedPoints(const scene::MeshScene& scene,
                                                    const scene::GroundShadowMap* shadow) {
    // Enough points to find the outline of the model's picture; a huge model is thinned evenly.
    constexpr std::size_t Budget = 400000;
    std::size_t total = 0;
    for (const auto& node : scene.Nodes())
        if (node.Geometry) total += node.Geometry->Positions.size();
    // Whole-number division keeps every vertex below twice the budget: 700000 gives a stride of 1,
    // and 1000000 gives 2, about 500000 points. That is why twice the budget bounds the
    // reservation.
    const std::size_t stride = std::max<std::size_t>(1, total / Budget);
    std::vector<scene::Vector3> points;
    points.reserve(std::min(total, Budget * 2) + 4);
    for (const auto& node : scene.Nodes()) {
        if (!node.Geometry) continue;
        const auto& positions = node.Geometry->Positions;
        // The index restarts at 0 for each node, so even a small part of a thinned model adds at
        // least its first vertex.
        for (std::size_t i = 0; i < positions.size(); i += stride) {
            const scene::Vector3 p = node.Transform.TransformPoint(positions[i]);
            // A vertex that is not finite would spoil the extent measured in Centred, and the
            // framing would stop for the whole model.
            if (std::isfinite(p.X) && std::isfinite(p.Y) && std::isfinite(p.Z)) points.push_back(p);
        }
    }
    constexpr int N = scene::GroundShadowMap::Resolution;
    if (shadow && shadow->Pixels.size() >= static_cast<std::size_t>(N) * N && shadow->Size > 0) {
        // The texels whose shadow shows (20 of 255 darkens by about 5 per cent, the shadow being
        // drawn at 0.7 opacity), at their centres on the floor.
        const float texel = shadow->Size / N;
        // Rows run along Z and columns along X from the shadow's origin; the added half moves each
        // point from the texel's corner to its centre.
        for (int row = 0; row < N; ++row)
            for (int column = 0; column < N; ++column)
                if (shadow->Pixels[static_cast<std::size_t>(row) * N + column] >= 20)
                    points.push_back({shadow->Origin.X + (column + 0.5f) * texel, shadow->Origin.Y,
                                      shadow->Origin.Z + (row + 0.5f) * texel});
    }
    return points;
}

scene::Mesh3DCamera ExportRun::Centred(scene::Mesh3DCamera camera, const std::vector<scene::Vector3>& points) {
    // The framing's margin: the picture of the points fills at most this part of the square.
    constexpr float Fill = 1 / 1.1f;
    // In perspective, moving the camera also changes how near and far points spread, so one shift
    // does not centre exactly. Each pass measures again and corrects what is left.
    for (int pass = 0; pass < 4; ++pass) {
        const scene::Matrix4x4 view = MeshProjection::ViewMatrix(camera);
        const scene::Matrix4x4 m = view * camera.Projection(1);
        // The range starts inside out. If no point lies in front of the eye it stays so, and the
        // test after the loop returns the camera as it was.
        float lo[2] = {std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity()};
        float hi[2] = {-lo[0], -lo[1]};
        for (const scene::Vector3& p : points) {
            const float w = p.X * m.M[0][3] + p.Y * m.M[1][3] + p.Z * m.M[2][3] + m.M[3][3];
            if (!(w > 0)) continue;  // behind the eye
            const float x = (p.X * m.M[0][0] + p.Y * m.M[1][0] + p.Z * m.M[2][0] + m.M[3][0]) / w;
            const float y = (p.X * m.M[0][1] + p.Y * m.M[1][1] + p.Z * m.M[2][1] + m.M[3][1]) / w;
            lo[0] = std::min(lo[0], x);
            hi[0] = std::max(hi[0], x);
            lo[1] = std::min(lo[1], y);
            hi[1] = std::max(hi[1], y);
        }
        // The negated comparisons also catch NaN, which an ordinary lo > hi test would let
        // through.
        if (!(lo[0] <= hi[0]) || !(lo[1] <= hi[1]) || !std::isfinite(hi[0] - lo[0]) || !std::isfinite(hi[1] - lo[1]))
            break;
        // Moved in the view plane by the offset of the picture's centre, at the target's depth.
        const float half = std::tan(camera.FieldOfView / 2) * camera.Distance;
        const scene::Vector3 right{view.M[0][0], view.M[1][0], view.M[2][0]};
        const scene::Vector3 up{view.M[0][1], view.M[1][1], view.M[2][1]};
        camera.Target += right * ((lo[0] + hi[0]) / 2 * half) + up * ((lo[1] + hi[1]) / 2 * half);
        // Moved back only when the picture would not fit; the model keeps its size otherwise.
        const float extent = std::max(hi[0] - lo[0], hi[1] - lo[1]) / 2;
        // Half the picture's larger side is compared with Fill. An extent of 1 touches the edges
        // and turns distance 10 into 11; a small picture is centred but not brought nearer.
        if (extent > Fill) camera.Distance *= extent / Fill;
    }
    return camera;
}

// Requires a renderer that already has its settings, scene and explode value. It also changes that
// renderer by giving it the shadow, so it is to be called before rendering.
scene::Mesh3DCamera ExportRun::ShotCamera(render::Mesh3DGpuRenderer& renderer, const scene::MeshScene& scene,
                                          const ExportShot& shot) {
    render::Mesh3DRenderer& r = renderer.Renderer();
    std::shared_ptr<const scene::GroundShadowMap> shadow;
    if (r.ShadowDrawn()) {
        // Made once: the renderer draws the very shadow the framing counted in.
        shadow = r.CreateShadowMap(r.Explode);
        renderer.MakeCurrent();
        // The context is released on both ways out, so a failed upload does not leave it current
        // on this thread.
        try {
            r.SetShadow(shadow, r.Explode);
        } catch (...) {
            renderer.ReleaseCurrent();
            throw;
        }
        renderer.ReleaseCurrent();
    }
    return CameraFor(scene, shot, shadow.get());
}

// Returns whether the view is exploded. The negated comparison turns away NaN as well as zero and
// negative values, leaving the renderer untouched.
bool ExportRun::Explode(render::Mesh3DGpuRenderer& renderer, const ExportShot& shot) {
    if (!shot.Current || !(shot.Current->Explode > 0)) return false;
    renderer.Renderer().Explode = shot.Current->Explode;
    renderer.MakeCurrent();
    try {
        renderer.Renderer().SetPieces(shot.Current->Pieces);
    } catch (...) {
        renderer.ReleaseCurrent();
        throw;
    }
    renderer.ReleaseCurrent();
    return true;
}

void ExportRun::Configure(render::Mesh3DGpuRenderer& renderer, bool wireframe, bool points,
                          std::optional<render::MeshDrawingStyle> style,
                          const std::optional<MeshOutlineOptions>& outline, float transparency) {
    render::Mesh3DRenderer& r = renderer.Renderer();
    // Points win when both flags are set.
    r.RenderMode = points      ? render::MeshRenderMode::Points
                   : wireframe ? render::MeshRenderMode::Wireframe
                               : render::MeshRenderMode::Shaded;
    r.DrawingStyle = style;
    r.Transparency = transparency;
    // The line settings are passed on only for a style that draws outlines; with no style or the
    // shaded one, the renderer keeps its own values.
    if (outline && style && *style != render::MeshDrawingStyle::Shaded) {
        r.EdgeColor = outline->Color;
        r.OutlineWidth = outline->Width;
        r.CreaseAngle = outline->CreaseAngle;
        r.DepthFade = outline->ScaleWithDepth;
        r.OutlineWeighting = outline->Weighting;
    }
}

// Follows the same order of steps as WritePicture but always gives pixels, even for a vector
// export. A missing scene gives an empty result here, where Write throws.
std::vector<std::uint8_t> ExportRun::RenderPreview(const std::shared_ptr<const scene::MeshScene>& scene,
                                                   const ExportShot& shot, scene::Vector4 background, bool wireframe,
                                                   bool points, std::optional<render::MeshDrawingStyle> style,
                                                   const std::optional<MeshOutlineOptions>& outline, int size,
                                                   float transparency, int samples, int previewSize) {
    if (!scene) return {};
    render::Mesh3DGpuRenderer renderer(samples, false);
    // Lines as thick, relative to the picture, as in the full-size output.
    std::optional<MeshOutlineOptions> scaled = outline;
    // For a preview of 256 pixels of a 2048 pixel export the scale is 0.125. A size of 0 or less
    // leaves the outline unscaled and avoids the division by zero.
    if (scaled && size > 0) scaled = scaled->AtScale(static_cast<float>(previewSize) / static_cast<float>(size));
    Configure(renderer, wireframe, points, style, scaled, transparency);
    renderer.SetScene(scene);
    Explode(renderer, shot);
    auto camera = std::make_shared<const scene::Mesh3DCamera>(ShotCamera(renderer, *scene, shot));
    const render::Mesh3DBitmap bitmap = renderer.RenderToBitmap(previewSize, previewSize, camera, background);
    return EncoderFor(".png").Encode(bitmap.View(), {});
}

// ---- the rules from choices to options ----

std::vector<int> ExportRun::ParseSizes(const std::string& text) {
    std::vector<int> sizes;
    std::size_t start = 0;
    // Equality is allowed so that an empty text or a trailing comma gives one last empty entry,
    // which is dropped; start then passes the end and the loop stops.
    while (start <= text.size()) {
        std::size_t end = text.find(',', start);
        if (end == std::string::npos) end = text.size();
        const std::string entry(common::utf8::TrimWhiteSpace(std::string_view(text).substr(start, end - start)));
        start = end + 1;
        if (entry.empty()) continue;
        std::size_t digits = (entry[0] == '+' || entry[0] == '-') ? 1 : 0;
        // Drops a lone sign, and anything over nine digits: 999999999 still fits a 32-bit long, so
        // stol cannot overflow. The text "512, 1e3, +1024, -5, 512" gives 512, 1024, 512, with the
        // repeat kept.
        if (digits >= entry.size() || entry.size() - digits > 9) continue;
        bool number = true;
        for (std::size_t i = digits; i < entry.size(); ++i) number = number && entry[i] >= '0' && entry[i] <= '9';
        if (!number) continue;
        const long value = std::stol(entry);
        if (value > 0 && value <= 16384) sizes.push_back(static_cast<int>(value));
    }
    return sizes;
}

std::optional<render::MeshDrawingStyle> ExportRun::PictureStyle(bool styleVisible, bool drawsPrimitives,
                                                                int styleIndex) {
    if (!styleVisible) return std::nullopt;
    if (drawsPrimitives) return render::MeshDrawingStyle::Shaded;
    // The clamp keeps the cast within the styles from 0 to 2: an index of -1 gives 0 and 7 gives
    // 2.
    return static_cast<render::MeshDrawingStyle>(std::clamp(styleIndex, 0, 2));
}

scene::Vector4 ExportRun::AutomaticInk(scene::Vector4 background) {
    // The weights follow how bright each colour looks: pure green gives 0.587 and so black ink,
    // pure blue 0.114 and so white. Exactly 0.5 still gives white.
    const float luminance = 0.299f * background.X + 0.587f * background.Y + 0.114f * background.Z;
    if (background.W <= 0 || luminance > 0.5f) return {0, 0, 0, 1};
    return {1, 1, 1, 1};
}

double ExportRun::LineWidth(double value) {
    if (std::isnan(value)) return 1;
    // Doubles of 1e16 and more have no decimals to round, and infinity passes on to the clamp as
    // well. In the default rounding mode halves go to even, so 0.25 becomes 0.2.
    if (std::abs(value) < 1e16) value = std::nearbyint(value * 10) / 10;
    return std::clamp(value, 0.1, 20.0);
}

std::optional<MeshOutlineOptions> ExportRun::Outline(const ExportOutlineChoice& choice) {
    MeshOutlineOptions options;
    // Wireframe and points in a drawing get line options whatever the style index is. In Images
    // mode they fall to the other branch, where the style decides.
    if ((choice.Wireframe || choice.Points) && choice.ViewChoiceVisible && choice.Mode != ExportPageMode::Images) {
        options.CreaseAngle = 0;
        options.RemoveHiddenLines = choice.Points;
    } else {
        // Index 0 is the shaded style, which has no outline; 1 draws lines alone and 2 draws them
        // over the surfaces.
        if (!choice.ViewChoiceVisible || choice.StyleIndex < 1) return std::nullopt;
        options.CreaseAngle = static_cast<float>(choice.Crease);
        options.OverSurfaces = choice.StyleIndex > 1;
        options.RemoveHiddenLines = true;
    }
    options.Width = static_cast<float>(LineWidth(choice.LineWidth));
    options.ScaleWithDepth = choice.ScaleWithDepth;
    options.Weighting = choice.Weighting;
    options.Color = choice.Ink ? *choice.Ink : AutomaticInk(choice.Background);
    return options;
}

MeshExportMetadata ExportRun::BuildMetadata(const scene::MeshScene& scene, const std::string& producedBy) {
    MeshExportMetadata metadata;
    // A blank source path leaves the title unset. Only the last extension is removed, so
    // "gear.v2.stl" gives "gear.v2".
    if (!common::utf8::TrimWhiteSpace(scene.SourcePath).empty())
        metadata.Title = std::filesystem::path(scene.SourcePath).stem().string();
    metadata.Author = scene.Metadata.TryGet("Author");
    if (!scene.FormatName.empty()) metadata.Subject = scene.FormatName;
    metadata.Creator = producedBy;
    metadata.Producer = producedBy;
    metadata.Created = common::DateTime::Now();
    return metadata;
}

// No metadata gives default options, so the encoder receives neither text entries nor a packet.
platform::EncodeOptions ExportRun::PictureOptions(const MeshExportMetadata* metadata) {
    platform::EncodeOptions options;
    if (metadata == nullptr) return options;
    options.Text = MeshPictureMetadata::Texts(*metadata);
    options.Xmp = MeshPictureMetadata::Xmp(*metadata);
    return options;
}

}  // namespace tessaly::exporting
