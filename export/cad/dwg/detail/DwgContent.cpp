#include "export/cad/dwg/detail/DwgContent.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <variant>

#include "export/cad/dwg/detail/DwgChecksums.h"
#include "export/cad/dwg/detail/DwgStreams.h"
#include "platform/Exceptions.h"

namespace tessaly::exporting::cad::detail {

const std::uint8_t DwgHeaderSentinel[16] = {0xCF, 0x7B, 0x1F, 0x23, 0xFD, 0xDE, 0x38, 0xA9,
                                            0x5F, 0x7C, 0x68, 0xB8, 0x4E, 0x6D, 0x33, 0x5F};
const std::uint8_t DwgClassesSentinel[16] = {0x8D, 0xA1, 0xC4, 0xB8, 0xC4, 0xA9, 0xF8, 0xC5,
                                             0xC0, 0xDC, 0xF4, 0x5F, 0xE7, 0xCF, 0xB6, 0x8A};
const std::uint8_t DwgPreviewSentinel[16] = {0x1F, 0x25, 0x6D, 0x07, 0xD4, 0x36, 0x28, 0x28,
                                             0x9D, 0x57, 0xCA, 0x3F, 0x9D, 0x44, 0x10, 0x2B};

std::string DwgSentinel(const std::uint8_t (&start)[16], bool end) {
    std::string out(16, '\0');
    for (int i = 0; i < 16; ++i) out[static_cast<std::size_t>(i)] = static_cast<char>(end ? ~start[i] : start[i]);
    return out;
}

double DwgJulianDate(const common::DateTime& time) {
    // Julian date of 0001-01-01T00:00, the clock's zero.
    constexpr double JulianOfTickZero = 1721425.5;
    return JulianOfTickZero + static_cast<double>(time.Ticks()) / static_cast<double>(common::DateTime::TicksPerDay);
}

std::pair<std::int32_t, std::int32_t> DwgJulianParts(double julian) {
    if (!std::isfinite(julian) || julian < 0 || julian > 1e7) return {0, 0};
    const double day = std::floor(julian);
    auto ms = static_cast<std::int32_t>(std::llround((julian - day) * 86400000.0));
    auto whole = static_cast<std::int32_t>(day);
    if (ms >= 86400000) {
        ms -= 86400000;
        ++whole;
    }
    return {whole, ms};
}

namespace {

// Fixed handles of the objects every drawing holds.
enum Handle : std::uint64_t {
    BlockControl = 0x01, LayerControl = 0x02, StyleControl = 0x03, LtypeControl = 0x05, ViewControl = 0x06,
    UcsControl = 0x07, VportControl = 0x08, AppidControl = 0x09, DimstyleControl = 0x0A, VxControl = 0x0B,
    NamedObjects = 0x0C, GroupDictionary = 0x0D, PlotStyleDictionary = 0x0E, NormalPlotStyle = 0x0F,
    Layer0 = 0x10, StandardStyle = 0x11, AcadAppid = 0x12, LtypeByBlock = 0x14, LtypeByLayer = 0x15,
    LtypeContinuous = 0x16, MlineStyleDictionary = 0x17, StandardMlineStyle = 0x18, PlotSettingsDictionary = 0x19,
    LayoutDictionary = 0x1A, StandardDimstyle = 0x1D, ModelSpace = 0x1F, ModelBlock = 0x20, ModelEndBlock = 0x21,
    ModelLayout = 0x22, PaperSpace = 0x23, PaperBlock = 0x24, PaperEndBlock = 0x25, PaperLayout = 0x26,
    ActiveVport = 0x27, PropertiesRecord = 0x28, FirstFree = 0x30,
};

// Object types: fixed numbers, and the class numbers of the classes section.
enum Type : int {
    TypeBlock = 4, TypeEndBlock = 5, TypeSeqEnd = 6, TypePfaceVertex = 13, TypePfaceFace = 14, TypeLine = 19,
    TypePolyfaceMesh = 29, TypeDictionary = 42, TypeBlockControl = 48, TypeBlockHeader = 49, TypeLayerControl = 50,
    TypeLayer = 51, TypeStyleControl = 52, TypeStyle = 53, TypeLtypeControl = 56, TypeLtype = 57,
    TypeViewControl = 60, TypeUcsControl = 62, TypeVportControl = 64, TypeVport = 65, TypeAppidControl = 66,
    TypeAppid = 67, TypeDimstyleControl = 68, TypeDimstyle = 69, TypeVxControl = 70, TypeMlineStyle = 73,
    TypeHatch = 78, TypeXRecord = 79,
    ClassDictionaryWithDefault = 500, ClassPlaceHolder = 501, ClassLayout = 502,
};

constexpr double HalfPi = std::numbers::pi / 2;

class Builder {
public:
    explicit Builder(const CadDocument& document) : d_(document), v_(document.Header.Version) {}

    DwgContent Build();

private:
    bool R2004Plus() const { return AtLeast(v_, CadVersion::AC1018); }
    bool R2007Plus() const { return AtLeast(v_, CadVersion::AC1021); }
    bool R2013Plus() const { return AtLeast(v_, CadVersion::AC1027); }
    bool R2018() const { return AtLeast(v_, CadVersion::AC1032); }
    bool Inches() const { return d_.Header.InsUnits == 1; }

    // Record framing.
    DwgStreams Begin(int type, std::uint64_t handle);
    void Finish(DwgStreams& s, std::uint64_t handle);
    DwgStreams BeginObject(int type, std::uint64_t handle, std::uint64_t owner, std::vector<std::uint64_t> reactors = {});
    DwgStreams BeginEntity(int type, std::uint64_t handle, int mode, std::uint64_t owner, std::uint64_t layer,
                           const CadColor& color, std::uint64_t prev, std::uint64_t next);
    DwgStreams BeginTableEntry(int type, std::uint64_t handle, std::uint64_t control, std::string_view name);

