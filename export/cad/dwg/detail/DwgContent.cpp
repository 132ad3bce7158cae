/*
 * Turns a drawing into the object records and small sections of a DWG file. Build first assigns
 * the handles, so that records can refer to objects written later, then writes the objects and
 * last collects the sections. An object starts with one of the Begin methods, which write the
 * fields its kind shares, gets its own fields from the caller and ends in Finish, which joins its
 * streams, adds size and CRC and notes where the record starts. The version tests decide which
 * fields exist, and their order is the file format, so neither may be changed on one side only.
 */
#include "export/cad/dwg/detail/DwgContent.h"

#include <algorithm>
#include <cmath>
#include <variant>

#include "export/cad/dwg/detail/DwgBitWriter.h"
#include "export/cad/dwg/detail/DwgChecksums.h"
#include "export/cad/dwg/detail/DwgContentBuilder.h"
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
    // Julian days begin at noon, so a midnight ends in .5; one day after the zero gives 1721426.5.
    return JulianOfTickZero + static_cast<double>(time.Ticks()) / static_cast<double>(common::DateTime::TicksPerDay);
}

std::pair<std::int32_t, std::int32_t> DwgJulianParts(double julian) {
    // The test for finite values catches NaN, and the upper bound keeps the day well inside 32
    // bits. Dates outside the range become the pair 0, 0.
    if (!std::isfinite(julian) || julian < 0 || julian > 1e7) return {0, 0};
    const double day = std::floor(julian);
    auto ms = static_cast<std::int32_t>(std::llround((julian - day) * 86400000.0));
    auto whole = static_cast<std::int32_t>(day);
    // Rounding can reach a full day: a time less than half a millisecond before the day's end
    // gives 86400000, which must become 0 of the next day.
    if (ms >= 86400000) {
        ms -= 86400000;
        ++whole;
    }
    return {whole, ms};
}

DwgStreams DwgContentBuilder::Begin(int type, std::uint64_t handle) {
    DwgStreams s(v_, true);
    auto& data = s.Data();
    if (R2007Plus()) {
        data.BOT(type);
    } else {
        data.BS(type);
        data.RL(0);  // bits before the handle stream; set by Finish
    }
    // Code 0 marks the object's own handle; references to other objects use codes 3, 4 and 5 and
    // go to the separate handle stream.
    data.H(0, handle);
    data.BS(0);  // no extended data
    return s;
}

// Joins data, strings and handles in that order, pads to a whole byte and appends the framed
// record to the buffer. Call it once per object, after the last field, because the sizes are taken
// here.
void DwgContentBuilder::Finish(DwgStreams& s, std::uint64_t handle) {
    DwgBitWriter body = s.DataWithStrings();
    std::string prefix;
    if (R2007Plus()) {
        const std::size_t dataBits = body.BitCount();
        body.Append(s.Handles());
        body.PadToByte();
        AppendModularShort(prefix, static_cast<std::uint32_t>(body.Bytes().size()));
        // Padding comes before this count, so the size of the handle stream includes the zero bits
        // that fill the last byte.
        AppendUnsignedModularChar(prefix, body.BitCount() - dataBits);
    } else {
        // The bit size follows the type's bitshort, whose code (first two bits) gives its length.
        const int code = body.Bytes()[0] >> 6;
        // Type 19 is stored as code 1 and a byte, so the size field starts at bit 10. Type 500
        // takes code 0 and 16 bits, which puts it at bit 18.
        const std::size_t typeBits = code == 1 ? 10 : code == 0 ? 18 : 2;
        // Must run before the handles are appended, since the field holds the number of bits in
        // front of them.
        body.PatchRL(typeBits, static_cast<std::uint32_t>(body.BitCount()));
        body.Append(s.Handles());
        body.PadToByte();
        AppendModularShort(prefix, static_cast<std::uint32_t>(body.Bytes().size()));
    }
    const auto& data = body.Bytes();
    const std::string_view dataView(reinterpret_cast<const char*>(data.data()), data.size());
    // The second CRC starts from the first one's result, so the check covers the size prefix and
    // the data as one run of bytes.
    const std::uint16_t crc = DwgCrc16(DwgCrc16(DwgCrcSeed, prefix), dataView);
    // The offset must be taken before the record is appended. The buffer starts with four bytes of
    // its own, so the first record is at offset 4.
    objects_.push_back({handle, records_.size()});
    records_ += prefix;
    records_ += dataView;
    records_.push_back(static_cast<char>(crc & 0xFF));
    records_.push_back(static_cast<char>(crc >> 8));
}

DwgStreams DwgContentBuilder::BeginObject(int type, std::uint64_t handle, std::uint64_t owner,
                                          std::vector<std::uint64_t> reactors) {
    DwgStreams s = Begin(type, handle);
    auto& data = s.Data();
    data.BL(static_cast<std::int32_t>(reactors.size()));
    if (R2004Plus()) data.B(true);   // no extension dictionary
    if (R2013Plus()) data.B(false);  // no binary data
    s.H(4, owner);
    for (const auto reactor : reactors) s.H(4, reactor);
    // Older versions have no flag bit for a missing extension dictionary, so a null handle fills
    // its place after the reactors.
    if (!R2004Plus()) s.H(3, 0);
    return s;
}

