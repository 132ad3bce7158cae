#pragma once
// An in-memory drawing: header variables, summary information, an optional preview, the layer
// and viewport tables, and the entities of model space. The back ends (CadWriter) add the
// fixed tables and objects every new drawing needs (line types, text style, block records,
// layouts, dictionaries) and assign handles; the document holds only what a caller sets.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/DateTime.h"
#include "export/cad/CadColor.h"
#include "export/cad/CadEntities.h"
#include "export/cad/CadVersion.h"

namespace tessaly::exporting::cad {

struct CadLayer {
    std::string Name;  // UTF-8
    CadColor Color;
};

// A viewport table entry; the drawing opens on the one named "*Active".
struct CadViewport {
    std::string Name = "*Active";
    CadPoint2 Center;
    double ViewHeight = 1;
    double AspectRatio = 1;  // view width / view height
};

struct CadHeader {
    CadVersion Version = CadVersion::AC1032;
    std::int16_t InsUnits = 4;  // $INSUNITS: 1 inches, 4 millimetres (from AC1015 on)
    // $EXTMIN and $EXTMAX; absent: the empty-drawing values (1e20 and -1e20 on every axis).
    std::optional<CadPoint3> ExtMin, ExtMax;
};

struct CadCustomProperty {
    std::string Name;
    std::string Value;
    friend bool operator==(const CadCustomProperty&, const CadCustomProperty&) = default;
};

// Document properties. Each back end stores what its version has a place for and drops the rest.
struct CadSummaryInfo {
    std::string Title, Subject, Author, Keywords, Comments;
    std::string LastSavedBy, RevisionNumber, HyperlinkBase;
    std::vector<CadCustomProperty> CustomProperties;  // names unique; order kept
    common::DateTime Created;                         // $TDCREATE; a new document takes the time it was made
    common::DateTime Modified;                        // $TDUPDATE
};

enum class CadPreviewType : std::uint8_t { Bmp = 2, Wmf = 3, Png = 6 };

// A picture stored with the drawing. A back end writes it only where its format and version
// have a place for that picture type (a DXF thumbnail is a BMP from AC1015 on; a PNG needs a
// DWG of AC1027 or later) and otherwise leaves it out.
struct CadPreview {
    CadPreviewType Type = CadPreviewType::Png;
    std::vector<std::uint8_t> Header;  // the preview's header entry; may be empty
    std::vector<std::uint8_t> Data;    // BMP without its file header (a DIB), WMF or PNG file
};

class CadDocument {
public:
    // A new drawing with layer "0" (colour 7) and the viewport "*Active".
    explicit CadDocument(CadVersion version = CadVersion::AC1032);

    CadHeader Header;
    CadSummaryInfo SummaryInfo;
    std::optional<CadPreview> Preview;
    std::vector<CadViewport> Viewports;

    const std::vector<CadLayer>& Layers() const noexcept { return layers_; }
    // Adds a layer and returns its index. A name already in the table (ignoring ASCII case)
    // returns that layer unchanged. ArgumentError ("name") for a blank name.
    std::int32_t AddLayer(std::string name, CadColor color);
    // Index of the layer of that name (ignoring ASCII case), or -1.
    std::int32_t FindLayer(std::string_view name) const noexcept;

    // Model-space entities in the order added.
    const std::vector<CadEntity>& Entities() const noexcept { return entities_; }
    // ArgumentError ("entity") for a layer index outside the table, a polyface mesh over its
    // limits or with a vertex number outside its vertices, or a hatch loop of fewer than three
    // points.
    void Add(CadEntity entity);

    // The entry named "*Active" (ignoring case), else the first entry, else null.
    CadViewport* ActiveViewport() noexcept;
    const CadViewport* ActiveViewport() const noexcept;

private:
    std::vector<CadLayer> layers_;
    std::vector<CadEntity> entities_;
};

}  // namespace tessaly::exporting::cad