    void Controls();
    void Control(int type, std::uint64_t handle, const std::vector<std::uint64_t>& entries,
                 const std::vector<std::uint64_t>& hardOwned, bool dimstyle = false);
    void Dictionary(std::uint64_t handle, std::uint64_t owner, const std::vector<std::pair<std::string, std::uint64_t>>& items,
                    std::vector<std::uint64_t> reactors = {}, std::uint64_t defaultEntry = 0);
    void Layers();
    void Layer(std::uint64_t handle, const CadLayer& layer);
    void TextStyle();
    void LineTypes();
    void Appid();
    void Viewport();
    void DimensionValues(DwgStreams& s);
    void DimensionHandles(DwgStreams& s);
    void DimStyle();
    void Blocks();
    void BlockHeader(std::uint64_t handle, std::string_view name, std::uint64_t block, std::uint64_t endBlock,
                     std::uint64_t layout, const std::vector<std::uint64_t>& owned);
    void MlineStyle();
    void Layout(std::uint64_t handle, std::string_view name, int tabOrder, std::uint64_t blockRecord, bool model);
    void Properties();
    void Entities();
    void Line(std::uint64_t handle, const CadLine& line, std::uint64_t prev, std::uint64_t next);
    void Hatch(std::uint64_t handle, const CadHatch& hatch, std::uint64_t prev, std::uint64_t next);
    void Polyface(std::uint64_t handle, const CadPolyfaceMesh& mesh, std::uint64_t prev, std::uint64_t next);
    std::string HeaderSection();
    std::string ClassesSection();
    std::string AuxHeader() const;
    // countSizeField: from R2007 on, the bit size counts its own 32 bits (header) or not (classes).
    std::string WrapSection(const std::uint8_t (&sentinel)[16], DwgStreams& s, bool countSizeField) const;

    std::uint64_t LayerHandle(std::int32_t index) const;

