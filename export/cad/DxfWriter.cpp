/*
 * Serialises a CAD document as tagged DXF, text or binary, in one forward pass. Because the header
 * and tables refer to objects that come later in the output, Plan numbers every record first, and
 * the section writers then look up or recount those numbers. The counting in Plan and the walk in
 * WriteEntities must therefore stay in step. One flag, handles_, separates AC1009 from the later
 * versions: without it no handles, owners, subclass markers, classes, objects or thumbnail are
 * written. Finer differences are tested against the version where they arise.
 */
#include "export/cad/DxfWriter.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "export/cad/CadDocument.h"
#include "export/cad/detail/DxfTagWriter.h"

namespace tessaly::exporting::cad {
namespace {

using detail::DxfTagWriter;
using Handle = std::uint64_t;

// Used as +1e20 for a minimum and -1e20 for a maximum. The box is inverted on purpose, which marks
// it as empty: any real point lies below the one and above the other.
constexpr double kEmptyExtent = 1e20;
// Julian day number of 0001-01-01T00:00 (proleptic Gregorian).
constexpr double kJulianDayOfTickZero = 1721425.5;

// Both operands become doubles before the division, so the time of day survives as a fraction.
// Half a day of ticks gives 1721425.5 + 0.5 = 1721426.0.
double JulianDate(std::int64_t ticks) {
    return kJulianDayOfTickZero + static_cast<double>(ticks) / static_cast<double>(common::DateTime::TicksPerDay);
}

// Handles of the fixed tables and objects, then of the layers, then of the entities in order.
struct HandlePlan {
    Handle BlockRecordTable = 0, LayerTable = 0, StyleTable = 0, LinetypeTable = 0, ViewTable = 0, UcsTable = 0,
           ViewportTable = 0, AppIdTable = 0, DimStyleTable = 0;
    Handle RootDictionary = 0, GroupDictionary = 0, PlotStyleDictionary = 0, NormalPlotStyle = 0,
           MlineStyleDictionary = 0, MlineStyleStandard = 0, LayoutDictionary = 0, PlotSettingsDictionary = 0,
           Properties = 0;
    Handle ByBlock = 0, ByLayer = 0, Continuous = 0, StyleStandard = 0, AppIdAcad = 0, DimStyleStandard = 0;
    Handle ModelRecord = 0, ModelBlock = 0, ModelEnd = 0, ModelLayout = 0;
    Handle PaperRecord = 0, PaperBlock = 0, PaperEnd = 0, PaperLayout = 0;
    // Viewports and Layers run parallel to the document's own lists: the handle at index i belongs
    // to the entry at index i.
    std::vector<Handle> Viewports;
    std::vector<Handle> Layers;
    Handle FirstEntity = 0;
    Handle Seed = 0;  // next free handle
};

// A mesh is written as several records: the POLYLINE, one VERTEX per vertex, one VERTEX per face
// and a closing SEQEND. A single triangle with three vertices takes 2 + 3 + 1 = 6 handles. An
// entity type that writes sub-records needs its own case here, or its handles would collide with
// those of the next entity.
std::uint64_t HandlesOf(const CadEntity& entity) {
    if (const auto* mesh = std::get_if<CadPolyfaceMesh>(&entity)) return 2 + mesh->Vertices.size() + mesh->Faces.size();
    return 1;
}

// Plan and WriteEntities both filter through this test. If only one of them skipped an entity, the
// numbers written would drift away from the planned ones.
bool Writes(const CadEntity& entity, CadVersion version) {
    // AC1009 has no HATCH entity.
    return !(std::holds_alternative<CadHatch>(entity) && version == CadVersion::AC1009);
}

// Hands out consecutive numbers from 1, since 0 stands for "no object" in owner fields. The 32
// fixed handles take 1 to 32; with one viewport and one layer these get 33 and 34, the first
// entity gets 35, and a drawing with a single line ends with Seed 36. The plan is made for AC1009
// too, although its numbers are not written there.
HandlePlan Plan(const CadDocument& document) {
    HandlePlan plan;
    Handle next = 1;
    // Every fixed handle must be in this list. One left out stays 0 and its record would be
    // written with a null handle. Properties gets a number in every version but is used only for
    // AC1015.
    for (Handle* h : {&plan.BlockRecordTable,
                      &plan.LayerTable,
                      &plan.StyleTable,
                      &plan.LinetypeTable,
                      &plan.ViewTable,
                      &plan.UcsTable,
                      &plan.ViewportTable,
                      &plan.AppIdTable,
                      &plan.DimStyleTable,
                      &plan.RootDictionary,
                      &plan.GroupDictionary,
                      &plan.PlotStyleDictionary,
                      &plan.NormalPlotStyle,
                      &plan.MlineStyleDictionary,
                      &plan.MlineStyleStandard,
                      &plan.LayoutDictionary,
                      &plan.PlotSettingsDictionary,
                      &plan.Properties,
                      &plan.ByBlock,
                      &plan.ByLayer,
                      &plan.Continuous,
                      &plan.StyleStandard,
                      &plan.AppIdAcad,
                      &plan.DimStyleStandard,
                      &plan.ModelRecord,
                      &plan.ModelBlock,
                      &plan.ModelEnd,
                      &plan.ModelLayout,
                      &plan.PaperRecord,
                      &plan.PaperBlock,
                      &plan.PaperEnd,
                      &plan.PaperLayout})
        *h = next++;
    for (std::size_t i = 0; i < document.Viewports.size(); ++i) plan.Viewports.push_back(next++);
    for (std::size_t i = 0; i < document.Layers().size(); ++i) plan.Layers.push_back(next++);
    // Only the first entity handle is stored; WriteEntities derives the others by repeating the
    // count below.
    plan.FirstEntity = next;
    for (const auto& entity : document.Entities())
        if (Writes(entity, document.Header.Version)) next += HandlesOf(entity);
    plan.Seed = next;
    return plan;
}

// Holds the state of one write: the document by reference, the tag output and the finished handle
// plan. The document must stay alive and unchanged until Write returns, because the plan depends
// on its counts.
class DxfDocumentWriter {
public:
    DxfDocumentWriter(const CadDocument& document, std::ostream& stream, bool binary)
        : document_(document),
          version_(document.Header.Version),
          handles_(version_ != CadVersion::AC1009),
          out_(stream, binary, version_),
          plan_(Plan(document)) {}

