/*
 * Holds the state of one build: the document and its version, the handles given to layers and
 * entities, and the growing record buffer with its index. Fixed handles and type numbers are
 * written into the file as they stand, and the version tests choose between the field layouts.
 * Build sets up the state and drives the other methods, which append finished records or return a
 * section as a string. Objects are put together in a DwgStreams of their own and reach the shared
 * buffer only through Finish.
 */
#pragma once
// Builds the byte blocks of a DWG drawing. The work is spread over several files: record
// framing and the order of the objects (DwgContent.cpp), the tables, dictionaries and layouts
// every drawing holds (DwgTables.cpp), the drawing's entities (DwgEntities.cpp) and the
// header, classes and auxiliary header sections (DwgSections.cpp).
#include <cstdint>
#include <numbers>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "export/cad/CadDocument.h"
#include "export/cad/dwg/detail/DwgContent.h"
#include "export/cad/dwg/detail/DwgStreams.h"

namespace tessaly::exporting::cad::detail {

// Good for one build. Build moves the index and the records out, and AssignHandles appends to its
// lists without clearing them, so a second drawing needs a new builder.
class DwgContentBuilder {
public:
    explicit DwgContentBuilder(const CadDocument& document) : d_(document), v_(document.Header.Version) {}

    DwgContent Build();

private:
    // Fixed handles of the objects every drawing holds.
    enum Handle : std::uint64_t {
        // Each value must be unique and below FirstFree, because records refer to each other by
        // these numbers, often before the target is written.
        BlockControl = 0x01,
        LayerControl = 0x02,
        StyleControl = 0x03,
        LtypeControl = 0x05,
        ViewControl = 0x06,
        UcsControl = 0x07,
        VportControl = 0x08,
        AppidControl = 0x09,
        DimstyleControl = 0x0A,
        VxControl = 0x0B,
        NamedObjects = 0x0C,
        GroupDictionary = 0x0D,
        PlotStyleDictionary = 0x0E,
        NormalPlotStyle = 0x0F,
        Layer0 = 0x10,
        StandardStyle = 0x11,
        AcadAppid = 0x12,
        LtypeByBlock = 0x14,
        LtypeByLayer = 0x15,
        LtypeContinuous = 0x16,
        MlineStyleDictionary = 0x17,
        StandardMlineStyle = 0x18,
        PlotSettingsDictionary = 0x19,
        LayoutDictionary = 0x1A,
        StandardDimstyle = 0x1D,
        ModelSpace = 0x1F,
        ModelBlock = 0x20,
        ModelEndBlock = 0x21,
        ModelLayout = 0x22,
        PaperSpace = 0x23,
        PaperBlock = 0x24,
        PaperEndBlock = 0x25,
        PaperLayout = 0x26,
        ActiveVport = 0x27,
        // Used only before AC1018, where the properties are kept as an object of the drawing.
        PropertiesRecord = 0x28,
        // Numbering of further layers and of entities starts here. The values 0x29 to 0x2F are
        // still open for fixed objects.
        FirstFree = 0x30,
    };

    // Object types: fixed numbers, and the class numbers of the classes section.
    enum Type : int {
        TypeBlock = 4,
        TypeEndBlock = 5,
        TypeSeqEnd = 6,
        TypePfaceVertex = 13,
        TypePfaceFace = 14,
        TypeLine = 19,
        TypePolyfaceMesh = 29,
        TypeDictionary = 42,
        TypeBlockControl = 48,
        TypeBlockHeader = 49,
        TypeLayerControl = 50,
        TypeLayer = 51,
        TypeStyleControl = 52,
        TypeStyle = 53,
        TypeLtypeControl = 56,
        TypeLtype = 57,
        TypeViewControl = 60,
        TypeUcsControl = 62,
        TypeVportControl = 64,
        TypeVport = 65,
        TypeAppidControl = 66,
        TypeAppid = 67,
        TypeDimstyleControl = 68,
        TypeDimstyle = 69,
        TypeVxControl = 70,
        TypeMlineStyle = 73,
        TypeHatch = 78,
        TypeXRecord = 79,
        // Class numbers start at 500. They must agree with the entries of the classes section, or
        // a reader would take the object for another class.
        ClassDictionaryWithDefault = 500,
        ClassPlaceHolder = 501,
        ClassLayout = 502,
    };

    static constexpr double HalfPi = std::numbers::pi / 2;