    const CadDocument& d_;
    CadVersion v_;
    double created_ = 0;
    double updated_ = 0;
    CadPoint3 extMin_{1e20, 1e20, 1e20};
    CadPoint3 extMax_{-1e20, -1e20, -1e20};
    std::vector<DwgObjectRecord> objects_;
    std::string records_ = std::string("\xCA\x0D\0\0", 4);
    std::vector<std::uint64_t> layerHandles_;  // per drawing layer
    std::vector<std::uint64_t> extraLayers_;   // layer table entries after "0"
    std::vector<std::uint64_t> entityHandles_;  // model space, in order
    std::uint64_t next_ = FirstFree;
    bool hasProperties_ = false;
};

DwgStreams Builder::Begin(int type, std::uint64_t handle) {
    DwgStreams s(v_, true);
    auto& data = s.Data();
    if (R2007Plus()) {
        data.BOT(type);
    } else {
        data.BS(type);
        data.RL(0);  // bits before the handle stream; set by Finish
    }
    data.H(0, handle);
    data.BS(0);  // no extended data
    return s;
}

void Builder::Finish(DwgStreams& s, std::uint64_t handle) {
    DwgBitWriter body = s.DataWithStrings();
    std::string prefix;
    if (R2007Plus()) {
        const std::size_t dataBits = body.BitCount();
        body.Append(s.Handles());
        body.PadToByte();
        AppendModularShort(prefix, static_cast<std::uint32_t>(body.Bytes().size()));
        AppendUnsignedModularChar(prefix, body.BitCount() - dataBits);
    } else {
        // The bit size follows the type's bitshort, whose code (first two bits) gives its length.
        const int code = body.Bytes()[0] >> 6;
        const std::size_t typeBits = code == 1 ? 10 : code == 0 ? 18 : 2;
        body.PatchRL(typeBits, static_cast<std::uint32_t>(body.BitCount()));
        body.Append(s.Handles());
        body.PadToByte();
        AppendModularShort(prefix, static_cast<std::uint32_t>(body.Bytes().size()));
    }
    const auto& data = body.Bytes();
    const std::string_view dataView(reinterpret_cast<const char*>(data.data()), data.size());
    const std::uint16_t crc = DwgCrc16(DwgCrc16(DwgCrcSeed, prefix), dataView);
    objects_.push_back({handle, records_.size()});
    records_ += prefix;
    records_ += dataView;
    records_.push_back(static_cast<char>(crc & 0xFF));
    records_.push_back(static_cast<char>(crc >> 8));
}

DwgStreams Builder::BeginObject(int type, std::uint64_t handle, std::uint64_t owner, std::vector<std::uint64_t> reactors) {
    DwgStreams s = Begin(type, handle);
    auto& data = s.Data();
    data.BL(static_cast<std::int32_t>(reactors.size()));
    if (R2004Plus()) data.B(true);  // no extension dictionary
    if (R2013Plus()) data.B(false);  // no binary data
    s.H(4, owner);
    for (const auto reactor : reactors) s.H(4, reactor);
    if (!R2004Plus()) s.H(3, 0);
    return s;
}

DwgStreams Builder::BeginEntity(int type, std::uint64_t handle, int mode, std::uint64_t owner, std::uint64_t layer,
                                const CadColor& color, std::uint64_t prev, std::uint64_t next) {
    DwgStreams s = Begin(type, handle);
    auto& data = s.Data();
    data.B(false);  // no graphic
    data.BB(static_cast<unsigned>(mode));
    data.BL(0);  // reactors
    if (R2004Plus()) data.B(true);  // no extension dictionary
    if (!R2004Plus()) data.B(false);  // links follow
    if (R2013Plus()) data.B(false);
    s.EntityColor(color);
    data.BD(1.0);  // linetype scale
    data.BB(0);    // linetype by layer
    data.BB(0);    // plot style by layer
    if (R2007Plus()) {
        data.BB(0);  // material by layer
        data.RC(0);  // shadows
    }
    if (R2007Plus()) {
        data.B(false);
        data.B(false);
        data.B(false);
    }
    data.BS(0);   // visible
    data.RC(29);  // lineweight by layer
    if (mode == 0) s.H(4, owner);
    if (!R2004Plus()) {
        s.H(3, 0);
        s.H(4, prev);
        s.H(4, next);
    }
    s.H(5, layer);
    return s;
}

DwgStreams Builder::BeginTableEntry(int type, std::uint64_t handle, std::uint64_t control, std::string_view name) {
    DwgStreams s = BeginObject(type, handle, control);
    s.T(name);
    if (R2007Plus()) {
        s.Data().BS(0);
    } else {
        s.Data().B(false);  // referenced
        s.Data().BS(0);     // xref index + 1
        s.Data().B(false);  // xref dependent
    }
    s.H(5, 0);  // xref block
    return s;
}

void Builder::Control(int type, std::uint64_t handle, const std::vector<std::uint64_t>& entries,
                      const std::vector<std::uint64_t>& hardOwned, bool dimstyle) {
    DwgStreams s = BeginObject(type, handle, 0);
    s.Data().BL(static_cast<std::int32_t>(entries.size()));
    if (dimstyle) s.Data().RC(0);
    for (const auto entry : entries) s.H(2, entry);
    for (const auto owned : hardOwned) s.H(3, owned);
    Finish(s, handle);
}

void Builder::Controls() {
    Control(TypeBlockControl, BlockControl, {}, {ModelSpace, PaperSpace});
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
    if (!R2004Plus()) Control(TypeVxControl, VxControl, {}, {});
}

void Builder::Dictionary(std::uint64_t handle, std::uint64_t owner,
                         const std::vector<std::pair<std::string, std::uint64_t>>& items,
                         std::vector<std::uint64_t> reactors, std::uint64_t defaultEntry) {
    const int type = defaultEntry != 0 ? ClassDictionaryWithDefault : TypeDictionary;
    DwgStreams s = BeginObject(type, handle, owner, std::move(reactors));
    s.Data().BL(static_cast<std::int32_t>(items.size()));
    s.Data().BS(1);  // cloning: keep existing
    s.Data().RC(0);  // not hard owner
    for (const auto& item : items) s.T(item.first);
    for (const auto& item : items) s.H(2, item.second);
    if (defaultEntry != 0) s.H(5, defaultEntry);
    Finish(s, handle);
}

std::uint64_t Builder::LayerHandle(std::int32_t index) const {
    return index >= 0 && static_cast<std::size_t>(index) < layerHandles_.size() ? layerHandles_[static_cast<std::size_t>(index)]
                                                                                : static_cast<std::uint64_t>(Layer0);
}

void Builder::Layer(std::uint64_t handle, const CadLayer& layer) {
    DwgStreams s = BeginTableEntry(TypeLayer, handle, LayerControl, layer.Name);
    s.Data().BS((31 << 5) | 16);  // default lineweight, plotted
    CadColor color = layer.Color;
    if (color.Index <= 0 || color.Index >= 256) color.Index = 7;
    s.Cmc(color);
    s.H(5, NormalPlotStyle);
    if (R2007Plus()) s.H(5, 0);  // material
    s.H(5, LtypeContinuous);
    if (R2013Plus()) s.H(5, 0);
    Finish(s, handle);
}

void Builder::Layers() {
    const auto& layers = d_.Layers();
    if (layers.empty()) Layer(Layer0, CadLayer{"0", CadColor::FromIndex(CadColor::Foreground)});
    for (std::size_t i = 0; i < layers.size(); ++i) Layer(layerHandles_[i], layers[i]);
}

void Builder::TextStyle() {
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

void Builder::LineTypes() {
    const std::pair<std::uint64_t, const char*> types[] = {
        {LtypeByBlock, "ByBlock"}, {LtypeByLayer, "ByLayer"}, {LtypeContinuous, "Continuous"}};
    for (const auto& [handle, name] : types) {
        DwgStreams s = BeginTableEntry(TypeLtype, handle, LtypeControl, name);
        s.T(handle == LtypeContinuous ? "Solid line" : "");
        s.Data().BD(0);   // pattern length
        s.Data().RC(65);  // alignment 'A'
        s.Data().RC(0);   // dashes
        if (!R2007Plus()) {
            for (int i = 0; i < 256; ++i) s.Data().RC(0);  // text area
        }
        Finish(s, handle);
    }
}

void Builder::Appid() {
    DwgStreams s = BeginTableEntry(TypeAppid, AcadAppid, AppidControl, "ACAD");
    s.Data().RC(0);
    Finish(s, AcadAppid);
}

void Builder::Viewport() {
    DwgStreams s = BeginTableEntry(TypeVport, ActiveVport, VportControl, "*Active");
    auto& data = s.Data();
    CadViewport vp;
    if (const auto* active = d_.ActiveViewport()) vp = *active;
    const double grid = Inches() ? 0.5 : 10.0;
    data.BD(vp.ViewHeight);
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
    data.TwoRD(1, 1);
    data.B(false);  // UCSFOLLOW
    data.BS(100);   // circle zoom
    data.B(true);   // fast zoom
    data.BB(3);     // UCSICON
    data.B(false);  // grid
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

void Builder::DimensionValues(DwgStreams& s) {
    auto& data = s.Data();
    s.T("");  // DIMPOST
    s.T("");  // DIMAPOST
    for (const double value : {1.0, 0.18, 0.0625, 0.38, 0.18, 0.0, 0.0, 0.0, 0.0}) data.BD(value);  // DIMSCALE .. DIMTM
    if (R2007Plus()) {
        data.BD(1.0);                          // DIMFXL
        data.BD(std::numbers::pi / 4);         // DIMJOGANG
        data.BS(0);                            // DIMTFILL
        s.Cmc(CadColor::FromIndex(CadColor::ByBlock));      // DIMTFILLCLR
    }
    for (const bool value : {false, false, true, true, false, false}) data.B(value);  // DIMTOL .. DIMSE2
    data.BS(0);  // DIMTAD
    data.BS(0);  // DIMZIN
    data.BS(0);  // DIMAZIN
    if (R2007Plus()) data.BS(0);  // DIMARCSYM
    for (const double value : {0.18, 0.09, 0.0, 25.4, 1.0, 0.0, 1.0, 0.09, 0.0}) data.BD(value);  // DIMTXT .. DIMALTRND
    data.B(false);  // DIMALT
    data.BS(2);     // DIMALTD
    data.B(false);  // DIMTOFL
    data.B(false);  // DIMSAH
    data.B(false);  // DIMTIX
    data.B(false);  // DIMSOXD
    for (int i = 0; i < 3; ++i) s.Cmc(CadColor::FromIndex(CadColor::ByBlock));  // DIMCLRD, DIMCLRE, DIMCLRT
    for (const int value : {0, 4, 4, 2, 2, 0, 0, 2, 46, 0, 0}) data.BS(value);  // DIMADEC .. DIMJUST
    data.B(false);  // DIMSD1
    data.B(false);  // DIMSD2
    for (const int value : {1, 0, 0, 0}) data.BS(value);  // DIMTOLJ, DIMTZIN, DIMALTZ, DIMALTTZ
    data.B(false);  // DIMUPT
    data.BS(3);     // DIMATFIT
    if (R2007Plus()) data.B(false);  // DIMFXLON
    if (R2007Plus()) {
        data.B(false);  // DIMTXTDIRECTION
        data.BD(100);   // DIMALTMZF
        s.T("");        // DIMALTMZS
        data.BD(100);   // DIMMZF
        s.T("");        // DIMMZS
    }
}

void Builder::DimensionHandles(DwgStreams& s) {
    s.H(5, StandardStyle);  // DIMTXSTY
    for (int i = 0; i < (R2007Plus() ? 7 : 4); ++i) s.H(5, 0);  // arrow blocks, dimension linetypes
}

void Builder::DimStyle() {
    DwgStreams s = BeginTableEntry(TypeDimstyle, StandardDimstyle, DimstyleControl, "Standard");
    DimensionValues(s);
    s.Data().BS(-2);  // DIMLWD by block
    s.Data().BS(-2);  // DIMLWE by block
    s.Data().B(false);
    DimensionHandles(s);
    Finish(s, StandardDimstyle);
}

void Builder::BlockHeader(std::uint64_t handle, std::string_view name, std::uint64_t block, std::uint64_t endBlock,
                          std::uint64_t layout, const std::vector<std::uint64_t>& owned) {
    DwgStreams s = BeginTableEntry(TypeBlockHeader, handle, BlockControl, name);
    auto& data = s.Data();
    data.B(false);  // anonymous
    data.B(false);  // attributes
    data.B(false);  // xref
    data.B(false);  // overlaid
    data.B(false);  // unloaded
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

void Builder::Blocks() {
    BlockHeader(ModelSpace, "*Model_Space", ModelBlock, ModelEndBlock, ModelLayout, entityHandles_);
    BlockHeader(PaperSpace, "*Paper_Space", PaperBlock, PaperEndBlock, PaperLayout, {});
    const CadColor byLayer = CadColor::FromIndex(CadColor::ByLayer);
    struct SpaceBlock {
        std::uint64_t Record, Block, End;
        const char* Name;
    };
    for (const auto& [record, block, end, name] : {SpaceBlock{ModelSpace, ModelBlock, ModelEndBlock, "*Model_Space"},
                                                   SpaceBlock{PaperSpace, PaperBlock, PaperEndBlock, "*Paper_Space"}}) {
        DwgStreams s = BeginEntity(TypeBlock, block, 0, record, Layer0, byLayer, 0, 0);
        s.T(name);
        Finish(s, block);
        DwgStreams e = BeginEntity(TypeEndBlock, end, 0, record, Layer0, byLayer, 0, 0);
        Finish(e, end);
    }
}

void Builder::MlineStyle() {
    DwgStreams s = BeginObject(TypeMlineStyle, StandardMlineStyle, MlineStyleDictionary, {MlineStyleDictionary});
    auto& data = s.Data();
    s.T("Standard");
    s.T("");
    data.BS(0);  // flags
    s.Cmc(CadColor::FromIndex(CadColor::ByLayer));
    data.BD(HalfPi);
    data.BD(HalfPi);
    data.RC(2);
    for (const double offset : {0.5, -0.5}) {
        data.BD(offset);
        s.Cmc(CadColor::FromIndex(CadColor::ByLayer));
        if (R2018()) {
            s.H(5, LtypeByLayer);
        } else {
            data.BS(32767);  // by layer
        }
    }
    Finish(s, StandardMlineStyle);
}

void Builder::Layout(std::uint64_t handle, std::string_view name, int tabOrder, std::uint64_t blockRecord, bool model) {
    DwgStreams s = BeginObject(ClassLayout, handle, LayoutDictionary, {LayoutDictionary});
    auto& data = s.Data();
    const double limX = Inches() ? 12.0 : 420.0;
    const double limY = Inches() ? 9.0 : 297.0;
    s.T("");             // page setup
    s.T("none_device");  // printer
    data.BS(688);        // plot flags
    for (int i = 0; i < 4; ++i) data.BD(0);  // margins
    data.BD(297);        // paper width
    data.BD(210);        // paper height
    s.T("");             // paper size
    data.TwoBD(0, 0);    // plot origin
    data.BS(1);          // millimetres
    data.BS(0);          // rotation
    data.BS(model ? 0 : 5);  // plot type: display / layout
    data.TwoBD(0, 0);    // window
    data.TwoBD(0, 0);
    if (!R2004Plus()) s.T("");  // plot view
    data.BD(1);          // real-world units
    data.BD(1);          // drawing units
    s.T("");             // style sheet
    data.BS(0);          // scale type
    data.BD(1);          // scale factor
    data.TwoBD(0, 0);    // paper image origin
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
    if (model) {
        data.ThreeBD(extMin_.X, extMin_.Y, extMin_.Z);
        data.ThreeBD(extMax_.X, extMax_.Y, extMax_.Z);
    } else {
        data.ThreeBD(0, 0, 0);
        data.ThreeBD(0, 0, 0);
    }
    if (R2004Plus()) {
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

void Builder::Properties() {
    // Summary information of an R2000 drawing: an XRECORD under "DWGPROPS".
    const auto& info = d_.SummaryInfo;
    std::string items;
    auto code = [&](int group) {
        items.push_back(static_cast<char>(group & 0xFF));
        items.push_back(static_cast<char>(group >> 8));
    };
    auto text = [&](int group, std::string_view value) {
        code(group);
        std::string bytes = DwgCodePageText(value);
        if (bytes.size() > 0x7FFF) bytes.resize(0x7FFF);
        items.push_back(static_cast<char>(bytes.size() & 0xFF));
        items.push_back(static_cast<char>(bytes.size() >> 8));
        items.push_back(static_cast<char>(30));  // code page index: 1252
        items += bytes;
    };
    auto real = [&](int group, double value) {
        code(group);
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
    for (std::size_t i = 0; i < 10; ++i) {
        const auto* property = i < custom ? &info.CustomProperties[i] : nullptr;
        text(300 + static_cast<int>(i), property ? property->Name + "=" + property->Value : std::string("="));
    }
    real(40, 0.0);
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

void Builder::Line(std::uint64_t handle, const CadLine& line, std::uint64_t prev, std::uint64_t next) {
    DwgStreams s = BeginEntity(TypeLine, handle, 2, 0, LayerHandle(line.Layer), line.Color, prev, next);
    auto& data = s.Data();
    const bool flat = line.Start.Z == 0.0 && line.End.Z == 0.0;
    data.B(flat);
    data.RD(line.Start.X);
    data.DD(line.End.X, line.Start.X);
    data.RD(line.Start.Y);
    data.DD(line.End.Y, line.Start.Y);
    if (!flat) {
        data.RD(line.Start.Z);
        data.DD(line.End.Z, line.Start.Z);
    }
    data.BT(0);
    data.BE(0, 0, 1);
    Finish(s, handle);
}

void Builder::Hatch(std::uint64_t handle, const CadHatch& hatch, std::uint64_t prev, std::uint64_t next) {
    DwgStreams s = BeginEntity(TypeHatch, handle, 2, 0, LayerHandle(hatch.Layer), hatch.Color, prev, next);
    auto& data = s.Data();
    if (R2004Plus()) {
        data.BL(0);  // not a gradient
        data.BL(0);
        data.BD(0);
        data.BD(0);
        data.BL(0);
        data.BD(0);
        data.BL(0);  // gradient colours
        s.T("");
    }
    data.BD(hatch.Elevation);
    data.ThreeBD(0, 0, 1);
    s.T("SOLID");
    data.B(true);   // solid fill
    data.B(false);  // not associative
    data.BL(static_cast<std::int32_t>(hatch.Loops.size()));
    for (const auto& loop : hatch.Loops) {
        data.BL(2);  // polyline path
        data.B(false);  // no bulges
        data.B(true);   // closed
        data.BL(static_cast<std::int32_t>(loop.size()));
        for (const auto& point : loop) data.TwoRD(point.X, point.Y);
        data.BL(0);  // boundary objects
    }
    data.BS(0);  // odd parity
    data.BS(1);  // predefined pattern
    data.BL(static_cast<std::int32_t>(hatch.Seeds.size()));
    for (const auto& seed : hatch.Seeds) data.TwoRD(seed.X, seed.Y);
    Finish(s, handle);
}

void Builder::Polyface(std::uint64_t handle, const CadPolyfaceMesh& mesh, std::uint64_t prev, std::uint64_t next) {
    const std::uint64_t layer = LayerHandle(mesh.Layer);
    const std::size_t owned = mesh.Vertices.size() + mesh.Faces.size();
    const std::uint64_t first = handle + 1;
    const std::uint64_t seqend = first + owned;
    DwgStreams s = BeginEntity(TypePolyfaceMesh, handle, 2, 0, layer, mesh.Color, prev, next);
    s.Data().BS(static_cast<std::int32_t>(mesh.Vertices.size()));
    s.Data().BS(static_cast<std::int32_t>(mesh.Faces.size()));
    if (R2004Plus()) {
        s.Data().BL(static_cast<std::int32_t>(owned));
        for (std::size_t i = 0; i < owned; ++i) s.H(4, first + i);
    } else {
        s.H(4, owned == 0 ? 0 : first);
        s.H(4, owned == 0 ? 0 : first + owned - 1);
    }
    s.H(3, seqend);
    Finish(s, handle);

    for (std::size_t i = 0; i < owned; ++i) {
        const std::uint64_t h = first + i;
        const std::uint64_t before = i == 0 ? 0 : h - 1;
        const std::uint64_t after = i + 1 == owned ? 0 : h + 1;
        if (i < mesh.Vertices.size()) {
            DwgStreams vs = BeginEntity(TypePfaceVertex, h, 0, handle, layer, mesh.Color, before, after);
            vs.Data().RC(192);
            const auto& p = mesh.Vertices[i];
            vs.Data().ThreeBD(p.X, p.Y, p.Z);
            Finish(vs, h);
        } else {
            DwgStreams fs = BeginEntity(TypePfaceFace, h, 0, handle, layer, mesh.Color, before, after);
            const auto& face = mesh.Faces[i - mesh.Vertices.size()];
            for (const std::int16_t index : {face.A, face.B, face.C, face.D}) fs.Data().BS(index);
            Finish(fs, h);
        }
    }
    DwgStreams es = BeginEntity(TypeSeqEnd, seqend, 0, handle, layer, mesh.Color, 0, 0);
    Finish(es, seqend);
}

void Builder::Entities() {
    const auto& entities = d_.Entities();
    for (std::size_t i = 0; i < entities.size(); ++i) {
        const std::uint64_t handle = entityHandles_[i];
        const std::uint64_t prev = i == 0 ? 0 : entityHandles_[i - 1];
        const std::uint64_t next = i + 1 == entities.size() ? 0 : entityHandles_[i + 1];
        std::visit(
            [&](const auto& entity) {
                using T = std::decay_t<decltype(entity)>;
                if constexpr (std::is_same_v<T, CadLine>) {
                    Line(handle, entity, prev, next);
                } else if constexpr (std::is_same_v<T, CadHatch>) {
                    Hatch(handle, entity, prev, next);
                } else {
                    Polyface(handle, entity, prev, next);
                }
            },
            entities[i]);
    }
}

std::string Builder::WrapSection(const std::uint8_t (&sentinel)[16], DwgStreams& s, bool countSizeField) const {
    DwgBitWriter body;
    if (R2007Plus()) {
        // The bit size marks the end of the string stream.
        DwgBitWriter dataPart = s.DataWithStrings();
        const std::size_t counted = countSizeField ? 32 : 0;
        body.RL(static_cast<std::uint32_t>(counted + dataPart.BitCount()));
        body.Append(dataPart);
        body.Append(s.Handles());
    } else {
        body = s.DataWithStrings();
    }
    body.PadToByte();
    DwgBitWriter sizes;
    sizes.RL(static_cast<std::uint32_t>(body.Bytes().size()));
    if (R2018()) sizes.RL(0);
    const std::string covered = sizes.ToString() + body.ToString();
    const std::uint16_t crc = DwgCrc16(DwgCrcSeed, covered);
    std::string out = DwgSentinel(sentinel, false) + covered;
    out.push_back(static_cast<char>(crc & 0xFF));
    out.push_back(static_cast<char>(crc >> 8));
    out += DwgSentinel(sentinel, true);
    return out;
}

std::string Builder::HeaderSection() {
    DwgStreams s(v_, R2007Plus());
    auto& data = s.Data();
    const auto [createdDay, createdMs] = DwgJulianParts(created_);
    const auto [updatedDay, updatedMs] = DwgJulianParts(updated_);
    const auto point3 = [&](const CadPoint3& p) { data.ThreeBD(p.X, p.Y, p.Z); };
    const double limX = Inches() ? 12.0 : 420.0;
    const double limY = Inches() ? 9.0 : 297.0;

    if (R2013Plus()) data.BLL(0);  // REQUIREDVERSIONS
    data.BD(412148564080.0);
    data.BD(1.0);
    data.BD(1.0);
    data.BD(1.0);
    s.T("m");
    s.T("");
    s.T("");
    s.T("");
    data.BL(24);
    data.BL(0);
    if (!R2004Plus()) s.H(5, 0);  // current viewport entity header: R2000 only
    // DIMASO .. PELLIPSE
    data.B(true);   // DIMASO
    data.B(false);  // DIMSHO
    data.B(false);  // PLINEGEN
    data.B(false);  // ORTHOMODE
    data.B(true);   // REGENMODE
    data.B(true);   // FILLMODE
    data.B(false);  // QTEXTMODE
    data.B(true);   // PSLTSCALE
    data.B(false);  // LIMCHECK
    if (R2004Plus()) data.B(false);
    data.B(true);   // USRTIMER
    data.B(false);  // SKPOLY
    data.B(false);  // ANGDIR
    data.B(false);  // SPLFRAME
    data.B(true);   // MIRRTEXT
    data.B(true);   // WORLDVIEW
    data.B(true);   // TILEMODE
    data.B(false);  // PLIMCHECK
    data.B(true);   // VISRETAIN
    data.B(false);  // DISPSILH
    data.B(false);  // PELLIPSE
    for (const int value : {1, 3020, 2, 4, 0, 0, 1, 0}) data.BS(value);  // PROXYGRAPHICS .. PDMODE
    if (R2004Plus()) {
        data.BL(0);
        data.BL(0);
        data.BL(0);
    }
    for (int i = 0; i < 5; ++i) data.BS(0);  // USERI1..5
    for (const int value : {8, 6, 6, 6, 6, 6, 6, 3, 70, 0, 64, 4, 0, 50}) data.BS(value);  // SPLINESEGS .. TEXTQLTY
    for (const double value : {1.0, 0.2, 0.05, 0.1, 0.0, 0.0, 0.0, 0.0, 0.0}) data.BD(value);  // LTSCALE .. PLINEWID
    for (int i = 0; i < 5; ++i) data.BD(0);  // USERR1..5
    for (int i = 0; i < 4; ++i) data.BD(0);  // CHAMFERA..D
    data.BD(0.5);  // FACETRES
    data.BD(1.0);  // CMLSCALE
    data.BD(1.0);  // CELTSCALE
    if (!R2007Plus()) s.T("acad");  // MENUNAME
    data.BL(createdDay);
    data.BL(createdMs);
    data.BL(updatedDay);
    data.BL(updatedMs);
    if (R2004Plus()) {
        data.BL(0);
        data.BL(0);
        data.BL(0);
    }
    data.BL(0);  // TDINDWG
    data.BL(0);
    data.BL(0);  // TDUSRTIMER
    data.BL(0);
    s.Cmc(CadColor::FromIndex(CadColor::ByLayer));  // CECOLOR
    data.H(0, next_);  // HANDSEED, in the data stream in every version
    s.H(5, Layer0);           // CLAYER
    s.H(5, StandardStyle);    // TEXTSTYLE
    s.H(5, LtypeByLayer);     // CELTYPE
    if (R2007Plus()) s.H(5, 0);  // CMATERIAL
    s.H(5, StandardDimstyle);    // DIMSTYLE
    s.H(5, StandardMlineStyle);  // CMLSTYLE
    data.BD(0);  // PSVPSCALE
    // Paper space, then model space.
    for (const bool model : {false, true}) {
        data.ThreeBD(0, 0, 0);  // insertion base
        if (model) {
            point3(extMin_);
            point3(extMax_);
        } else {
            data.ThreeBD(0, 0, 0);
            data.ThreeBD(0, 0, 0);
        }
        data.TwoRD(0, 0);
        data.TwoRD(limX, limY);
        data.BD(0);  // elevation
        data.ThreeBD(0, 0, 0);
        data.ThreeBD(1, 0, 0);
        data.ThreeBD(0, 1, 0);
        s.H(5, 0);   // UCS name
        s.H(5, 0);   // orthographic reference
        data.BS(0);  // orthographic view
        s.H(5, 0);   // base UCS
        for (int i = 0; i < 6; ++i) data.ThreeBD(0, 0, 0);
    }
    DimensionValues(s);
    DimensionHandles(s);
    data.BS(-2);  // DIMLWD
    data.BS(-2);  // DIMLWE
    for (const auto control : {BlockControl, LayerControl, StyleControl, LtypeControl, ViewControl, UcsControl,
                               VportControl, AppidControl, DimstyleControl}) {
        s.H(3, control);
    }
    if (!R2004Plus()) s.H(3, VxControl);
    s.H(5, GroupDictionary);
    s.H(5, MlineStyleDictionary);
    s.H(5, NamedObjects);
    data.BS(1);   // TSTACKALIGN
    data.BS(70);  // TSTACKSIZE
    s.T("");      // HYPERLINKBASE
    s.T("");      // STYLESHEET
    s.H(5, LayoutDictionary);
    s.H(5, PlotSettingsDictionary);
    s.H(5, PlotStyleDictionary);
    if (R2004Plus()) {
        s.H(5, 0);  // materials
        s.H(5, 0);  // colours
    }
    if (R2007Plus()) s.H(5, 0);  // visual styles
    if (R2013Plus()) s.H(5, 0);
    data.BL(0x2A1D);  // CELWEIGHT by layer, lineweight display, end caps and joins
    data.BS(d_.Header.InsUnits);
    data.BS(0);  // CEPSNTYPE by layer
    s.T("{00000000-0000-0000-0000-000000000000}");  // FINGERPRINTGUID
    s.T("{00000000-0000-0000-0000-000000000000}");  // VERSIONGUID
    if (R2004Plus()) {
        data.RC(127);  // SORTENTS
        data.RC(0);    // INDEXCTL
        data.RC(1);    // HIDETEXT
        data.RC(1);    // XCLIPFRAME
        data.RC(2);    // DIMASSOC
        data.RC(0);    // HALOGAP
        data.BS(257);  // OBSCOLOR
        data.BS(257);  // INTERSECTIONCOLOR
        data.RC(0);    // OBSLTYPE
        data.RC(0);    // INTERSECTIONDISPLAY
        s.T("");       // PROJECTNAME
    }
    s.H(5, PaperSpace);
    s.H(5, ModelSpace);
    s.H(5, LtypeByLayer);
    s.H(5, LtypeByBlock);
    s.H(5, LtypeContinuous);
    if (R2007Plus()) {
        data.B(false);  // CAMERADISPLAY
        data.BL(0);
        data.BL(0);
        data.BD(0);
        data.BD(2);     // STEPSPERSEC
        data.BD(6);     // STEPSIZE
        data.BD(2);     // 3DDWFPREC
        data.BD(50);    // LENSLENGTH
        data.BD(0);     // CAMERAHEIGHT
        data.RC(1);     // SOLIDHIST
        data.RC(1);     // SHOWHIST
        data.BD(0.25);  // PSOLWIDTH
        data.BD(4);     // PSOLHEIGHT
        data.BD(HalfPi);  // LOFTANG1
        data.BD(HalfPi);  // LOFTANG2
        data.BD(0);     // LOFTMAG1
        data.BD(0);     // LOFTMAG2
        data.BS(7);     // LOFTPARAM
        data.RC(1);     // LOFTNORMALS
        data.BD(37.795);    // LATITUDE
        data.BD(-122.394);  // LONGITUDE
        data.BD(0);         // NORTHDIRECTION
        data.BL(-8000);     // TIMEZONE
        data.RC(1);     // LIGHTGLYPHDISPLAY
        data.RC(1);     // TILEMODELIGHTSYNCH
        data.RC(2);     // DWFFRAME
        data.RC(2);     // DGNFRAME
        data.B(true);   // REALWORLDSCALE
        s.Cmc(CadColor::FromIndex(1));  // INTERFERECOLOR
        s.H(5, 0);  // INTERFEREOBJVS
        s.H(5, 0);  // INTERFEREVPVS
        s.H(5, 0);  // DRAGVS
        data.RC(0);  // CSHADOW
        data.BD(0);  // SHADOWPLANELOCATION
    }
    for (int i = 0; i < 4; ++i) data.BS(0);
    if (R2004Plus()) {
        data.BL(0);
        data.BL(0);
        data.B(false);
    }
    return WrapSection(DwgHeaderSentinel, s, true);
}

std::string Builder::ClassesSection() {
    struct ClassEntry {
        int Number;
        const char* Dxf;
        const char* Cpp;
    };
    const ClassEntry classes[] = {{ClassDictionaryWithDefault, "ACDBDICTIONARYWDFLT", "AcDbDictionaryWithDefault"},
                                  {ClassPlaceHolder, "ACDBPLACEHOLDER", "AcDbPlaceHolder"},
                                  {ClassLayout, "LAYOUT", "AcDbLayout"}};
    DwgStreams s(v_, true);
    auto& data = s.Data();
    if (R2004Plus()) {
        data.BS(ClassLayout);  // highest class number
        data.RC(0);
        data.RC(0);
        data.B(true);
    }
    for (const auto& entry : classes) {
        data.BS(entry.Number);
        data.BS(0);  // proxy flags
        s.T("ObjectDBX Classes");
        s.T(entry.Cpp);
        s.T(entry.Dxf);
        data.B(false);     // not a zombie
        data.BS(0x1F3);    // an object, not an entity
        if (R2004Plus()) {
            const int count = entry.Number == ClassLayout ? 2 : 1;
            data.BL(count);
            data.BL(0);
            data.BL(0);
            data.BL(0);
            data.BL(0);
        }
    }
    std::string out = WrapSection(DwgClassesSentinel, s, false);
    if (R2004Plus()) out.append(8, '\0');
    return out;
}

std::string Builder::AuxHeader() const {
    const auto [createdDay, createdMs] = DwgJulianParts(created_);
    const auto [updatedDay, updatedMs] = DwgJulianParts(updated_);
    const std::uint16_t release = v_ == CadVersion::AC1015   ? 23
                                  : v_ == CadVersion::AC1018 ? 25
                                  : v_ == CadVersion::AC1024 ? 29
                                  : v_ == CadVersion::AC1027 ? 31
                                                             : 33;
    DwgBitWriter w;
    w.RC(0xFF);
    w.RC(0x77);
    w.RC(0x01);
    w.RS(release);
    w.RS(0);
    w.RL(1);  // saves
    w.RL(0xFFFFFFFFu);
    w.RS(1);
    w.RS(1);
    w.RL(0);
    w.RS(release);
    w.RS(0);
    w.RS(release);
    w.RS(0);
    for (const int value : {5, 0x893, 5, 0x893, 0, 1}) w.RS(static_cast<std::uint16_t>(value));
    for (int i = 0; i < 5; ++i) w.RL(0);
    w.RL(static_cast<std::uint32_t>(createdDay));
    w.RL(static_cast<std::uint32_t>(createdMs));
    w.RL(static_cast<std::uint32_t>(updatedDay));
    w.RL(static_cast<std::uint32_t>(updatedMs));
    w.RLL(next_);
    w.RS(0);
    w.RS(1);
    for (int i = 0; i < 3; ++i) w.RL(0);
    w.RL(1);
    for (int i = 0; i < 4; ++i) w.RL(0);
    return w.ToString();
}

DwgContent Builder::Build() {
    // Handles: layers, then model-space entities, each polyface followed by its vertices,
    // faces and end marker.
    created_ = DwgJulianDate(d_.SummaryInfo.Created);
    updated_ = DwgJulianDate(d_.SummaryInfo.Modified);
    if (d_.Header.ExtMin) extMin_ = *d_.Header.ExtMin;
    if (d_.Header.ExtMax) extMax_ = *d_.Header.ExtMax;
    // Layer "0" is the table's first entry.
    const auto& layers = d_.Layers();
    layerHandles_.resize(layers.size());
    for (std::size_t i = 0; i < layers.size(); ++i) {
        if (i == 0) {
            layerHandles_[i] = Layer0;
        } else {
            layerHandles_[i] = next_++;
            extraLayers_.push_back(layerHandles_[i]);
        }
    }
    // Records grow in one buffer; a generous estimate of their size spares its regrowth.
    std::size_t estimate = 0x4000;
    for (const auto& entity : d_.Entities()) {
        entityHandles_.push_back(next_++);
        estimate += 96;
        if (const auto* mesh = std::get_if<CadPolyfaceMesh>(&entity)) {
            if (mesh->Vertices.size() > 32767 || mesh->Faces.size() > 32767) {
                throw ArgumentOutOfRangeError("A polyface mesh holds at most 32767 vertices and 32767 faces.", "drawing");
            }
            next_ += mesh->Vertices.size() + mesh->Faces.size() + 1;
            estimate += 56 * (mesh->Vertices.size() + mesh->Faces.size() + 1);
        } else if (const auto* hatch = std::get_if<CadHatch>(&entity)) {
            for (const auto& loop : hatch->Loops) estimate += 8 + 16 * loop.size();
        }
    }
    records_.reserve(estimate + 128 * layerHandles_.size());
    hasProperties_ = !R2004Plus();

    Controls();
    std::vector<std::pair<std::string, std::uint64_t>> named = {
        {"ACAD_GROUP", GroupDictionary},           {"ACAD_LAYOUT", LayoutDictionary},
        {"ACAD_MLINESTYLE", MlineStyleDictionary}, {"ACAD_PLOTSETTINGS", PlotSettingsDictionary},
        {"ACAD_PLOTSTYLENAME", PlotStyleDictionary}};
    if (hasProperties_) named.emplace_back("DWGPROPS", PropertiesRecord);
    Dictionary(NamedObjects, 0, named);
    Dictionary(GroupDictionary, NamedObjects, {}, {NamedObjects});
    Dictionary(PlotStyleDictionary, NamedObjects, {{"Normal", NormalPlotStyle}}, {NamedObjects}, NormalPlotStyle);
    {
        DwgStreams s = BeginObject(ClassPlaceHolder, NormalPlotStyle, PlotStyleDictionary, {PlotStyleDictionary});
        Finish(s, NormalPlotStyle);
    }
    Layers();
    TextStyle();
    Appid();
    LineTypes();
    Dictionary(MlineStyleDictionary, NamedObjects, {{"Standard", StandardMlineStyle}}, {NamedObjects});
    MlineStyle();
    Dictionary(PlotSettingsDictionary, NamedObjects, {}, {NamedObjects});
    Dictionary(LayoutDictionary, NamedObjects, {{"Layout1", PaperLayout}, {"Model", ModelLayout}}, {NamedObjects});
    DimStyle();
    Blocks();
    Layout(ModelLayout, "Model", 0, ModelSpace, true);
    Layout(PaperLayout, "Layout1", 1, PaperSpace, false);
    Viewport();
    if (hasProperties_) Properties();
    Entities();

    std::sort(objects_.begin(), objects_.end(), [](const auto& a, const auto& b) { return a.Handle < b.Handle; });
    DwgContent content;
    content.HeaderSection = HeaderSection();
    content.ClassesSection = ClassesSection();
    content.Objects = std::move(objects_);
    content.Records = std::move(records_);
    content.HandSeed = next_;
    content.AuxHeader = AuxHeader();
    DwgBitWriter templ;
    templ.RS(0);
    templ.RS(Inches() ? 0 : 1);
    content.Template = templ.ToString();
    return content;
}

}  // namespace

DwgContent BuildDwgContent(const CadDocument& document) { return Builder(document).Build(); }

}  // namespace tessaly::exporting::cad::detail