    // The sections follow the order DXF lays down. BLOCKS is written even for AC1009, where it is
    // empty, while CLASSES and OBJECTS are left out there.
    void Write() {
        WriteHeader();
        if (handles_) WriteClasses();
        WriteTables();
        WriteBlocks();
        WriteEntities();
        if (handles_) WriteObjects();
        WriteThumbnail();
        out_.String(0, "EOF");
        out_.Flush();
    }

private:
    // ---- helpers ----
    void BeginSection(std::string_view name) {
        out_.String(0, "SECTION");
        out_.String(2, name);
    }
    void EndSection() { out_.String(0, "ENDSEC"); }

    // Writes the name only; the caller must follow it at once with the value, under the group code
    // that variable uses.
    void Variable(std::string_view name) { out_.String(9, name); }

    // Handle and owner of a record, with the reactor group naming the owner for objects.
    void Owned(Handle handle, Handle owner, bool reactor = false, int handleCode = 5) {
        // Makes the call harmless for AC1009, so shared record code needs no version test of its
        // own.
        if (!handles_) return;
        out_.Handle(handleCode, handle);
        // With a reactor the owner appears twice: once inside the braces as the object to notify,
        // and once after them as the real owner.
        if (reactor) {
            out_.String(102, "{ACAD_REACTORS");
            out_.Handle(330, owner);
            out_.String(102, "}");
        }
        out_.Handle(330, owner);
    }

    void Subclass(std::string_view name) {
        // Code that runs only when handles_ is set, such as the hatch and object writers, writes
        // group 100 directly instead.
        if (handles_) out_.String(100, name);
    }

    // The palette index is always written. Versions before AC1018 have no true colour, so there
    // the index alone decides what is seen.
    void Color(const CadColor& color) {
        out_.Int(62, color.Index);
        if (color.TrueColor && AtLeast(version_, CadVersion::AC1018)) out_.Int(420, CadColor::Packed(*color.TrueColor));
    }

    // The index is not checked here. CadDocument::Add rejects an index outside the table, and the
    // table offers no way to remove a layer, so a stored index stays valid.
    const std::string& LayerName(std::int32_t layer) const {
        return document_.Layers()[static_cast<std::size_t>(layer)].Name;
    }

