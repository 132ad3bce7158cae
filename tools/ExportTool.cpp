// tessaly-export FILE OUT.ext [--view Perspective|Front|Side|Back] [--size N]
//                [--style Shaded|Outline|OutlineOverSurfaces]
// Loads FILE through the product's registry and writes OUT through the export page's run: the
// kind of output from OUT's extension (a picture format, .pdf, .svg, .dxf, .dwg, or a model
// format of the registry), everything the command line does not give from the export page's
// saved choices (the first saved size, style, outline, CAD options, binary, metadata ...). One
// file is written; an existing one is replaced. Prints one JSON line: ok, seconds, bytes (of the
// files written) and problems (what the load and the export reported, in plain words). Exits 0
// when the file was written, 1 when not, 2 for a wrong command line.
#include <algorithm>
#include <charconv>
#include <filesystem>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "common/ColorExtensions.h"
#include "common/ProductInfo.h"
#include "common/imaging/ImageFormat.h"
#include "export/run/ExportRun.h"
#include "platform/AsciiText.h"
#include "platform/Clock.h"
#include "product/BrepFormats.h"
#include "product/Settings.h"
#include "product/StepSeams.h"
#include "scene/loading/LoadReport.h"
#include "scene/loading/ModelShellLoader.h"

namespace {

using namespace tessaly;
using exporting::ExportPageMode;
using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

// The view background of the dark theme, for opaque pictures when no background is saved.
constexpr scene::Vector4 DarkViewBackground{20 / 255.0f, 20 / 255.0f, 26 / 255.0f, 1};

// Writes to the error stream, so standard output carries nothing but the JSON line. Returning the
// exit code lets main end with a single return statement.
int Usage() {
    std::cerr << "usage: tessaly-export FILE OUT.ext [--view Perspective|Front|Side|Back] [--size N] "
                 "[--style Shaded|Outline|OutlineOverSurfaces]\n";
    return 2;
}

// A missing text and one that cannot be parsed both give none, so callers have a single fallback
// to handle.
std::optional<scene::Vector4> ParsedColor(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    const auto parsed = common::ColorExtensions::ParseColor(*text);
    if (!parsed) return std::nullopt;
    return scene::Vector4{parsed->r, parsed->g, parsed->b, parsed->a};
}

// The kind of output an extension asks for; none when nothing here writes it.
std::optional<ExportPageMode> ModeOf(const std::string& extension) {
    // The extension must come in lower case with its dot, as main passes it. The fixed kinds are
    // tested first, then the picture formats, and the model writers last, so an earlier kind wins
    // if an extension is known to several.
    if (extension == ".pdf") return ExportPageMode::Pdf;
    if (extension == ".svg") return ExportPageMode::Svg;
    if (extension == ".dxf") return ExportPageMode::Dxf;
    if (extension == ".dwg") return ExportPageMode::Dwg;
    for (const auto& format : common::ImageFormat::All())
        if (format.Extension() == extension) return ExportPageMode::Images;
    if (product::BrepFormats::Registry().WriterFor(extension)) return ExportPageMode::Model;
    return std::nullopt;
}

// The export page's request for one output file, its choices read from the saved settings.
exporting::ExportRequest Request(const scene::MeshScene& scene, const fs::path& out, ExportPageMode mode,
                                 scene::MeshViewKind view, std::optional<int> size,
                                 std::optional<render::MeshDrawingStyle> style) {
    product::Settings& settings = product::Settings::Current();
    const exporting::Mesh3DExportSettings& store = settings.Export();
    // Export sizes are saved separately for each kind of output, looked up by the mode's number.
    const int kind = static_cast<int>(mode);
    const bool picture = mode == ExportPageMode::Images || mode == ExportPageMode::Pdf || mode == ExportPageMode::Svg;
    const bool cad = mode == ExportPageMode::Dxf || mode == ExportPageMode::Dwg;
    // Content index 1 selects flat CAD output, which is the CAD case that uses the view and style
    // choices below.
    const bool cadFlat = cad && store.ExportCadContentIndex() == 1;

    exporting::ExportRequest request;
    request.Mode = mode;
    // A bare file name has an empty parent path, and the folder is later passed to
    // create_directories, so it becomes the current folder. For "out/Part.PNG" the folder is
    // "out", the extension ".png" and the name "Part".
    request.Folder = out.has_parent_path() ? out.parent_path().string() : std::string(".");
    request.Extension = platform::ascii::ToLower(out.extension().string());
    const std::string name = out.stem().string();
    request.Names = {name};
    request.FirstName.Pattern = name;
    request.FirstName.Name = name;
    request.Shots = {{view, nullptr}};
    std::vector<int> sizes = exporting::ExportRun::ParseSizes(store.GetExportSizes(kind));
    // The command line wins, then the first saved size, then 256 when the saved list yields none.
    request.Sizes = {size ? *size : sizes.empty() ? 256 : sizes.front()};

    // Transparency wins over a saved colour. A saved colour with zero alpha counts as none, so an
    // opaque picture falls back to the dark view background.
    const std::optional<scene::Vector4> stored = ParsedColor(settings.BackgroundColor());
    request.Background = store.ExportTransparent() ? scene::Vector4{0, 0, 0, 0}
                         : stored && stored->W > 0 ? *stored
                                                   : DarkViewBackground;
    request.Wireframe = store.ExportWireframe();
    // Wireframe and points exclude each other; wireframe wins when both are saved.
    request.Points = store.ExportPoints() && !request.Wireframe;
    // The saved number goes through Clamp with its range before the cast, because the enumeration
    // cast itself checks nothing.
    request.VectorContent = static_cast<exporting::ExportVectorContent>(exporting::Mesh3DExportSettings::Clamp(
        store.ExportVectorContent(), exporting::Mesh3DExportSettings::VectorContentRange));
    request.Overwrite = true;
    request.Binary = store.ExportBinary();
    if (store.ExportIncludeMetadata()) {
        // Stays the plain product name when no product information is available.
        std::string producer = settings.ProductName();
        if (const auto product = common::ProductInfo::TryCurrent()) producer = product->Sign(settings.ProductName());
        request.Metadata = exporting::ExportRun::BuildMetadata(scene, producer);
    }
    // Four samples per pixel with anti-aliasing, one without.
    request.SampleCount = settings.AntiAliasing() ? 4 : 1;
    request.VectorLimit = store.ExportVectorTriangles();
    // ModeOf gave the model kind only for an extension with a writer.
    if (mode == ExportPageMode::Model) request.Writer = product::BrepFormats::Registry().WriterFor(request.Extension);

    const bool viewChoice = picture || cadFlat;
    const bool primitives = request.Wireframe || request.Points;
    // A style from the command line is already a real enumerator and is used by its number; a
    // saved index goes through Clamp first.
    const int styleIndex = style ? static_cast<int>(*style)
                                 : exporting::Mesh3DExportSettings::Clamp(
                                       store.ExportStyleIndex(), exporting::Mesh3DExportSettings::StyleIndexRange);
    // Copies the wireframe, points and background already settled in the request, so it must be
    // filled after them.
    exporting::ExportOutlineChoice outline;
    outline.Mode = mode;
    outline.ViewChoiceVisible = viewChoice;
    outline.StyleIndex = styleIndex;
    outline.Wireframe = request.Wireframe;
    outline.Points = request.Points;
    outline.Crease = exporting::Mesh3DExportSettings::Clamp(store.ExportOutlineCrease(),
                                                            exporting::Mesh3DExportSettings::OutlineCreaseRange);
    // Without a saved width the line width is NaN and scaling with depth is on. A saved width of
    // 1.5 is passed as 1.5 with scaling off.
    const std::optional<double> width = settings.OutlineWidth();
    outline.LineWidth = width ? *width : std::nan("");
    outline.ScaleWithDepth = !width.has_value();
    outline.Weighting = settings.OutlineWeighting();
    outline.Ink = ParsedColor(settings.ExportOutlineColor());
    outline.Background = request.Background;
    request.Outline = exporting::ExportRun::Outline(outline);
    request.PictureStyle = exporting::ExportRun::PictureStyle(viewChoice, primitives, styleIndex);
    request.CadFlat = cadFlat;
    request.CadInches = store.ExportCadUnitsIndex() == 1;
    request.CadVersion = exporting::Mesh3DExportSettings::Clamp(store.ExportCadVersionIndex(),
                                                                exporting::Mesh3DExportSettings::CadVersionIndexRange);
    request.CadBinary = store.ExportCadBinary();
    request.CadMonochrome = store.ExportCadMonochrome();
    // Fixed rather than read from the settings, because the tool promises a single file.
    request.CadSeparateFiles = false;
    return request;
}

// Why something failed, in plain words: the message of the product's own errors, the system's
// words for a file-system failure.
std::string Reason(const std::exception& e) {
    // Tested by type before the general case, because the what() text of a file-system error is
    // worded by the library. The result reads like "Permission denied ('out/a.png')", naming the
    // first path of the failure.
    if (const auto* failure = dynamic_cast<const fs::filesystem_error*>(&e))
        return failure->code().message() + " ('" + failure->path1().string() + "')";
    if (dynamic_cast<const std::bad_alloc*>(&e)) return "there was not enough memory";
    return e.what();
}

// Accepts the names in any letter case, so "FRONT" works; none for an unknown name.
std::optional<scene::MeshViewKind> ViewOf(const std::string& name) {
    const std::pair<const char*, scene::MeshViewKind> views[] = {{"perspective", scene::MeshViewKind::Perspective},
                                                                 {"front", scene::MeshViewKind::Front},
                                                                 {"side", scene::MeshViewKind::Side},
                                                                 {"back", scene::MeshViewKind::Back}};
    for (const auto& [text, kind] : views)
        if (platform::ascii::EqualsIgnoreCase(name, text)) return kind;
    return std::nullopt;
}

// Unlike the views, styles must match in letter case: "shaded" gives none, and main then shows the
// usage.
std::optional<render::MeshDrawingStyle> StyleOf(const std::string& name) {
    if (name == "Shaded") return render::MeshDrawingStyle::Shaded;
    if (name == "Outline") return render::MeshDrawingStyle::Outline;
    if (name == "OutlineOverSurfaces") return render::MeshDrawingStyle::OutlineOverSurfaces;
    return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
    product::StepSeams::InstallShared();
    std::string file, out;
    scene::MeshViewKind view = scene::MeshViewKind::Perspective;
    std::optional<int> size;
    std::optional<render::MeshDrawingStyle> style;
    // Options may stand before, between or after the two file names, and a repeated option
    // overrides the earlier one. The first plain argument is the input and the second the output;
    // a third, or an unknown option, ends in the usage.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--view" || arg == "--size" || arg == "--style") {
            if (i + 1 >= argc) return Usage();
            // Moves past the value as well, so that the next round does not take it for a file
            // name.
            const std::string value = argv[++i];
            if (arg == "--view") {
                const auto kind = ViewOf(value);
                if (!kind) return Usage();
                view = *kind;
            } else if (arg == "--style") {
                style = StyleOf(value);
                if (!style) return Usage();
            } else {
                int number = 0;
                const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
                // from_chars stops at the first character that is not part of the number, so the
                // end has to be checked too: "512px" parses as 512 but is refused. 1 and 16384 are
                // both accepted.
                if (error != std::errc() || end != value.data() + value.size() || number < 1 || number > 16384)
                    return Usage();
                size = number;
            }
        } else if (!arg.starts_with("--") && file.empty()) {
            file = arg;
        } else if (!arg.starts_with("--") && out.empty()) {
            out = arg;
        } else {
            return Usage();
        }
    }
    if (file.empty() || out.empty()) return Usage();

    // Taken after the arguments are read, so the reported seconds cover loading and exporting,
    // including a run that fails.
    const double start = platform::ProcessUptimeSeconds();
    Json result;
    Json problems = Json::array();
    bool ok = false;
    std::uintmax_t bytes = 0;
    // A standard exception from the load or the export becomes an entry in the problems, so the
    // JSON line is still printed and the exit code is 1.
    try {
        const std::string extension = platform::ascii::ToLower(fs::path(out).extension().string());
        const auto mode = ModeOf(extension);
        // Checked before loading, so an output type that cannot be written does not cost the load
        // of a large model.
        if (!mode) {
            problems.push_back("Cannot write " + out + ": no export writes files of the type '" + extension + "'");
        } else {
            const scene::LoadResult loaded =
                scene::LoadReport::Run([&] { return scene::ModelShellLoader::Load(file, nullptr); });
            // Problems of the load are reported but do not stop the export while there is
            // something to draw, so "ok" can be true beside a list of problems.
            for (const auto& problem : loaded.Problems) problems.push_back(problem.Detail);
            if (!loaded.Draws()) {
                problems.push_back("Nothing was exported: " + file + " holds no model that could be drawn");
            } else {
                const auto request = Request(*loaded.Scene, fs::path(out), *mode, view, size, style);
                // Done only once the model has loaded, so a failed load leaves no new folder
                // behind. A folder that already exists is no error.
                fs::create_directories(request.Folder);
                const exporting::ExportOutcome outcome = exporting::ExportRun::Write(loaded.Scene, request);
                for (const std::string& warning : outcome.Warnings) problems.push_back(warning);
                for (const std::string& path : outcome.Paths) {
                    // With an error code a file that cannot be measured is just left out of the
                    // sum. An exception here would skip the line that sets ok and report a written
                    // file as failed.
                    std::error_code error;
                    const auto length = fs::file_size(path, error);
                    if (!error) bytes += length;
                }
                ok = outcome.Written > 0;
            }
        }
    } catch (const std::exception& e) {
        // The product's own messages already say what could not be done to which file.
        const std::string reason = Reason(e);
        // Avoids a doubled beginning: a reason that starts with "Cannot " is kept as it is, while
        // "there was not enough memory" gets the output's name in front.
        problems.push_back(reason.starts_with("Cannot ") ? reason : "Cannot write " + out + ": " + reason);
    }
    // The ordered JSON type keeps the keys in the order they are set here.
    result["ok"] = ok;
    result["seconds"] = platform::ProcessUptimeSeconds() - start;
    result["bytes"] = bytes;
    result["problems"] = problems;
    std::cout << result.dump() << std::endl;
    return ok ? 0 : 1;
}
