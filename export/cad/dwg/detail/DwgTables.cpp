// The objects every drawing holds: tables, dictionaries, blocks, layouts and properties.
#include "export/cad/dwg/detail/DwgContentBuilder.h"

#include <algorithm>

#include "export/cad/dwg/detail/DwgBitWriter.h"

namespace tessaly::exporting::cad::detail {

// Writes a table's control object. The count covers only the ordinary entries; hard-owned ones
// follow uncounted, so the linetype control states 1 although three handles follow.
void DwgContentBuilder::Control(int type, std::uint64_t handle, const std::vector<std::uint64_t>& entries,
                                const std::vector<std::uint64_t>& hardOwned, bool dimstyle) {
    DwgStreams s = BeginObject(type, handle, 0);
    s.Data().BL(static_cast<std::int32_t>(entries.size()));
    if (dimstyle) s.Data().RC(0);
    for (const auto entry : entries) s.H(2, entry);
    for (const auto owned : hardOwned) s.H(3, owned);
    Finish(s, handle);
}

void DwgContentBuilder::Controls() {
    Control(TypeBlockControl, BlockControl, {}, {ModelSpace, PaperSpace});
    // Layer0 is listed even when the drawing has no layers, which is why Layers() writes a default
    // layer for that case.
    std::vector<std::uint64_t> layers{Layer0};
    layers.insert(layers.end(), extraLayers_.begin(), extraLayers_.end());
    Control(TypeLayerControl, LayerControl, layers, {});
    Control(TypeStyleControl, StyleControl, {StandardStyle}, {});
    Control(TypeLtypeControl, LtypeControl, {LtypeContinuous}, {LtypeByBlock, LtypeByLayer});
    Control(TypeViewControl, ViewControl, {}, {});
    Control(TypeUcsControl, UcsControl, {}, {});
    Control(TypeVportControl, VportControl, {ActiveVport}, {});
    Control(TypeAppidControl, AppidControl, {AcadAppid}, {});
    Control(TypeDimstyleControl, DimstyleControl, {StandardDimstyle}, {}, true);
    // Must agree with the header section, which refers to this control under the same version
    // test.
    if (!R2004Plus()) Control(TypeVxControl, VxControl, {}, {});
}

// A nonzero defaultEntry selects the dictionary class with a default and adds its handle at the
// end; zero gives a plain dictionary.
void DwgContentBuilder::Dictionary(std::uint64_t handle, std::uint64_t owner,
                                   const std::vector<std::pair<std::string, std::uint64_t>>& items,
                                   std::vector<std::uint64_t> reactors, std::uint64_t defaultEntry) {
    const int type = defaultEntry != 0 ? ClassDictionaryWithDefault : TypeDictionary;
    DwgStreams s = BeginObject(type, handle, owner, std::move(reactors));
    s.Data().BL(static_cast<std::int32_t>(items.size()));
    s.Data().BS(1);  // cloning: keep existing
    s.Data().RC(0);  // not hard owner
    // Names and handles are matched by position alone, so both loops must run over items in the
    // same order.
    for (const auto& item : items) s.T(item.first);
    for (const auto& item : items) s.H(2, item.second);
    if (defaultEntry != 0) s.H(5, defaultEntry);
    Finish(s, handle);
}

// Entities refer to layers by index. A negative or too large index falls back to Layer0, so an
// entity always gets a layer.
std::uint64_t DwgContentBuilder::LayerHandle(std::int32_t index) const {
    return index >= 0 && static_cast<std::size_t>(index) < layerHandles_.size()
               ? layerHandles_[static_cast<std::size_t>(index)]
               : static_cast<std::uint64_t>(Layer0);
}

void DwgContentBuilder::Layer(std::uint64_t handle, const CadLayer& layer) {
    DwgStreams s = BeginTableEntry(TypeLayer, handle, LayerControl, layer.Name);
    // The lineweight sits above the five low bits and the plot flag is one of them: 31 * 32 + 16 =
    // 1008.
    s.Data().BS((31 << 5) | 16);  // default lineweight, plotted
    CadColor color = layer.Color;
    // By block (0) and by layer (256) mean nothing on a layer itself, so such indices, like others
    // out of range, become 7. A true colour is left alone.
    if (color.Index <= 0 || color.Index >= 256) color.Index = 7;
    s.Cmc(color);
    s.H(5, NormalPlotStyle);
    if (R2007Plus()) s.H(5, 0);  // material
    s.H(5, LtypeContinuous);
    if (R2013Plus()) s.H(5, 0);
    Finish(s, handle);
}

// Relies on layerHandles_ running parallel to the drawing's layers, the same pairing LayerHandle
// uses for entities.
void DwgContentBuilder::Layers() {
    const auto& layers = d_.Layers();
    if (layers.empty()) Layer(Layer0, CadLayer{"0", CadColor::FromIndex(CadColor::Foreground)});
    for (std::size_t i = 0; i < layers.size(); ++i) Layer(layerHandles_[i], layers[i]);
}

void DwgContentBuilder::TextStyle() {
    DwgStreams s = BeginTableEntry(TypeStyle, StandardStyle, StyleControl, "Standard");
    auto& data = s.Data();
    data.B(false);  // shape file
    data.B(false);  // vertical
    data.BD(0);     // fixed height
    data.BD(1);     // width factor
    data.BD(0);     // oblique angle
    data.RC(0);     // generation
    data.BD(0.2);   // last height
    s.T("txt");
    s.T("");
    Finish(s, StandardStyle);
}

// Writes the three built-in linetypes, all without a dash pattern: zero length and zero dashes.
// The handles must match those listed by Controls().
void DwgContentBuilder::LineTypes() {
    const std::pair<std::uint64_t, const char*> types[] = {
        {LtypeByBlock, "ByBlock"}, {LtypeByLayer, "ByLayer"}, {LtypeContinuous, "Continuous"}};
    for (const auto& [handle, name] : types) {
        DwgStreams s = BeginTableEntry(TypeLtype, handle, LtypeControl, name);
        s.T(handle == LtypeContinuous ? "Solid line" : "");
        s.Data().BD(0);   // pattern length
        s.Data().RC(65);  // alignment 'A'
        s.Data().RC(0);   // dashes
        // The text area has a fixed size and takes its 256 bytes before R2007 even when no dash
        // uses it.
        if (!R2007Plus()) {
            for (int i = 0; i < 256; ++i) s.Data().RC(0);  // text area
        }
        Finish(s, handle);
    }
}

void DwgContentBuilder::Appid() {
    DwgStreams s = BeginTableEntry(TypeAppid, AcadAppid, AppidControl, "ACAD");
    s.Data().RC(0);
    Finish(s, AcadAppid);
}

// Writes the single active viewport. Only the height, aspect ratio and centre come from the
// drawing; without an active viewport, the defaults of CadViewport apply.
void DwgContentBuilder::Viewport() {
    DwgStreams s = BeginTableEntry(TypeVport, ActiveVport, VportControl, "*Active");
    auto& data = s.Data();
    CadViewport vp;
    if (const auto* active = d_.ActiveViewport()) vp = *active;
    const double grid = Inches() ? 0.5 : 10.0;
    data.BD(vp.ViewHeight);
    // The width is derived, not stored in the drawing: height 100 with aspect ratio 1.5 gives 150.
    data.BD(vp.ViewHeight * vp.AspectRatio);  // view width
    data.TwoRD(vp.Center.X, vp.Center.Y);
    data.ThreeBD(0, 0, 0);  // target
    data.ThreeBD(0, 0, 1);  // direction
    data.BD(0);             // twist
    data.BD(50);            // lens length
    data.BD(0);             // front clip
    data.BD(0);             // back clip
    data.Bits(0, 4);        // view mode
    data.RC(0);             // render mode
    if (R2007Plus()) {
        data.B(true);  // default lights
        data.RC(1);
        data.BD(0);  // brightness
        data.BD(0);  // contrast
        s.Cmc(CadColor::FromIndex(250));
    }
    data.TwoRD(0, 0);
    // The corners are fractions of the screen, so 0,0 to 1,1 fills it.
    data.TwoRD(1, 1);
    data.B(false);  // UCSFOLLOW
    data.BS(100);   // circle zoom
    data.B(true);   // fast zoom
    data.BB(3);     // UCSICON
    data.B(false);  // grid
    // Grid and snap share one spacing, 0.5 for inches and 10 otherwise; both are switched off but
    // still need a value.
    data.TwoRD(grid, grid);
    data.B(false);  // snap
    data.B(false);  // snap style
    data.BS(0);     // snap isometric pair
    data.BD(0);     // snap angle
    data.TwoRD(0, 0);
    data.TwoRD(grid, grid);
    data.B(false);  // UCS at origin
    data.B(true);   // UCS per viewport
    data.ThreeBD(0, 0, 0);
    data.ThreeBD(1, 0, 0);
    data.ThreeBD(0, 1, 0);
    data.BD(0);  // UCS elevation
    data.BS(0);  // orthographic view
    if (R2007Plus()) {
        data.BS(3);  // grid flags
        data.BS(5);  // major grid lines
        s.H(4, 0);   // background
        s.H(5, 0);   // visual style
        s.H(3, 0);   // sun
    }
    s.H(5, 0);  // named UCS
    s.H(5, 0);  // base UCS
    Finish(s, ActiveVport);
}

// Shared by the header section and the "Standard" dimension style, so a change in order or value
// reaches both and they cannot disagree. Both callers write the two lineweights themselves
// afterwards.
void DwgContentBuilder::DimensionValues(DwgStreams& s) {
    auto& data = s.Data();
    s.T("");                                                                                        // DIMPOST
    s.T("");                                                                                        // DIMAPOST
    for (const double value : {1.0, 0.18, 0.0625, 0.38, 0.18, 0.0, 0.0, 0.0, 0.0}) data.BD(value);  // DIMSCALE .. DIMTM
    // R2007 adds fields in the middle of the sequence, not just at its end, so these version tests
    // must stay where they are.
    if (R2007Plus()) {
        data.BD(1.0);                                   // DIMFXL
        data.BD(std::numbers::pi / 4);                  // DIMJOGANG
        data.BS(0);                                     // DIMTFILL
        s.Cmc(CadColor::FromIndex(CadColor::ByBlock));  // DIMTFILLCLR
    }
    for (const bool value : {false, false, true, true, false, false}) data.B(value);              // DIMTOL .. DIMSE2
    data.BS(0);                                                                                   // DIMTAD
    data.BS(0);                                                                                   // DIMZIN
    data.BS(0);                                                                                   // DIMAZIN
    if (R2007Plus()) data.BS(0);                                                                  // DIMARCSYM
    for (const double value : {0.18, 0.09, 0.0, 25.4, 1.0, 0.0, 1.0, 0.09, 0.0}) data.BD(value);  // DIMTXT .. DIMALTRND
    data.B(false);                                                                                // DIMALT
    data.BS(2);                                                                                   // DIMALTD
    data.B(false);                                                                                // DIMTOFL
    data.B(false);                                                                                // DIMSAH
    data.B(false);                                                                                // DIMTIX
    data.B(false);                                                                                // DIMSOXD
    for (int i = 0; i < 3; ++i) s.Cmc(CadColor::FromIndex(CadColor::ByBlock));  // DIMCLRD, DIMCLRE, DIMCLRT
    for (const int value : {0, 4, 4, 2, 2, 0, 0, 2, 46, 0, 0}) data.BS(value);  // DIMADEC .. DIMJUST
    data.B(false);                                                              // DIMSD1
    data.B(false);                                                              // DIMSD2
    for (const int value : {1, 0, 0, 0}) data.BS(value);                        // DIMTOLJ, DIMTZIN, DIMALTZ, DIMALTTZ
    data.B(false);                                                              // DIMUPT
    data.BS(3);                                                                 // DIMATFIT
    if (R2007Plus()) data.B(false);                                             // DIMFXLON
    if (R2007Plus()) {
        data.B(false);  // DIMTXTDIRECTION
        data.BD(100);   // DIMALTMZF
        s.T("");        // DIMALTMZS
        data.BD(100);   // DIMMZF
        s.T("");        // DIMMZS
    }
}

// Kept apart from DimensionValues because the callers place it differently. The header calls it
// before the lineweights, which matters up to R2004, where header handles lie among the data; in
// an object they have their own stream, and only their order among themselves counts.
void DwgContentBuilder::DimensionHandles(DwgStreams& s) {
    s.H(5, StandardStyle);                                      // DIMTXSTY
    // Four null handles stand for the arrow blocks; from R2007 on, three more follow for the
    // linetypes.
    for (int i = 0; i < (R2007Plus() ? 7 : 4); ++i) s.H(5, 0);  // arrow blocks, dimension linetypes
}

void DwgContentBuilder::DimStyle() {
    DwgStreams s = BeginTableEntry(TypeDimstyle, StandardDimstyle, DimstyleControl, "Standard");
    DimensionValues(s);
    s.Data().BS(-2);  // DIMLWD by block
    s.Data().BS(-2);  // DIMLWE by block
    // This flag belongs to the table entry only; the header has no counterpart, so it stays out of
    // DimensionValues.
    s.Data().B(false);
    DimensionHandles(s);
    Finish(s, StandardDimstyle);
}

// Writes the record that ties a block to its begin and end entities, its layout and its contents.
// The list in owned holds top-level entities only; the vertices and faces of a polyface belong to
// that polyface.
void DwgContentBuilder::BlockHeader(std::uint64_t handle, std::string_view name, std::uint64_t block,
                                    std::uint64_t endBlock, std::uint64_t layout,
                                    const std::vector<std::uint64_t>& owned) {
    DwgStreams s = BeginTableEntry(TypeBlockHeader, handle, BlockControl, name);
    auto& data = s.Data();
    data.B(false);  // anonymous
    data.B(false);  // attributes
    data.B(false);  // xref
    data.B(false);  // overlaid
    data.B(false);  // unloaded
    // Announces how many entity handles the loop below writes, so both must use the same list.
    if (R2004Plus()) data.BL(static_cast<std::int32_t>(owned.size()));
    data.ThreeBD(0, 0, 0);
    s.T("");     // xref path
    data.RC(0);  // insert counts end
    s.T("");     // description
    data.BL(0);  // preview size
    if (R2007Plus()) {
        data.BS(d_.Header.InsUnits);
        data.B(true);  // explodable
        data.RC(0);    // scalable
    }
    s.H(3, block);
    // Before R2004 only the ends of the entity chain are named, and the links written by
    // Entities() lead from one to the other. An empty block gives 0 twice.
    if (!R2004Plus()) {
        s.H(4, owned.empty() ? 0 : owned.front());
        s.H(4, owned.empty() ? 0 : owned.back());
    } else {
        for (const auto entity : owned) s.H(4, entity);
    }
    s.H(3, endBlock);
    s.H(5, layout);
    Finish(s, handle);
}

// Writes both spaces: model space receives all of the drawing's entities, paper space none. The
// order of entityHandles_ must be the one Entities() links by, or the first and last handles would
// not match the chain.
void DwgContentBuilder::Blocks() {
    BlockHeader(ModelSpace, "*Model_Space", ModelBlock, ModelEndBlock, ModelLayout, entityHandles_);
    BlockHeader(PaperSpace, "*Paper_Space", PaperBlock, PaperEndBlock, PaperLayout, {});
    const CadColor byLayer = CadColor::FromIndex(CadColor::ByLayer);
    struct SpaceBlock {
        std::uint64_t Record, Block, End;
        const char* Name;
    };
    for (const auto& [record, block, end, name] : {SpaceBlock{ModelSpace, ModelBlock, ModelEndBlock, "*Model_Space"},
                                                   SpaceBlock{PaperSpace, PaperBlock, PaperEndBlock, "*Paper_Space"}}) {
        // The begin and end entities name the block record as owner and have no neighbours; they
        // are reached through the record's own handles, not through its entity list.
        DwgStreams s = BeginEntity(TypeBlock, block, 0, record, Layer0, byLayer, 0, 0);
        s.T(name);
        Finish(s, block);
        DwgStreams e = BeginEntity(TypeEndBlock, end, 0, record, Layer0, byLayer, 0, 0);
        Finish(e, end);
    }
}

void DwgContentBuilder::MlineStyle() {
    DwgStreams s = BeginObject(TypeMlineStyle, StandardMlineStyle, MlineStyleDictionary, {MlineStyleDictionary});
    auto& data = s.Data();
    s.T("Standard");
    s.T("");
    data.BS(0);  // flags
    s.Cmc(CadColor::FromIndex(CadColor::ByLayer));
    data.BD(HalfPi);
    data.BD(HalfPi);
    // The number of lines in the style, which must equal the number of offsets in the loop below.
    data.RC(2);
    for (const double offset : {0.5, -0.5}) {
        data.BD(offset);
        s.Cmc(CadColor::FromIndex(CadColor::ByLayer));
        // R2018 names the linetype by handle where earlier versions use an index, so only one of
        // the two may be written.
        if (R2018()) {
            s.H(5, LtypeByLayer);
        } else {
            data.BS(32767);  // by layer
        }
    }
    Finish(s, StandardMlineStyle);
}

// Writes the plot settings followed by the layout's own fields. The model and paper tabs share
// everything but name, tab order, block record, plot type and extents.
void DwgContentBuilder::Layout(std::uint64_t handle, std::string_view name, int tabOrder, std::uint64_t blockRecord,
                               bool model) {
    DwgStreams s = BeginObject(ClassLayout, handle, LayoutDictionary, {LayoutDictionary});
    auto& data = s.Data();
    // The same limits as in HeaderSpaces; change both together so that header and layout agree.
    const double limX = Inches() ? 12.0 : 420.0;
    const double limY = Inches() ? 9.0 : 297.0;
    s.T("");                                 // page setup
    s.T("none_device");                      // printer
    data.BS(688);                            // plot flags
    for (int i = 0; i < 4; ++i) data.BD(0);  // margins
    // Paper size is in millimetres whatever the drawing's units, hence no Inches() test here.
    data.BD(297);                            // paper width
    data.BD(210);                            // paper height
    s.T("");                                 // paper size
    data.TwoBD(0, 0);                        // plot origin
    data.BS(1);                              // millimetres
    data.BS(0);                              // rotation
    data.BS(model ? 0 : 5);                  // plot type: display / layout
    data.TwoBD(0, 0);                        // window
    data.TwoBD(0, 0);
    if (!R2004Plus()) s.T("");  // plot view
    data.BD(1);                 // real-world units
    data.BD(1);                 // drawing units
    s.T("");                    // style sheet
    data.BS(0);                 // scale type
    data.BD(1);                 // scale factor
    data.TwoBD(0, 0);           // paper image origin
    if (R2004Plus()) {
        data.BS(0);    // shade plot mode
        data.BS(2);    // resolution level
        data.BS(300);  // custom dpi
    }
    s.T(name);
    data.BS(tabOrder);
    data.BS(1);  // layout flags
    data.ThreeBD(0, 0, 0);
    data.TwoRD(0, 0);
    data.TwoRD(limX, limY);
    data.ThreeBD(0, 0, 0);
    data.ThreeBD(1, 0, 0);
    data.ThreeBD(0, 1, 0);
    data.BD(0);  // elevation
    data.BS(0);  // orthographic type
    // Repeats the model extents the header stores, so extMin_ and extMax_ must be final before
    // either is written. Paper space is empty and gets zeros.
    if (model) {
        data.ThreeBD(extMin_.X, extMin_.Y, extMin_.Z);
        data.ThreeBD(extMax_.X, extMax_.Y, extMax_.Z);
    } else {
        data.ThreeBD(0, 0, 0);
        data.ThreeBD(0, 0, 0);
    }
    if (R2004Plus()) {
        // With a count of zero, no viewport handles follow in the handle stream.
        data.BL(0);  // viewports
        s.H(4, 0);   // plot view
    }
    if (R2007Plus()) s.H(4, 0);  // visual style
    s.H(4, blockRecord);
    s.H(4, 0);  // last active viewport
    s.H(5, 0);  // base UCS
    s.H(5, 0);  // named UCS
    Finish(s, handle);
}

void DwgContentBuilder::Properties() {
    // Summary information of an R2000 drawing: an XRECORD under "DWGPROPS".
    const auto& info = d_.SummaryInfo;
    // The groups are collected as bytes first because their total size has to be written ahead of
    // them.
    std::string items;
    // Group codes take two bytes, low byte first: 300 becomes 2C 01. No type is stored, since the
    // code itself implies how the value is laid out.
    auto code = [&](int group) {
        items.push_back(static_cast<char>(group & 0xFF));
        items.push_back(static_cast<char>(group >> 8));
    };
    auto text = [&](int group, std::string_view value) {
        code(group);
        std::string bytes = DwgCodePageText(value);
        // Cut after encoding, because the limit is on bytes and one escaped character takes seven.
        // The cap keeps the length within a positive 16-bit number.
        if (bytes.size() > 0x7FFF) bytes.resize(0x7FFF);
        items.push_back(static_cast<char>(bytes.size() & 0xFF));
        items.push_back(static_cast<char>(bytes.size() >> 8));
        items.push_back(static_cast<char>(30));  // code page index: 1252
        items += bytes;
    };
    auto real = [&](int group, double value) {
        code(group);
        // A fresh writer starts on a byte boundary, so the value comes out as whole bytes that can
        // be appended to the others.
        DwgBitWriter w;
        w.RD(value);
        items += w.ToString();
    };
    text(1, "DWGPROPS COOKIE");
    text(2, info.Title);
    text(3, info.Subject);
    text(4, info.Author);
    text(6, info.Comments);
    text(7, info.Keywords);
    text(8, info.LastSavedBy);
    text(9, info.RevisionNumber);
    const std::size_t custom = std::min<std::size_t>(info.CustomProperties.size(), 10);
    // All ten slots, groups 300 to 309, are always written, and properties past the tenth are
    // dropped. With three properties, 303 to 309 hold a bare "=" and group 90 below holds 3.
    for (std::size_t i = 0; i < 10; ++i) {
        const auto* property = i < custom ? &info.CustomProperties[i] : nullptr;
        text(300 + static_cast<int>(i), property ? property->Name + "=" + property->Value : std::string("="));
    }
    real(40, 0.0);
    // Stored here as one real each, whereas the header splits the same two values into a day and
    // milliseconds.
    real(41, created_);
    real(42, updated_);
    text(1, info.HyperlinkBase);
    code(90);
    DwgBitWriter count;
    count.RL(static_cast<std::uint32_t>(custom));
    items += count.ToString();

    DwgStreams s = BeginObject(TypeXRecord, PropertiesRecord, NamedObjects, {NamedObjects});
    s.Data().BL(static_cast<std::int32_t>(items.size()));
    s.Data().Raw(items);
    s.Data().BS(1);  // cloning
    Finish(s, PropertiesRecord);
}

}  // namespace tessaly::exporting::cad::detail