    // ---- header ----
    void WriteHeader() {
        const auto& header = document_.Header;
        const auto& info = document_.SummaryInfo;
        BeginSection("HEADER");
        Variable("$ACADVER");
        out_.String(1, VersionCode(version_));
        if (handles_) {
            Variable("$DWGCODEPAGE");
            out_.String(3, "ANSI_1252");
        }
        Variable("$INSBASE");
        out_.Point(10, CadPoint3{});
        Variable("$EXTMIN");
        out_.Point(10, header.ExtMin.value_or(CadPoint3{kEmptyExtent, kEmptyExtent, kEmptyExtent}));
        Variable("$EXTMAX");
        out_.Point(10, header.ExtMax.value_or(CadPoint3{-kEmptyExtent, -kEmptyExtent, -kEmptyExtent}));
        Variable("$LIMMIN");
        out_.Point(10, CadPoint2{});
        Variable("$LIMMAX");
        // Drawing limits follow the unit: 12 by 9 for inches, otherwise an A3 sheet of 420 by 297
        // millimetres.
        out_.Point(10, header.InsUnits == 1 ? CadPoint2{12, 9} : CadPoint2{420, 297});
        Variable("$TDCREATE");
        out_.Double(40, JulianDate(info.Created.Ticks()));
        // $TDCREATE and $TDUPDATE hold local time; the variants with the extra U hold the same
        // moments in universal time and are written from AC1015 on.
        if (handles_) {
            Variable("$TDUCREATE");
            out_.Double(40, JulianDate(info.Created.UtcTicks()));
        }
        Variable("$TDUPDATE");
        out_.Double(40, JulianDate(info.Modified.Ticks()));
        if (handles_) {
            Variable("$TDUUPDATE");
            out_.Double(40, JulianDate(info.Modified.UtcTicks()));
            Variable("$HANDSEED");
            // Must be greater than every handle in the file, since an editor numbers new objects
            // from here. It can be written this early because the constructor has already counted
            // everything.
            out_.Handle(5, plan_.Seed);
            Variable("$MEASUREMENT");
            // 0 selects English and 1 metric defaults, so the default InsUnits of 4 gives 1.
            out_.Int(70, header.InsUnits == 1 ? 0 : 1);
            Variable("$INSUNITS");
            out_.Int(70, header.InsUnits);
        }
        if (AtLeast(version_, CadVersion::AC1018)) {
            // Each property is a tag and value pair, and the pairs repeat in the stored order.
            // AC1015 carries custom properties in the record from WriteProperties instead, and
            // AC1009 drops them.
            for (const auto& property : info.CustomProperties) {
                Variable("$CUSTOMPROPERTYTAG");
                out_.String(1, property.Name);
                Variable("$CUSTOMPROPERTY");
                out_.String(1, property.Value);
            }
        }
        EndSection();
    }

    // ---- classes ----
    void WriteClasses() {
        BeginSection("CLASSES");
        struct ClassRow {
            std::string_view DxfName, CppName;
        };
        for (auto row : {ClassRow{"ACDBDICTIONARYWDFLT", "AcDbDictionaryWithDefault"},
                         ClassRow{"ACDBPLACEHOLDER", "AcDbPlaceHolder"}, ClassRow{"LAYOUT", "AcDbLayout"}}) {
            out_.String(0, "CLASS");
            out_.String(1, row.DxfName);
            out_.String(2, row.CppName);
            out_.String(3, "ObjectDBX Classes");
            out_.Int(90, 0);
            // Instance counts, which must match what WriteObjects emits: two layouts, one
            // dictionary with a default and one placeholder. Adding a layout means changing the 2.
            if (AtLeast(version_, CadVersion::AC1018)) out_.Int(91, row.DxfName == "LAYOUT" ? 2 : 1);
            out_.Int(280, 0);
            out_.Int(281, 0);
        }
        EndSection();
    }

    // ---- tables ----
    void BeginTable(std::string_view name, Handle handle, std::size_t count) {
        out_.String(0, "TABLE");
        out_.String(2, name);
        if (handles_) {
            out_.Handle(5, handle);
            // A symbol table has no owner, hence the null handle.
            out_.Handle(330, 0);
            out_.String(100, "AcDbSymbolTable");
        }
        // The number of records the caller is about to write. Nothing checks it, so a fixed count
        // such as the 3 for LTYPE has to change along with the records.
        out_.Int(70, static_cast<std::int64_t>(count));
    }
    void EndTable() { out_.String(0, "ENDTAB"); }

    // Writes the part that all table records share, ending with the flags in group 70. The caller
    // appends the tags of its own record type straight afterwards. The table's handle serves as
    // the owner.
    void BeginRecord(std::string_view type, Handle handle, Handle table, std::string_view subclass,
                     std::string_view name, int handleCode = 5) {
        out_.String(0, type);
        Owned(handle, table, false, handleCode);
        Subclass("AcDbSymbolTableRecord");
        Subclass(subclass);
        out_.String(2, name);
        out_.Int(70, 0);
    }