DwgStreams DwgContentBuilder::BeginEntity(int type, std::uint64_t handle, int mode, std::uint64_t owner,
                                          std::uint64_t layer, const CadColor& color, std::uint64_t prev,
                                          std::uint64_t next) {
    DwgStreams s = Begin(type, handle);
    auto& data = s.Data();
    data.B(false);  // no graphic
    data.BB(static_cast<unsigned>(mode));
    data.BL(0);                       // reactors
    if (R2004Plus()) data.B(true);    // no extension dictionary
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
    // Only mode 0 names the owner; with another mode the argument is not written.
    if (mode == 0) s.H(4, owner);
    // The links to the neighbouring entities exist only before AC1018. Their places follow the
    // null extension dictionary and precede the layer, matching the flag bit written above.
    if (!R2004Plus()) {
        s.H(3, 0);
        s.H(4, prev);
        s.H(4, next);
    }
    s.H(5, layer);
    return s;
}

DwgStreams DwgContentBuilder::BeginTableEntry(int type, std::uint64_t handle, std::uint64_t control,
                                              std::string_view name) {
    DwgStreams s = BeginObject(type, handle, control);
    s.T(name);
    if (R2007Plus()) {
        s.Data().BS(0);
    } else {
        s.Data().B(false);  // referenced
        s.Data().BS(0);     // xref index + 1
        s.Data().B(false);  // xref dependent
    }
    // Null, and placed right after the handles from BeginObject, so a caller's own handles must
    // come later.
    s.H(5, 0);  // xref block
    return s;
}

// Handles: layers, then model-space entities, each polyface followed by its vertices, faces
// and end marker.
void DwgContentBuilder::AssignHandles() {
    // Layer "0" is the table's first entry.
    const auto& layers = d_.Layers();
    layerHandles_.resize(layers.size());
    for (std::size_t i = 0; i < layers.size(); ++i) {
        // The first layer keeps its fixed handle whatever its name, and the others draw from the
        // free range.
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
            // 32767 is the largest signed 16-bit number. The check runs before any record is
            // written.
            if (mesh->Vertices.size() > 32767 || mesh->Faces.size() > 32767) {
                throw ArgumentOutOfRangeError("A polyface mesh holds at most 32767 vertices and 32767 faces.",
                                              "drawing");
            }
            // Reserves a run of handles right after the mesh. A mesh at 0x40 with 4 vertices and 1
            // face owns 0x41 to 0x46, and the next entity gets 0x47.
            next_ += mesh->Vertices.size() + mesh->Faces.size() + 1;
            estimate += 56 * (mesh->Vertices.size() + mesh->Faces.size() + 1);
        } else if (const auto* hatch = std::get_if<CadHatch>(&entity)) {
            for (const auto& loop : hatch->Loops) estimate += 8 + 16 * loop.size();
        }
    }
    records_.reserve(estimate + 128 * layerHandles_.size());
}

// The object records in the order written: tables and dictionaries, then the entities.
void DwgContentBuilder::Objects() {
    Controls();
    std::vector<std::pair<std::string, std::uint64_t>> named = {{"ACAD_GROUP", GroupDictionary},
                                                                {"ACAD_LAYOUT", LayoutDictionary},
                                                                {"ACAD_MLINESTYLE", MlineStyleDictionary},
                                                                {"ACAD_PLOTSETTINGS", PlotSettingsDictionary},
                                                                {"ACAD_PLOTSTYLENAME", PlotStyleDictionary}};
    // The same flag guards the record itself further down; if the two tests differed, the
    // dictionary would name an object that was not written.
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
}

DwgContent DwgContentBuilder::Build() {
    created_ = DwgJulianDate(d_.SummaryInfo.Created);
    updated_ = DwgJulianDate(d_.SummaryInfo.Modified);
    // Without extents in the document the defaults stay, with the minimum above the maximum.
    if (d_.Header.ExtMin) extMin_ = *d_.Header.ExtMin;
    if (d_.Header.ExtMax) extMax_ = *d_.Header.ExtMax;
    AssignHandles();
    // Must be set before Objects, which reads it twice.
    hasProperties_ = !R2004Plus();
    Objects();

    // Records are appended in writing order. Each entry carries its own offset, so sorting the
    // index leaves the records where they are.
    std::sort(objects_.begin(), objects_.end(), [](const auto& a, const auto& b) { return a.Handle < b.Handle; });
    DwgContent content;
    content.HeaderSection = HeaderSection();
    content.ClassesSection = ClassesSection();
    content.Objects = std::move(objects_);
    content.Records = std::move(records_);
    // Stands past every handle that AssignHandles gave out.
    content.HandSeed = next_;
    content.AuxHeader = AuxHeader();
    DwgBitWriter templ;
    templ.RS(0);
    // The second number is 0 for inches and 1 otherwise, so a metric drawing gives the bytes 00 00
    // 01 00.
    templ.RS(Inches() ? 0 : 1);
    content.Template = templ.ToString();
    return content;
}

DwgContent BuildDwgContent(const CadDocument& document) {
    return DwgContentBuilder(document).Build();
}

}  // namespace tessaly::exporting::cad::detail
