#pragma once
// The export page's choices as plain values, and the rules that follow from them: which option
// groups show, the sizes, the extension and format name, the file names and the first problem
// that stops an export. The page reads them from its controls; nothing here touches a control.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/Pages/ExportViewItem.h"
#include "export/run/ExportRequest.h"

namespace tessaly::app {

using exporting::ExportName;

// A picture format of the export page's list.
struct ExportPictureFormat {
    std::string Extension;
    std::string DisplayName;
};

// The formats the page offers, in the order of its lists.
struct ExportFormatLists {
    std::vector<ExportPictureFormat> Images;
    std::vector<exporting::ExportModelFormat> Models;
};

struct ExportChoices {
    // The page's lists; they outlive the choices read from it.
    const ExportFormatLists* Formats = nullptr;
    const std::vector<std::unique_ptr<ExportViewItem>>* Views = nullptr;
    // Indexes of the kind, picture format and model format lists (-1: none chosen).
    int Kind = 0;
    int ImageFormat = -1;
    int ModelFormat = -1;
    std::string Folder;
    std::string Pattern;
    std::string SizesText;
    bool Wireframe = false;
    bool Points = false;
    int VectorContentIndex = 0;
    int StyleIndex = 0;
    int CadContentIndex = 0;

    // ---- which options apply ----
    exporting::ExportPageMode PageMode() const;
    bool IsImageFormatVisible() const { return Kind <= 0; }
    bool IsModelFormatVisible() const { return Kind == static_cast<int>(exporting::ExportPageMode::Model); }
    bool IsVectorExport() const;
    bool IsPictureExport() const;
    bool IsCadExport() const;
    bool IsDxfExport() const { return Kind == static_cast<int>(exporting::ExportPageMode::Dxf); }
    // A picture kind, or a flat CAD drawing.
    bool IsViewChoiceVisible() const;
    bool DrawsPrimitives() const { return Wireframe || Points; }
    bool IsStyleChoiceEnabled() const { return IsViewChoiceVisible() && !DrawsPrimitives(); }
    bool IsStyleReplaced() const { return IsViewChoiceVisible() && DrawsPrimitives(); }
    bool IsOutlineExport() const { return IsStyleChoiceEnabled() && StyleIndex >= 1; }
    std::optional<render::MeshDrawingStyle> PictureStyle() const;
    exporting::ExportVectorContent VectorContent() const;
    bool IsVectorLimitVisible() const { return IsVectorExport() && VectorContentIndex <= 0; }

    // ---- naming ----
    // The pixel sizes of the sizes text: entries that are not whole numbers in 1..16384 dropped.
    std::vector<int> Sizes() const;
    std::string Extension() const;
    std::string FormatName() const;
    std::string StyleName() const;
    std::string WireframeName() const;
    // The checked views, or the first view when none is.
    std::vector<const ExportViewItem*> ChosenViews() const;
    ExportName NameParts(const std::string& baseName, const ExportViewItem& view, int size,
                         const std::string& sourceFolder) const;
    // A resolved name, or a usable one when it resolves to nothing: the default pattern's, else
    // "model".
    std::string FileName(const ExportName& name) const;
    // One file name per chosen view and size, views outside.
    std::vector<std::string> Names(const std::string& baseName, const std::string& sourceFolder) const;

    // The text key of the first problem that stops an export, or null.
    const char* ErrorKey() const;
};

}  // namespace tessaly::app