    void WriteTables() {
        BeginSection("TABLES");

        BeginTable("VPORT", plan_.ViewportTable, document_.Viewports.size());
        for (std::size_t i = 0; i < document_.Viewports.size(); ++i)
            WriteViewport(document_.Viewports[i], plan_.Viewports[i]);
        EndTable();

        // Later versions need ByBlock and ByLayer as real entries. AC1009 gets CONTINUOUS alone,
        // with handle 0 that is never written.
        if (handles_) {
            BeginTable("LTYPE", plan_.LinetypeTable, 3);
            WriteLinetype(plan_.ByBlock, "ByBlock", "");
            WriteLinetype(plan_.ByLayer, "ByLayer", "");
            WriteLinetype(plan_.Continuous, "Continuous", "Solid line");
        } else {
            BeginTable("LTYPE", 0, 1);
            WriteLinetype(0, "CONTINUOUS", "Solid line");
        }
        EndTable();

        BeginTable("LAYER", plan_.LayerTable, document_.Layers().size());
        for (std::size_t i = 0; i < document_.Layers().size(); ++i) {
            const auto& layer = document_.Layers()[i];
            BeginRecord("LAYER", plan_.Layers[i], plan_.LayerTable, "AcDbLayerTableRecord", layer.Name);
            Color(layer.Color);
            // Has to match a name written to the LTYPE table above, which is upper case for
            // AC1009.
            out_.String(6, handles_ ? "Continuous" : "CONTINUOUS");
            if (handles_) {
                // A line weight of -3 means the default weight.
                out_.Int(370, -3);
                // Points forward to the placeholder object that WriteObjects emits under this same
                // planned handle.
                out_.Handle(390, plan_.NormalPlotStyle);
            }
        }
        EndTable();

        BeginTable("STYLE", plan_.StyleTable, 1);
        BeginRecord("STYLE", plan_.StyleStandard, plan_.StyleTable, "AcDbTextStyleTableRecord",
                    handles_ ? "Standard" : "STANDARD");
        out_.Double(40, 0);
        out_.Double(41, 1);
        out_.Double(50, 0);
        out_.Int(71, 0);
        out_.Double(42, 0.2);
        out_.String(3, "txt");
        out_.String(4, "");
        EndTable();

        BeginTable("VIEW", plan_.ViewTable, 0);
        EndTable();
        BeginTable("UCS", plan_.UcsTable, 0);
        EndTable();

        BeginTable("APPID", plan_.AppIdTable, 1);
        BeginRecord("APPID", plan_.AppIdAcad, plan_.AppIdTable, "AcDbRegAppTableRecord", "ACAD");
        EndTable();

        BeginTable("DIMSTYLE", plan_.DimStyleTable, 1);
        // This table alone carries a second subclass marker, and it belongs before the first
        // record.
        if (handles_) {
            out_.String(100, "AcDbDimStyleTable");
            out_.Int(71, 0);
        }
        // Dimension styles store their handle under group 105 instead of 5, which is why the
        // handle code is a parameter.
        BeginRecord("DIMSTYLE", plan_.DimStyleStandard, plan_.DimStyleTable, "AcDbDimStyleTableRecord",
                    handles_ ? "Standard" : "STANDARD", 105);
        if (handles_) out_.Handle(340, plan_.StyleStandard);
        EndTable();

        if (handles_) {
            BeginTable("BLOCK_RECORD", plan_.BlockRecordTable, 2);
            // Record and layout refer to each other: the layout handle goes in here, and
            // WriteLayout writes the record handle back. Both sides must name the same pair.
            WriteBlockRecord(plan_.ModelRecord, "*Model_Space", plan_.ModelLayout);
            WriteBlockRecord(plan_.PaperRecord, "*Paper_Space", plan_.PaperLayout);
            EndTable();
        }
        EndSection();
    }

