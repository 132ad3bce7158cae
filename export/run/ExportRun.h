#pragma once
// One export run without a user interface: writes a request's pictures, PDF and SVG drawings,
// model files or DXF and DWG drawings, and renders the export preview. The rules that turn the
// export choices into a request's options live here too, so that the export page and the
// tessaly-export command write through one code path. Nothing here touches a control.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "export/run/ExportRequest.h"
#include "platform/pictures/PictureEncoder.h"

namespace tessaly::render {
class Mesh3DGpuRenderer;
}
namespace tessaly::scene {
class GroundShadowMap;
}

namespace tessaly::exporting {

// The outline choices of the export page, as its controls and the settings hold them.
struct ExportOutlineChoice {
    ExportPageMode Mode = ExportPageMode::Images;
    bool ViewChoiceVisible = true;  // a picture kind, or a flat CAD drawing
    int StyleIndex = 0;             // 0 shaded, 1 outline, 2 outline over surfaces
    bool Wireframe = false;
    bool Points = false;
    int Crease = 30;             // degrees
    double LineWidth = 0;        // the line width box; NaN when empty
    bool ScaleWithDepth = true;  // no fixed outline width in the viewer settings
    bool Weighting = true;
    std::optional<scene::Vector4> Ink;  // the chosen outline colour; none: automatic
    scene::Vector4 Background{0, 0, 0, 0};
};

class ExportRun {
public:
    // ---- the worker side: touches only the request and the scene ----
    static ExportOutcome Write(const std::shared_ptr<const scene::MeshScene>& scene, const ExportRequest& request);
    static void WritePicture(const std::shared_ptr<const scene::MeshScene>& scene, const ExportRequest& request,
                             const ExportShot& shot, int size, const std::string& path);
    static ExportOutcome WriteCad(const std::shared_ptr<const scene::MeshScene>& scene, const ExportRequest& request);
    // The path of the n-th object of a one-file-per-object export: names made unique (ignoring
    // case) within the run; empty when the file exists and overwriting is off.
    static std::string ObjectPath(const ExportRequest& request, const std::string& objectName, int index,
                                  std::vector<std::string>& taken);
    static std::optional<std::string> Companions(const std::vector<std::string>& paths);
    // A view turned on the model (the current view's direction and explode, or a standard view),
    // centred on the model and, when given, its ground shadow; moved back when they would not fit.
    static scene::Mesh3DCamera CameraFor(const scene::MeshScene& scene, const ExportShot& shot,
                                         const scene::GroundShadowMap* shadow = nullptr);
    // CameraFor with the ground shadow the renderer draws, which it makes and hands to the renderer.
    static scene::Mesh3DCamera ShotCamera(render::Mesh3DGpuRenderer& renderer, const scene::MeshScene& scene,
                                          const ExportShot& shot);
    // The points a framed picture shows: the model's vertices (evenly thinned for a huge model) and
    // the corners of the floor area the shadow visibly darkens.
    static std::vector<scene::Vector3> FramedPoints(const scene::MeshScene& scene,
                                                    const scene::GroundShadowMap* shadow);
    // The camera moved in its view plane until the picture of the points is centred, and moved
    // back when it would fill more than 1 / 1.1 of the square.
    static scene::Mesh3DCamera Centred(scene::Mesh3DCamera camera, const std::vector<scene::Vector3>& points);
    static bool Explode(render::Mesh3DGpuRenderer& renderer, const ExportShot& shot);
    static void Configure(render::Mesh3DGpuRenderer& renderer, bool wireframe, bool points,
                          std::optional<render::MeshDrawingStyle> style,
                          const std::optional<MeshOutlineOptions>& outline, float transparency);
    // A PNG of previewSize pixels square with lines as thick, relative to the picture, as in an
    // export of `size` pixels.
    static std::vector<std::uint8_t> RenderPreview(const std::shared_ptr<const scene::MeshScene>& scene,
                                                   const ExportShot& shot, scene::Vector4 background, bool wireframe,
                                                   bool points, std::optional<render::MeshDrawingStyle> style,
                                                   const std::optional<MeshOutlineOptions>& outline, int size,
                                                   float transparency, int samples, int previewSize);

    // ---- the rules from choices to options ----
    // The sizes text split at commas: whole numbers in 1..16384 in their order, others dropped.
    static std::vector<int> ParseSizes(const std::string& text);
    // None unless the style is visible; shaded while wireframe or points are drawn; else the
    // style index held to 0..2.
    static std::optional<render::MeshDrawingStyle> PictureStyle(bool styleVisible, bool drawsPrimitives,
                                                                int styleIndex);
    // Black on a transparent or light background, else white.
    static scene::Vector4 AutomaticInk(scene::Vector4 background);
    // NaN gives 1; otherwise rounded to one decimal and held to 0.1..20.
    static double LineWidth(double value);
    // The outline of drawings and pictures, or none.
    static std::optional<MeshOutlineOptions> Outline(const ExportOutlineChoice& choice);
    // Title from the source file name, author from the scene, subject its format, creator and
    // producer the given text, created now.
    static MeshExportMetadata BuildMetadata(const scene::MeshScene& scene, const std::string& producedBy);
    // The document information as the picture encoders carry it: PNG text chunks and an XMP
    // packet for the formats that hold one.
    static platform::EncodeOptions PictureOptions(const MeshExportMetadata* metadata);
};

}  // namespace tessaly::exporting
