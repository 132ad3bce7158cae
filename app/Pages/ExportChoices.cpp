/*
 * Turns the selections of an export page into answers: which options apply, what each output is
 * called, and what still blocks the export. PageMode reduces the chosen kind to a mode, and the
 * predicates built on it decide whether views, sizes and style take part. The naming half joins
 * those answers with a base name into name parts, which are then resolved against the pattern.
 * Results are computed on demand from the current fields, so nothing here has to be refreshed
 * after a change. The naming methods fill gaps with fallbacks, while ErrorKey reports such gaps.
 */
#include "app/Pages/ExportChoices.h"

#include <algorithm>

#include "common/Localization.h"
#include "common/Utf8.h"
#include "export/run/ExportRun.h"

namespace tessaly::app {

using common::Localization;
using exporting::ExportPageMode;
using exporting::Mesh3DExportSettings;

namespace {

bool IsBlank(std::string_view text) {
    return common::utf8::TrimWhiteSpace(text).empty();
}

}  // namespace

// ---- which options apply ----

ExportPageMode ExportChoices::PageMode() const {
    // An index outside the range is pulled to the nearer end before the cast: -1 acts as 0 and 9
    // as 5.
    return static_cast<ExportPageMode>(std::clamp(Kind, 0, 5));
}

bool ExportChoices::IsVectorExport() const {
    const auto mode = PageMode();
    return mode == ExportPageMode::Pdf || mode == ExportPageMode::Svg;
}

// Vector pages count as pictures too, so sizes are required and named for PDF and SVG as well as
// for images.
bool ExportChoices::IsPictureExport() const {
    return PageMode() == ExportPageMode::Images || IsVectorExport();
}

bool ExportChoices::IsCadExport() const {
    const auto mode = PageMode();
    return mode == ExportPageMode::Dxf || mode == ExportPageMode::Dwg;
}

// Gates views, style and wireframe together. A CAD export has them only with content index 1, and
// a model export never does.
bool ExportChoices::IsViewChoiceVisible() const {
    return IsPictureExport() || (IsCadExport() && CadContentIndex == 1);
}

std::optional<render::MeshDrawingStyle> ExportChoices::PictureStyle() const {
    return exporting::ExportRun::PictureStyle(IsViewChoiceVisible(), DrawsPrimitives(), StyleIndex);
}

exporting::ExportVectorContent ExportChoices::VectorContent() const {
    return static_cast<exporting::ExportVectorContent>(std::clamp(VectorContentIndex, 0, 2));
}

// ---- naming ----

std::vector<int> ExportChoices::Sizes() const {
    return exporting::ExportRun::ParseSizes(SizesText);
}

// An image index out of range falls back to .png, a model index out of range to the first model
// format, and an empty model list gives an empty string.
std::string ExportChoices::Extension() const {
    switch (PageMode()) {
        case ExportPageMode::Images: {
            const auto& images = Formats->Images;
            return ImageFormat >= 0 && ImageFormat < static_cast<int>(images.size()) ? images[ImageFormat].Extension
                                                                                     : ".png";
        }
        case ExportPageMode::Pdf:
            return ".pdf";
        case ExportPageMode::Svg:
            return ".svg";
        case ExportPageMode::Model: {
            const auto& models = Formats->Models;
            if (ModelFormat >= 0 && ModelFormat < static_cast<int>(models.size())) return models[ModelFormat].Extension;
            return models.empty() ? std::string() : models.front().Extension;
        }
        case ExportPageMode::Dxf:
            return ".dxf";
        case ExportPageMode::Dwg:
            return ".dwg";
    }
    return {};
}

// Unlike Extension, an index out of range gives an empty name here, not that of a fallback format.
std::string ExportChoices::FormatName() const {
    switch (PageMode()) {
        case ExportPageMode::Images: {
            const auto& images = Formats->Images;
            return ImageFormat >= 0 && ImageFormat < static_cast<int>(images.size()) ? images[ImageFormat].DisplayName
                                                                                     : std::string();
        }
        case ExportPageMode::Pdf:
            return "PDF";
        case ExportPageMode::Svg:
            return "SVG";
        case ExportPageMode::Model: {
            const auto& models = Formats->Models;
            return ModelFormat >= 0 && ModelFormat < static_cast<int>(models.size()) ? models[ModelFormat].DisplayName
                                                                                     : std::string();
        }
        case ExportPageMode::Dxf:
            return "DXF";
        case ExportPageMode::Dwg:
            return "DWG";
    }
    return {};
}

std::string ExportChoices::StyleName() const {
    if (!IsViewChoiceVisible()) return {};
    switch (std::clamp(StyleIndex, 0, 2)) {
        case 1:
            return Localization::GetString("ExportStyleTokenOutline");
        case 2:
            return Localization::GetString("ExportStyleTokenBoth");
        default:
            return Localization::GetString("ExportStyleTokenShaded");
    }
}

std::string ExportChoices::WireframeName() const {
    if (!IsViewChoiceVisible()) return {};
    // Points win over the wireframe choice, so with both set the name carries the points token.
    if (Points) return Localization::GetString("ExportPointsToken");
    return Localization::GetString(Wireframe ? "ExportWireframeTokenOn" : "ExportWireframeTokenOff");
}

// The pointers are borrowed from Views and hold only as long as its items do. Views needs at least
// one item, since the first stands in when none is checked.
std::vector<const ExportViewItem*> ExportChoices::ChosenViews() const {
    std::vector<const ExportViewItem*> chosen;
    for (const auto& item : *Views)
        if (item->IsChecked()) chosen.push_back(item.get());
    if (chosen.empty()) chosen.push_back(Views->front().get());
    return chosen;
}

ExportName ExportChoices::NameParts(const std::string& baseName, const ExportViewItem& view, int size,
                                    const std::string& sourceFolder) const {
    ExportName name;
    // Only a truly empty pattern is replaced here; one of spaces alone is kept, and ErrorKey
    // rejects it.
    name.Pattern = Pattern.empty() ? Mesh3DExportSettings::DefaultExportPattern(PageMode()) : Pattern;
    name.Name = baseName;
    // Parts that do not apply stay empty, so a model export carries no view, size, style or
    // wireframe text.
    name.View = IsViewChoiceVisible() ? view.Label() : std::string();
    name.Size = IsPictureExport() ? std::to_string(size) : std::string();
    name.Style = StyleName();
    name.Wireframe = WireframeName();
    name.Format = FormatName();
    name.Folder = sourceFolder;
    name.Time = common::DateTime::Now();
    return name;
}

std::string ExportChoices::FileName(const ExportName& name) const {
    std::string resolved = name.Resolve();
    if (!resolved.empty()) return resolved;
    // A name of nothing would leave a hidden file of the bare extension.
    ExportName fallback = name;
    // Only the pattern changes; the other parts are kept for the second attempt, and "model" is
    // the last resort.
    fallback.Pattern = Mesh3DExportSettings::DefaultExportPattern(PageMode());
    resolved = fallback.Resolve();
    return resolved.empty() ? std::string("model") : resolved;
}

std::vector<std::string> ExportChoices::Names(const std::string& baseName, const std::string& sourceFolder) const {
    std::vector<int> sizes = Sizes();
    // Without a usable size the inner loop would yield no names at all.
    if (sizes.empty()) sizes.push_back(256);
    std::vector<std::string> names;
    // Views run outside and sizes inside: a picture export of two views at 64 and 128 gives the
    // first view at 64, then at 128, then the second view likewise.
    for (const ExportViewItem* view : ChosenViews())
        for (int size : sizes) names.push_back(FileName(NameParts(baseName, *view, size, sourceFolder)));
    return names;
}

// ---- validation ----

const char* ExportChoices::ErrorKey() const {
    // Returns the key of the first failing check, or null when none fails, so the order below
    // decides which message wins.
    const bool views = IsViewChoiceVisible();
    // Counted directly because ChosenViews puts in the first view when none is checked, which
    // would hide that case.
    const auto checked =
        std::count_if(Views->begin(), Views->end(), [](const auto& item) { return item->IsChecked(); });
    const std::size_t sizes = Sizes().size();
    if (IsBlank(Folder)) return "ExportErrorNoFolder";
    if (IsBlank(Pattern)) return "ExportErrorNoPattern";
    if (views && checked == 0) return "ExportErrorNoView";
    if (IsPictureExport() && sizes == 0) return "ExportErrorNoSize";
    // Several views need the token to get different names; with the pattern "part", front and top
    // would both resolve to "part". Case does not matter, so "{VIEW}" passes.
    if (views && checked > 1 && !ExportName::ContainsIgnoringCase(Pattern, "{view}")) return "ExportErrorViewToken";
    if (IsPictureExport() && sizes > 1 && !ExportName::ContainsIgnoringCase(Pattern, "{size}"))
        return "ExportErrorSizeToken";
    return nullptr;
}

}  // namespace tessaly::app