    void WriteViewport(const CadViewport& viewport, Handle handle) {
        BeginRecord("VPORT", handle, plan_.ViewportTable, "AcDbViewportTableRecord", viewport.Name);
        // Corners 0,0 and 1,1 are fractions of the screen, so the viewport fills the whole drawing
        // area.
        out_.Point(10, CadPoint2{0, 0});
        out_.Point(11, CadPoint2{1, 1});
        out_.Point(12, viewport.Center);
        out_.Point(13, CadPoint2{0, 0});
        out_.Point(14, CadPoint2{10, 10});
        out_.Point(15, CadPoint2{10, 10});
        // Viewing direction +Z with the target at the origin gives a plan view of the XY plane.
        out_.Point(16, CadPoint3{0, 0, 1});
        out_.Point(17, CadPoint3{0, 0, 0});
        // Height and ratio together fix the visible area: a height of 200 with a ratio of 1.5
        // shows a width of 300.
        out_.Double(40, viewport.ViewHeight);
        out_.Double(41, viewport.AspectRatio);
        out_.Double(42, 50);
        out_.Double(43, 0);
        out_.Double(44, 0);
        out_.Double(50, 0);
        out_.Double(51, 0);
        out_.Int(71, 0);
        out_.Int(72, 100);
        out_.Int(73, 1);
        out_.Int(74, 3);
        out_.Int(75, 0);
        out_.Int(76, 0);
        out_.Int(77, 0);
        out_.Int(78, 0);
        if (handles_) {
            out_.Int(281, 0);
            out_.Int(65, 1);
            // The origin and the X and Y axes of the viewport's coordinate system, here the same
            // as world coordinates.
            out_.Point(110, CadPoint3{0, 0, 0});
            out_.Point(111, CadPoint3{1, 0, 0});
            out_.Point(112, CadPoint3{0, 1, 0});
            out_.Int(79, 0);
            out_.Double(146, 0);
        }
    }

    void WriteLinetype(Handle handle, std::string_view name, std::string_view description) {
        BeginRecord("LTYPE", handle, plan_.LinetypeTable, "AcDbLinetypeTableRecord", name);
        out_.String(3, description);
        // 65 is the character code of "A", the only alignment DXF defines.
        out_.Int(72, 65);
        // No dash elements and a pattern length of 0 make the line solid. A patterned type would
        // need one group 49 per element after these tags.
        out_.Int(73, 0);
        out_.Double(40, 0);
    }

    void WriteBlockRecord(Handle handle, std::string_view name, Handle layout) {
        BeginRecord("BLOCK_RECORD", handle, plan_.BlockRecordTable, "AcDbBlockTableRecord", name);
        out_.Handle(340, layout);
        // Flags that say whether the block may be exploded and whether it must scale uniformly;
        // written from AC1021 on.
        if (AtLeast(version_, CadVersion::AC1021)) {
            out_.Int(280, 1);
            out_.Int(281, 0);
        }
    }

    // ---- blocks ----
    void WriteBlocks() {
        BeginSection("BLOCKS");
        // Both blocks are written empty. Model space content goes to the ENTITIES section and is
        // tied to its block by the owner handle alone.
        if (handles_) {
            WriteBlock(plan_.ModelRecord, plan_.ModelBlock, plan_.ModelEnd, "*Model_Space", false);
            WriteBlock(plan_.PaperRecord, plan_.PaperBlock, plan_.PaperEnd, "*Paper_Space", true);
        }
        EndSection();
    }

    // Writes a BLOCK and ENDBLK pair. Both records are owned by the block record, not by each
    // other, and both need the paper space flag in group 67 when it applies.
    void WriteBlock(Handle record, Handle begin, Handle end, std::string_view name, bool paper) {
        out_.String(0, "BLOCK");
        Owned(begin, record);
        out_.String(100, "AcDbEntity");
        if (paper) out_.Int(67, 1);
        out_.String(8, "0");
        out_.String(100, "AcDbBlockBegin");
        out_.String(2, name);
        out_.Int(70, 0);
        out_.Point(10, CadPoint3{});
        out_.String(3, name);
        out_.String(1, "");
        out_.String(0, "ENDBLK");
        Owned(end, record);
        out_.String(100, "AcDbEntity");
        if (paper) out_.Int(67, 1);
        out_.String(8, "0");
        out_.String(100, "AcDbBlockEnd");
    }

    // ---- entities ----
    void WriteEntities() {
        BeginSection("ENTITIES");
        // Repeats the count made by Plan: skip what the version cannot hold, then advance by
        // HandlesOf. The last entity therefore ends just below the Seed already written to the
        // header.
        Handle next = plan_.FirstEntity;
        for (const auto& entity : document_.Entities()) {
            if (!Writes(entity, version_)) continue;
            // The overload is chosen by entity type, so a new alternative in CadEntity without its
            // own WriteEntity does not compile.
            std::visit([&](const auto& e) { WriteEntity(e, next); }, entity);
            next += HandlesOf(entity);
        }
        EndSection();
    }

    // Writes the tags common to all entities. The caller adds the type's own subclass markers and
    // data next. A null color leaves out the colour groups, which SEQEND uses.
    void EntityStart(std::string_view type, Handle handle, Handle owner, std::int32_t layer, const CadColor* color) {
        out_.String(0, type);
        Owned(handle, owner);
        Subclass("AcDbEntity");
        out_.String(8, LayerName(layer));
        if (color) Color(*color);
    }