    bool R2004Plus() const { return AtLeast(v_, CadVersion::AC1018); }
    // The versions written go from AC1018 straight to AC1024, so in practice this means AC1024 and
    // later. Begin relies on that when it writes the type with BOT, a form that starts with R2010.
    bool R2007Plus() const { return AtLeast(v_, CadVersion::AC1021); }
    bool R2013Plus() const { return AtLeast(v_, CadVersion::AC1027); }
    bool R2018() const { return AtLeast(v_, CadVersion::AC1032); }
    // Insertion unit 1 is inches; any other value, unitless included, counts as metric for the
    // template.
    bool Inches() const { return d_.Header.InsUnits == 1; }

    // Handles and record framing (DwgContent.cpp).
    void AssignHandles();
    void Objects();
    // Writes the type and the object's own handle. Nothing reaches the record buffer until the
    // stream is passed to Finish with the same handle.
    DwgStreams Begin(int type, std::uint64_t handle);
    void Finish(DwgStreams& s, std::uint64_t handle);
    // Reactors are counted in the data stream, and their handles follow the owner's in the handle
    // stream.
    DwgStreams BeginObject(int type, std::uint64_t handle, std::uint64_t owner,
                           std::vector<std::uint64_t> reactors = {});
    // The owner is written only for mode 0, and prev and next only before AC1018, so in other
    // cases their values have no effect.
    DwgStreams BeginEntity(int type, std::uint64_t handle, int mode, std::uint64_t owner, std::uint64_t layer,
                           const CadColor& color, std::uint64_t prev, std::uint64_t next);
    DwgStreams BeginTableEntry(int type, std::uint64_t handle, std::uint64_t control, std::string_view name);

    // Tables, dictionaries, blocks, layouts and properties (DwgTables.cpp).
    void Controls();
    void Control(int type, std::uint64_t handle, const std::vector<std::uint64_t>& entries,
                 const std::vector<std::uint64_t>& hardOwned, bool dimstyle = false);
    // An owner of 0 is passed for the root dictionary, NamedObjects. Objects passes a default
    // entry only for the plot styles.
    void Dictionary(std::uint64_t handle, std::uint64_t owner,
                    const std::vector<std::pair<std::string, std::uint64_t>>& items,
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
    // Model space (DwgEntities.cpp).
    void Entities();
    void Line(std::uint64_t handle, const CadLine& line, std::uint64_t prev, std::uint64_t next);
    void Hatch(std::uint64_t handle, const CadHatch& hatch, std::uint64_t prev, std::uint64_t next);
    // Vertices, faces and the end marker must take the handles that AssignHandles reserved after
    // the mesh, one for each and one for the end. Using more would run into the next entity.
    void Polyface(std::uint64_t handle, const CadPolyfaceMesh& mesh, std::uint64_t prev, std::uint64_t next);
    // Sections (DwgSections.cpp).
    std::string HeaderSection();
    void HeaderSettings(DwgStreams& s);
    void HeaderTimesAndCurrent(DwgStreams& s);
    void HeaderSpaces(DwgStreams& s);
    void HeaderTablesAndUnits(DwgStreams& s);
    void HeaderCameraAndLights(DwgStreams& s);
    std::string ClassesSection();
    std::string AuxHeader() const;
    // countSizeField: from R2007 on, the bit size counts its own 32 bits (header) or not (classes).
    std::string WrapSection(const std::uint8_t (&sentinel)[16], DwgStreams& s, bool countSizeField) const;

    std::uint64_t LayerHandle(std::int32_t index) const;

    // A reference, so the document must outlive the builder.
    const CadDocument& d_;
    CadVersion v_;
    double created_ = 0;
    double updated_ = 0;
    // The corners start inverted, minimum above maximum, which is the usual mark of an empty box.
    // Build replaces each one only if the document provides it.
    CadPoint3 extMin_{1e20, 1e20, 1e20};
    CadPoint3 extMax_{-1e20, -1e20, -1e20};
    // In writing order until Build sorts it by handle.
    std::vector<DwgObjectRecord> objects_;
    // The length is given because the literal contains zero bytes, at which a plain C string would
    // end. Offsets in the index count these four bytes.
    std::string records_ = std::string("\xCA\x0D\0\0", 4);
    // Entry 0 is Layer0, so a layer's index in the document is also its index here.
    std::vector<std::uint64_t> layerHandles_;   // per drawing layer
    std::vector<std::uint64_t> extraLayers_;    // layer table entries after "0"
    // One handle per entity. The parts of a polyface are left out, since their handles follow from
    // that of the mesh.
    std::vector<std::uint64_t> entityHandles_;  // model space, in order
    // Each handle is used once; polyface meshes advance this by a whole block.
    std::uint64_t next_ = FirstFree;
    bool hasProperties_ = false;
};

}  // namespace tessaly::exporting::cad::detail