    void WriteEntity(const CadLine& line, Handle handle) {
        EntityStart("LINE", handle, plan_.ModelRecord, line.Layer, &line.Color);
        Subclass("AcDbLine");
        out_.Point(10, line.Start);
        out_.Point(11, line.End);
    }

    void WriteEntity(const CadHatch& hatch, Handle handle) {
        EntityStart("HATCH", handle, plan_.ModelRecord, hatch.Layer, &hatch.Color);
        out_.String(100, "AcDbHatch");
        // Only Z counts here: it lifts the whole fill, since loop points carry just X and Y.
        out_.Point(10, CadPoint3{0, 0, hatch.Elevation});
        out_.Point(210, CadPoint3{0, 0, 1});
        out_.String(2, "SOLID");
        out_.Int(70, 1);
        out_.Int(71, 0);
        // Group 10 is used for the elevation, the loop points and the seeds alike. A reader tells
        // them apart only by position and by the counts in 91, 93 and 98, so neither the order nor
        // a count may change alone. Loops of four and three points give 91 = 2, then 93 = 4 with
        // four points, then 93 = 3 with three.
        out_.Int(91, static_cast<std::int64_t>(hatch.Loops.size()));
        for (const auto& loop : hatch.Loops) {
            out_.Int(92, 2);  // polyline path
            out_.Int(72, 0);  // no bulges
            out_.Int(73, 1);  // closed
            out_.Int(93, static_cast<std::int64_t>(loop.size()));
            for (const auto& point : loop) out_.Point(10, point);
            // No source objects, as the fill is not associated with other entities.
            out_.Int(97, 0);
        }
        // Style 0 fills by odd parity, so a loop inside another one cuts a hole.
        out_.Int(75, 0);
        out_.Int(76, 1);
        out_.Int(98, static_cast<std::int64_t>(hatch.Seeds.size()));
        for (const auto& seed : hatch.Seeds) out_.Point(10, seed);
    }

    void WriteEntity(const CadPolyfaceMesh& mesh, Handle handle) {
        EntityStart("POLYLINE", handle, plan_.ModelRecord, mesh.Layer, &mesh.Color);
        Subclass("AcDbPolyFaceMesh");
        out_.Int(66, 1);
        out_.Point(10, CadPoint3{});
        // 64 marks the polyline as a polyface mesh; without it the vertices would be read as an
        // ordinary polyline.
        out_.Int(70, 64);
        out_.Int(71, static_cast<std::int64_t>(mesh.Vertices.size()));
        out_.Int(72, static_cast<std::int64_t>(mesh.Faces.size()));
        // Sub-records take the handles right after the mesh's own and are owned by the mesh, not
        // by model space. For a triangle at handle 35 the vertices get 36 to 38, the face 39 and
        // SEQEND 40.
        Handle next = handle + 1;
        // Positions have to come before faces and keep their order, because a face refers to a
        // vertex by its place in this list, counted from 1.
        for (const auto& vertex : mesh.Vertices) {
            EntityStart("VERTEX", next++, handle, mesh.Layer, &mesh.Color);
            Subclass("AcDbVertex");
            Subclass("AcDbPolyFaceMeshVertex");
            out_.Point(10, vertex);
            // 192 is 128 + 64, a mesh vertex with a position. Face records below carry 128 alone,
            // which is how the two kinds of VERTEX are told apart.
            out_.Int(70, 192);
        }
        for (const auto& face : mesh.Faces) {
            EntityStart("VERTEX", next++, handle, mesh.Layer, &mesh.Color);
            Subclass("AcDbFaceRecord");
            // A face record has no position of its own, so this point is a dummy at the origin.
            out_.Point(10, CadPoint3{});
            out_.Int(70, 128);
            out_.Int(71, face.A);
            out_.Int(72, face.B);
            out_.Int(73, face.C);
            // A triangle has D = 0 and simply omits the fourth corner. Signs pass through
            // unchanged, so a hidden edge stays negative.
            if (face.D != 0) out_.Int(74, face.D);
        }
        EntityStart("SEQEND", next, handle, mesh.Layer, nullptr);
    }

    // ---- objects ----
    void Dictionary(Handle handle, Handle owner, std::initializer_list<std::pair<std::string_view, Handle>> items,
                    std::string_view type = "DICTIONARY") {
        out_.String(0, type);
        // An owner of 0 identifies the root dictionary, which gets no reactor group because
        // nothing owns it.
        Owned(handle, owner, owner != 0);
        out_.String(100, "AcDbDictionary");
        out_.Int(281, 1);
        std::vector<std::pair<std::string_view, Handle>> sorted(items);
        // Entries are written in name order whatever order the caller used: Model and Layout1 come
        // out as Layout1, Model.
        std::sort(sorted.begin(), sorted.end());
        for (const auto& [name, item] : sorted) {
            out_.String(3, name);
            out_.Handle(350, item);
        }
    }

    // Decides both the root dictionary entry and the record itself. The two must agree, or the
    // dictionary would point to an object that is not in the file. Title, author and the other
    // text fields are written through this record only.
    bool HasPropertiesRecord() const { return version_ == CadVersion::AC1015; }

    void WriteObjects() {
        BeginSection("OBJECTS");
        if (HasPropertiesRecord()) {
            // The root dictionary has to be the first object of the section, as readers take that
            // one for the root.
            Dictionary(plan_.RootDictionary, 0,
                       {{"ACAD_GROUP", plan_.GroupDictionary},
                        {"ACAD_LAYOUT", plan_.LayoutDictionary},
                        {"ACAD_MLINESTYLE", plan_.MlineStyleDictionary},
                        {"ACAD_PLOTSETTINGS", plan_.PlotSettingsDictionary},
                        {"ACAD_PLOTSTYLENAME", plan_.PlotStyleDictionary},
                        {"DWGPROPS", plan_.Properties}});
        } else {
            Dictionary(plan_.RootDictionary, 0,
                       {{"ACAD_GROUP", plan_.GroupDictionary},
                        {"ACAD_LAYOUT", plan_.LayoutDictionary},
                        {"ACAD_MLINESTYLE", plan_.MlineStyleDictionary},
                        {"ACAD_PLOTSETTINGS", plan_.PlotSettingsDictionary},
                        {"ACAD_PLOTSTYLENAME", plan_.PlotStyleDictionary}});
        }
        Dictionary(plan_.GroupDictionary, plan_.RootDictionary, {});
        Dictionary(plan_.LayoutDictionary, plan_.RootDictionary,
                   {{"Model", plan_.ModelLayout}, {"Layout1", plan_.PaperLayout}});
        Dictionary(plan_.MlineStyleDictionary, plan_.RootDictionary, {{"Standard", plan_.MlineStyleStandard}});
        Dictionary(plan_.PlotSettingsDictionary, plan_.RootDictionary, {});
        Dictionary(plan_.PlotStyleDictionary, plan_.RootDictionary, {{"Normal", plan_.NormalPlotStyle}},
                   "ACDBDICTIONARYWDFLT");
        // Continues the object that Dictionary has just written, so nothing may come between.
        // Group 340 names the entry to use when a lookup fails.
        out_.String(100, "AcDbDictionaryWithDefault");
        out_.Handle(340, plan_.NormalPlotStyle);

        out_.String(0, "ACDBPLACEHOLDER");
        Owned(plan_.NormalPlotStyle, plan_.PlotStyleDictionary, true);

        WriteLayout(plan_.ModelLayout, "Model", 0, plan_.ModelRecord);
        WriteLayout(plan_.PaperLayout, "Layout1", 1, plan_.PaperRecord);

        out_.String(0, "MLINESTYLE");
        Owned(plan_.MlineStyleStandard, plan_.MlineStyleDictionary, true);
        out_.String(100, "AcDbMlineStyle");
        out_.String(2, "Standard");
        out_.Int(70, 0);
        out_.String(3, "");
        out_.Int(62, 256);
        out_.Double(51, 90);
        out_.Double(52, 90);
        // The number of line elements, which must equal the number of offsets in the loop below.
        out_.Int(71, 2);
        for (double offset : {0.5, -0.5}) {
            out_.Double(49, offset);
            out_.Int(62, 256);
            out_.String(6, "BYLAYER");
        }

        if (HasPropertiesRecord()) WriteProperties();
        EndSection();
    }

    // Writes one object in two parts, page settings and then layout data. Groups such as 1 and 70
    // occur in both with different meanings, so each tag must stay behind its own subclass marker.
    void WriteLayout(Handle handle, std::string_view name, int tab, Handle record) {
        out_.String(0, "LAYOUT");
        Owned(handle, plan_.LayoutDictionary, true);
        out_.String(100, "AcDbPlotSettings");
        out_.String(1, "");
        out_.String(2, "");
        out_.String(4, "");
        out_.String(6, "");
        // Both ends count, giving ten zeros: margins, paper size, plot origin and the first window
        // corner are left unset.
        for (int code = 40; code <= 49; ++code) out_.Double(code, 0);
        out_.Double(140, 0);
        out_.Double(141, 0);
        // Numerator and denominator of the plot scale, one to one.
        out_.Double(142, 1);
        out_.Double(143, 1);
        out_.Int(70, 688);
        out_.Int(72, 1);
        out_.Int(73, 0);
        out_.Int(74, 5);
        out_.String(7, "");
        out_.Int(75, 16);
        out_.Double(147, 1);
        out_.Double(148, 0);
        out_.Double(149, 0);
        out_.String(100, "AcDbLayout");
        out_.String(1, name);
        out_.Int(70, 1);
        // Tab order: 0 is the model tab, and paper layouts count from 1.
        out_.Int(71, tab);
        out_.Point(10, CadPoint2{0, 0});
        out_.Point(11, CadPoint2{420, 297});
        out_.Point(12, CadPoint3{});
        out_.Point(14, CadPoint3{kEmptyExtent, kEmptyExtent, kEmptyExtent});
        out_.Point(15, CadPoint3{-kEmptyExtent, -kEmptyExtent, -kEmptyExtent});
        out_.Double(146, 0);
        out_.Point(13, CadPoint3{});
        out_.Point(16, CadPoint3{1, 0, 0});
        out_.Point(17, CadPoint3{0, 1, 0});
        out_.Int(76, 0);
        // This second 330 is the link to the block record; the earlier one, from Owned, names the
        // owning dictionary.
        out_.Handle(330, record);
    }

    // The drawing properties record of AC1015 files.
    void WriteProperties() {
        const auto& info = document_.SummaryInfo;
        out_.String(0, "XRECORD");
        Owned(plan_.Properties, plan_.RootDictionary, true);
        out_.String(100, "AcDbXrecord");
        out_.Int(280, 1);
        // An xrecord is a plain list of tags read by position. Group 1 is used twice, here for the
        // marker text and near the end for the hyperlink base.
        out_.String(1, "DWGPROPS COOKIE");
        out_.String(2, info.Title);
        out_.String(3, info.Subject);
        out_.String(4, info.Author);
        out_.String(6, info.Comments);
        out_.String(7, info.Keywords);
        out_.String(8, info.LastSavedBy);
        out_.String(9, info.RevisionNumber);
        constexpr std::size_t kCustomSlots = 10;
        // The record has exactly ten slots, so an eleventh custom property and those after it are
        // left out of the file.
        std::size_t custom = std::min(info.CustomProperties.size(), kCustomSlots);
        for (std::size_t i = 0; i < kCustomSlots; ++i) {
            // All ten slots are written, the unused ones as a bare "=". Two properties fill groups
            // 300 and 301, and 302 to 309 hold "=".
            std::string pair = "=";
            if (i < custom) pair = info.CustomProperties[i].Name + "=" + info.CustomProperties[i].Value;
            out_.String(300 + static_cast<int>(i), pair);
        }
        out_.Double(40, 0);
        out_.Double(41, JulianDate(info.Created.Ticks()));
        out_.Double(42, JulianDate(info.Modified.Ticks()));
        out_.String(1, info.HyperlinkBase);
        // The number of filled slots, at most ten, not the number of properties in the document.
        out_.Int(90, static_cast<std::int64_t>(custom));
    }

    // ---- preview ----
    void WriteThumbnail() {
        const auto& preview = document_.Preview;
        // Any other picture type, an empty picture or an AC1009 target leaves the section out
        // entirely.
        if (!handles_ || !preview || preview->Type != CadPreviewType::Bmp || preview->Data.empty()) return;
        BeginSection("THUMBNAILIMAGE");
        // The byte count comes before the data, and the data is the BMP without its file header,
        // just as the document stores it.
        out_.Int(90, static_cast<std::int64_t>(preview->Data.size()));
        out_.Binary(310, preview->Data);
        EndSection();
    }

    // Members are initialised in this order. version_ must stay ahead of handles_ and out_, which
    // are both built from it.
    const CadDocument& document_;
    CadVersion version_;
    bool handles_;
    DxfTagWriter out_;
    HandlePlan plan_;
};

}  // namespace

// Builds a fresh writer for each call, so no handles or output state carry over from one document
// to the next.
void DxfWriter::Write(const CadDocument& document, std::ostream& stream) const {
    DxfDocumentWriter(document, stream, binary_).Write();
}

}  // namespace tessaly::exporting::cad
