/*
 * Writes a STEP file to a stream while its entities are being added. The constructor writes the
 * header and the shared entities #1 to #9, which later ones name by literal number. Begin opens an
 * entity under the next free number and EndLine closes it, so the methods write an entity's parts
 * first and refer back to them. Faceted turns a triangle mesh into a body, Style notes coloured
 * items, and Finish lists those and ends the file. A stream failure is final: from then on, adding
 * entities throws.
 */
#include "export/base/StepPart21Writer.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <exception>
#include <ostream>

#include "common/Diagnostics.h"
#include "common/Format.h"
#include "common/Utf8.h"
#include "export/base/detail/RealText.h"
#include "platform/Exceptions.h"

namespace tessaly::exporting {

namespace {

void AppendInt(std::string& out, std::int64_t value) {
    char buffer[24];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

// Fields have fixed widths with leading zeros, and no time zone is written.
std::string FormatTimeStamp(const common::DateTime& time) {
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", time.Year(), time.Month(), time.Day(),
                  time.Hour(), time.Minute(), time.Second());
    return text;
}

// Tests whole code points, not bytes. An empty text counts as blank, which Product relies on to
// give nameless products an identifier.
bool IsBlank(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size())
        if (!common::utf8::IsWhiteSpace(common::utf8::Next(text, pos))) return false;
    return true;
}

// Numbers the distinct points of a faceted body in order of first use. Points compare exactly,
// a NaN equal to a NaN.
class PointWelder {
public:
    // The positions are borrowed and must outlive the welder. The table size is a power of two, so
    // a mask can replace the modulo, and at least twice the expected count: 100 points give 256
    // slots. A low estimate only costs a call of Grow.
    PointWelder(std::span<const ExchangePoint> positions, std::size_t expected)
        : positions_(positions), numbers_(positions.size(), -1) {
        std::size_t capacity = 16;
        while (capacity < expected * 2) capacity <<= 1;
        table_.assign(capacity, -1);
        mask_ = capacity - 1;
    }

    // The number is cached for each position index, so a later pass over the same triangles gets
    // the same numbers without hashing again; Faceted depends on this. The index must already be
    // known to be in range.
    std::int32_t Number(std::int32_t index) {
        std::int32_t& number = numbers_[static_cast<std::size_t>(index)];
        if (number >= 0) return number;
        const ExchangePoint& point = positions_[static_cast<std::size_t>(index)];
        // Linear probing that ends at an equal point or at the first empty slot. The table is
        // never more than half full, so there is an empty slot to find. Equal points must have
        // equal hashes, or they would receive two numbers.
        for (std::size_t slot = point.Hash() & mask_;; slot = (slot + 1) & mask_) {
            const std::int32_t found = table_[slot];
            if (found < 0) {
                // Growing rearranges the table, so `slot` is stale afterwards; Insert searches for
                // a place anew.
                if (firstUse_.size() * 2 >= table_.size()) Grow();
                return number = Insert(point, index);
            }
            if (positions_[static_cast<std::size_t>(firstUse_[static_cast<std::size_t>(found)])] == point)
                return number = found;
        }
    }

    // Position index of each number.
    const std::vector<std::int32_t>& FirstUse() const { return firstUse_; }

private:
    std::int32_t Insert(const ExchangePoint& point, std::int32_t index) {
        const auto number = static_cast<std::int32_t>(firstUse_.size());
        firstUse_.push_back(index);
        Place(point, number);
        return number;
    }
    // Compares nothing, so the point must not be in the table yet.
    void Place(const ExchangePoint& point, std::int32_t number) {
        std::size_t slot = point.Hash() & mask_;
        while (table_[slot] >= 0) slot = (slot + 1) & mask_;
        table_[slot] = number;
    }
    // Only the slots change. The numbers are positions in firstUse_ and stay as handed out.
    void Grow() {
        table_.assign(table_.size() * 2, -1);
        mask_ = table_.size() - 1;
        for (std::size_t n = 0; n < firstUse_.size(); ++n)
            Place(positions_[static_cast<std::size_t>(firstUse_[n])], static_cast<std::int32_t>(n));
    }

    std::span<const ExchangePoint> positions_;
    // Number of each position, -1 until it is first asked for.
    std::vector<std::int32_t> numbers_;
    std::vector<std::int32_t> firstUse_;
    // Hash slots holding point numbers, -1 when empty.
    std::vector<std::int32_t> table_;
    std::size_t mask_ = 0;
};

// Closed when every directed edge occurs once and its reverse once. Each edge is listed at its
// lower end with its other end and its direction, so a sort of one point's short list brings
// the two uses of an edge together; the lists take 4 bytes an edge.
template <typename ForEachTriangle>
bool IsClosedShell(std::size_t points, ForEachTriangle&& forEachTriangle) {
    // Counts are stored one place to the right, so that the running sum below turns start[v] into
    // the beginning of v's list. The lists get exactly the counted size, so both passes must
    // deliver the same triangles.
    std::vector<std::uint32_t> start(points + 1, 0);
    forEachTriangle([&](std::int32_t a, std::int32_t b, std::int32_t c) {
        ++start[static_cast<std::size_t>(std::min(a, b)) + 1];
        ++start[static_cast<std::size_t>(std::min(b, c)) + 1];
        ++start[static_cast<std::size_t>(std::min(c, a)) + 1];
    });
    for (std::size_t v = 1; v <= points; ++v) start[v] += start[v - 1];
    std::vector<std::uint32_t> ends(start[points]);
    auto put = [&](std::int32_t from, std::int32_t to) {
        const auto low = static_cast<std::size_t>(std::min(from, to));
        // The other end moves up one bit and the lowest bit holds the direction: 3 to 7 goes into
        // the list of 3 as 14, and 7 to 3 into the same list as 15. Point numbers are non-negative
        // 32-bit integers, so the shift loses nothing.
        ends[start[low]++] = static_cast<std::uint32_t>(std::max(from, to)) << 1 | (from > to ? 1u : 0u);
    };
    forEachTriangle([&](std::int32_t a, std::int32_t b, std::int32_t c) {
        put(a, b);
        put(b, c);
        put(c, a);
    });
    // Each start[v] now marks the end of v's list.
    std::size_t begin = 0;
    for (std::size_t v = 0; v < points; ++v) {
        const std::size_t end = start[v];
        // An odd length means that some edge lacks its partner.
        if ((end - begin) % 2 != 0) return false;
        std::sort(ends.begin() + static_cast<std::ptrdiff_t>(begin), ends.begin() + static_cast<std::ptrdiff_t>(end));
        for (std::size_t i = begin; i < end; i += 2) {
            const std::uint32_t first = ends[i];
            const std::uint32_t second = ends[i + 1];
            // Sorting puts a proper pair side by side as an even value and the odd one after it,
            // 14 then 15. Two neighbouring triangles with opposite winding use their edge in the
            // same direction, 14 and 14, and make the shell count as open.
            if ((first >> 1) != (second >> 1) || (first & 1) != 0 || (second & 1) != 1) return false;
            // Catches an edge used more than twice, as where three faces meet: 14, 15, 15.
            if (i + 2 < end && (ends[i + 2] >> 1) == (first >> 1)) return false;
        }
        begin = end;
    }
    // Without any edge there is no shell to be closed.
    return begin > 0;
}

}  // namespace

std::string StepItem::ToString() const {
    return common::Format("StepItem {{ Id = {0}, Kind = {1} }}", Id,
                          Kind == StepItemKind::Solid          ? "Solid"
                          : Kind == StepItemKind::Sheet        ? "Sheet"
                          : Kind == StepItemKind::FacetedSolid ? "FacetedSolid"
                                                               : "FacetedSheet");
}

std::string StepProduct::ToString() const {
    return common::Format("StepProduct {{ Definition = {0}, Shape = {1} }}", Definition, Shape);
}

// The stream is borrowed and must outlive the writer, whose destructor may still write to it. The
// number of uncaught exceptions is noted so that the destructor can tell whether one thrown since
// then is unwinding the stack.
StepPart21Writer::StepPart21Writer(std::ostream& stream, std::string name,
                                   const std::optional<MeshExportMetadata>& metadata,
                                   const std::optional<std::string>& originatingSystem)
    : ExchangeWriter(std::move(name), metadata, originatingSystem),
      stream_(stream),
      uncaught_(std::uncaught_exceptions()) {
    buffer_.reserve(FlushThreshold + 4096);
    WriteHeader(metadata);
}

// Finishes a file that the caller left open, but not after a failure or during unwinding, so that
// a half-written file does not get a proper ending. An error here is only traced, since a
// destructor must not throw; callers who need to learn of it call Finish themselves.
StepPart21Writer::~StepPart21Writer() {
    if (finished_ || failed_ || std::uncaught_exceptions() > uncaught_) return;
    try {
        Finish();
    } catch (const std::exception& e) {
        TESSALY_TRACE_ERROR("Failed to finish the STEP file '" + Name() + "': " + DescribeException(e));
    }
}

void StepPart21Writer::WriteHeader(const std::optional<MeshExportMetadata>& metadata) {
    // The subject comes first, then the title, then the name. Only an absent field passes the
    // choice on; one that is present but empty is used.
    const std::string* description = &Name();
    if (metadata && metadata->Subject)
        description = &*metadata->Subject;
    else if (metadata && metadata->Title)
        description = &*metadata->Title;
    Put("ISO-10303-21;\r\nHEADER;\r\nFILE_DESCRIPTION((");
    Put(Text(*description));
    Put("),'2;1');\r\nFILE_NAME(");
    Put(Text(Name()));
    Put(",");
    Put(Text(FormatTimeStamp(TimeStamp())));
    Put(",(");
    Put(Text(Author()));
    Put("),(''),");
    Put(Text(Producer()));
    Put(",");
    Put(Text(OriginatingSystem()));
    Put(",'');\r\nFILE_SCHEMA(('AUTOMOTIVE_DESIGN { 1 0 10303 214 1 1 1 1 }'));\r\nENDSEC;\r\nDATA;\r\n");
    // These nine must stay first, in this order and numbered from 1, because Product,
    // Representation and Finish also name some of them literally. #3 and #4 are the product
    // contexts, #5 to #7 the units, #8 the uncertainty and #9 the 3D context of the
    // representations.
    Add("APPLICATION_CONTEXT", "'core data for automotive mechanical design processes'");
    Add("APPLICATION_PROTOCOL_DEFINITION", "'international standard','automotive_design',2000,#1");
    Add("PRODUCT_CONTEXT", "'',#1,'mechanical'");
    Add("PRODUCT_DEFINITION_CONTEXT", "'part definition',#1,'design'");
    AddComplex("LENGTH_UNIT()NAMED_UNIT(*)SI_UNIT(.MILLI.,.METRE.)");
    AddComplex("NAMED_UNIT(*)PLANE_ANGLE_UNIT()SI_UNIT($,.RADIAN.)");
    AddComplex("NAMED_UNIT(*)SI_UNIT($,.STERADIAN.)SOLID_ANGLE_UNIT()");
    Add("UNCERTAINTY_MEASURE_WITH_UNIT", "LENGTH_MEASURE(1.E-06),#5,'distance_accuracy_value','confusion accuracy'");
    AddComplex(
        "GEOMETRIC_REPRESENTATION_CONTEXT(3)GLOBAL_UNCERTAINTY_ASSIGNED_CONTEXT((#8))"
        "GLOBAL_UNIT_ASSIGNED_CONTEXT((#5,#6,#7))REPRESENTATION_CONTEXT('','3D')");
}

void StepPart21Writer::Finish() {
    // A second call does nothing, while a call after a failure throws from CheckOpen, since the
    // file can no longer be completed.
    if (finished_) return;
    CheckOpen();
    // One entity lists all styled items, so it has to wait until no more can come. Without
    // coloured items it is left out.
    if (!styledItems_.empty()) {
        Begin();
        Put("MECHANICAL_DESIGN_GEOMETRIC_PRESENTATION_REPRESENTATION('',(");
        for (std::size_t i = 0; i < styledItems_.size(); ++i) {
            if (i > 0) Put(",");
            PutRef(styledItems_[i]);
            // Long lists are flushed in the middle of an entity; the buffer is plain text, so it
            // may be cut anywhere.
            FlushIfFull();
        }
        Put("),#9");
        EndLine();
    }
    Put("ENDSEC;\r\nEND-ISO-10303-21;\r\n");
    Flush();
    // Depending on its settings the stream reports an error by throwing or only in its state. Both
    // ways set failed_, which keeps the destructor from trying to finish again.
    try {
        stream_.flush();
    } catch (...) {
        failed_ = true;
        throw;
    }
    if (!stream_) {
        failed_ = true;
        throw IoError("Cannot write the STEP file '" + Name() + "'");
    }
    finished_ = true;
}

void StepPart21Writer::CheckOpen() const {
    if (finished_) throw ObjectDisposedError("StepPart21Writer");
    if (failed_) throw InvalidOperationError("The STEP file '" + Name() + "' could not be written");
}

// Leaves the entity open in the buffer. No other may begin before EndLine, or its text would land
// inside this one, so callers write the parts first and keep their numbers.
std::int32_t StepPart21Writer::Begin() {
    CheckOpen();
    const std::int32_t number = next_++;
    Put("#");
    AppendInt(buffer_, number);
    Put("=");
    return number;
}

// Supplies the last closing parenthesis, so callers leave exactly one open: that of the argument
// list, or the outer one of a complex entity.
void StepPart21Writer::EndLine() {
    Put(");\r\n");
    FlushIfFull();
}

void StepPart21Writer::PutRef(std::int32_t number) {
    Put("#");
    AppendInt(buffer_, number);
}

void StepPart21Writer::PutReal(double value) {
    detail::AppendReal(buffer_, value);
}

// First 20, step 3 and count 3 give #20,#23,#26. This suits entities written in groups of equal
// size, such as the faces in Faceted.
void StepPart21Writer::PutRefList(std::int32_t first, std::int32_t step, std::int64_t count) {
    for (std::int64_t i = 0; i < count; ++i) {
        if (i > 0) Put(",");
        PutRef(static_cast<std::int32_t>(first + i * step));
        FlushIfFull();
    }
}

// After a failed write part of the text may already be in the stream, so nothing is tried again
// and failed_ blocks further entities.
void StepPart21Writer::Flush() {
    if (buffer_.empty()) return;
    try {
        stream_.write(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
    } catch (...) {
        failed_ = true;
        throw;
    }
    buffer_.clear();
    if (!stream_) {
        failed_ = true;
        throw IoError("Cannot write the STEP file '" + Name() + "'");
    }
}

// The arguments go out as they are, so texts in them must already have passed through Text, which
// adds the quotes and escapes.
std::int32_t StepPart21Writer::Add(std::string_view type, std::string_view arguments) {
    const std::int32_t number = Begin();
    Put(type);
    Put("(");
    Put(arguments);
    EndLine();
    return number;
}

// Writes one instance made of several partial entities inside an outer pair of parentheses. The
// format wants the parts in alphabetical order, and the caller has to supply them that way.
std::int32_t StepPart21Writer::AddComplex(std::string_view parts) {
    const std::int32_t number = Begin();
    Put("(");
    Put(parts);
    EndLine();
    return number;
}

std::string StepPart21Writer::Ref(std::int32_t number) {
    std::string text = "#";
    AppendInt(text, number);
    return text;
}

std::string StepPart21Writer::Refs(std::span<const std::int32_t> numbers) {
    std::string text;
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        if (i > 0) text += ',';
        text += '#';
        AppendInt(text, numbers[i]);
    }
    return text;
}

std::string StepPart21Writer::Reals(std::span<const double> values) {
    std::string text;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0) text += ',';
        detail::AppendReal(text, values[i]);
    }
    return text;
}

std::string StepPart21Writer::Integers(std::span<const std::int32_t> values) {
    std::string text;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0) text += ',';
        AppendInt(text, values[i]);
    }
    return text;
}

// The result includes its quotes, so an empty text gives a pair of them.
std::string StepPart21Writer::Text(std::string_view value) {
    static constexpr char Hex[] = "0123456789ABCDEF";
    std::string text = "'";
    std::size_t pos = 0;
    while (pos < value.size()) {
        const char32_t c = common::utf8::Next(value, pos);
        // Both characters have a meaning inside a STEP string and stand for themselves when
        // doubled: it's becomes 'it''s'.
        if (c == '\'' || c == '\\') {
            text += static_cast<char>(c);
            text += static_cast<char>(c);
        } else if (c >= 32 && c <= 126) {
            text += static_cast<char>(c);
        } else if (c < 32 || (c >= 127 && c <= 159)) {
            // Control characters, DEL and U+0080 to U+009F leave no trace in the result.
            continue;
        } else if (c <= 0xFFFF) {
            text += "\\X2\\";
            for (int shift = 12; shift >= 0; shift -= 4) text += Hex[(c >> shift) & 0xF];
            text += "\\X0\\";
        } else {
            text += "\\X4\\";
            for (int shift = 28; shift >= 0; shift -= 4) text += Hex[(c >> shift) & 0xF];
            text += "\\X0\\";
        }
    }
    text += '\'';
    return text;
}

std::int32_t StepPart21Writer::Triple(std::string_view entity, const ExchangePoint& p) {
    const std::int32_t number = Begin();
    Put(entity);
    Put("('',(");
    PutReal(p.X);
    Put(",");
    PutReal(p.Y);
    Put(",");
    PutReal(p.Z);
    Put(")");
    EndLine();
    return number;
}

std::int32_t StepPart21Writer::Point(const ExchangePoint& p) {
    return Triple("CARTESIAN_POINT", p);
}

std::int32_t StepPart21Writer::Direction(const ExchangePoint& d) {
    return Triple("DIRECTION", d);
}

std::int32_t StepPart21Writer::Vector(const ExchangePoint& v) {
    // Splits the vector into a unit direction and a length: (3,0,4) gives (0.6,0,0.8) and 5. A
    // zero vector has no direction and would divide by zero, so it gets the x axis with length 0;
    // a NaN length fails the test and takes the same way.
    const double length = std::sqrt(v.X * v.X + v.Y * v.Y + v.Z * v.Z);
    const std::int32_t direction =
        length > 0 ? Direction({v.X / length, v.Y / length, v.Z / length}) : Direction({1, 0, 0});
    const std::int32_t number = Begin();
    Put("VECTOR('',");
    PutRef(direction);
    Put(",");
    PutReal(length);
    EndLine();
    return number;
}

std::int32_t StepPart21Writer::Point2D(double u, double v) {
    const std::int32_t number = Begin();
    Put("CARTESIAN_POINT('',(");
    PutReal(u);
    Put(",");
    PutReal(v);
    Put(")");
    EndLine();
    return number;
}

std::int32_t StepPart21Writer::ParameterContext() {
    // Written on first use and then shared. Entity numbers start at 1, so 0 can mean that it does
    // not exist yet.
    if (parameterContext_ == 0)
        parameterContext_ = AddComplex(
            "GEOMETRIC_REPRESENTATION_CONTEXT(2)PARAMETRIC_REPRESENTATION_CONTEXT()"
            "REPRESENTATION_CONTEXT('2D SPACE','')");
    return parameterContext_;
}

std::int32_t StepPart21Writer::Axis(const ExchangePoint& location, const ExchangePoint& axis,
                                    const ExchangePoint& reference) {
    // Separate statements fix the order of the numbers; as operands of one expression the calls
    // could run in any order. The directions are written as given, neither normalised nor checked
    // for a right angle.
    const std::int32_t point = Point(location);
    const std::int32_t z = Direction(axis);
    const std::int32_t x = Direction(reference);
    return Add("AXIS2_PLACEMENT_3D", "''," + Ref(point) + "," + Ref(z) + "," + Ref(x));
}

std::int32_t StepPart21Writer::Origin() {
    return Axis({0, 0, 0}, {0, 0, 1}, {1, 0, 0});
}

StepProduct StepPart21Writer::Product(std::string_view name) {
    ++productCount_;
    // The identifier must not be blank, so a nameless product gets its running number: the third
    // product becomes '3'. Its name field still holds the text as passed.
    std::string identifier = IsBlank(name) ? std::to_string(productCount_) : std::string(name);
    const std::int32_t product = Add("PRODUCT", Text(identifier) + "," + Text(name) + ",'',(#3)");
    Add("PRODUCT_RELATED_PRODUCT_CATEGORY", "'part',$,(" + Ref(product) + ")");
    const std::int32_t formation = Add("PRODUCT_DEFINITION_FORMATION", "'',''," + Ref(product));
    const std::int32_t definition = Add("PRODUCT_DEFINITION", "'design',''," + Ref(formation) + ",#4");
    const std::int32_t shape = Add("PRODUCT_DEFINITION_SHAPE", "'',''," + Ref(definition));
    // Assemble links products through the definition, and Define attaches a representation to the
    // shape.
    return {definition, shape};
}

std::int32_t StepPart21Writer::Representation(std::string_view name, std::span<const StepItem> items,
                                              std::int32_t placement) {
    std::optional<StepItemKind> kind;
    bool mixed = false;
    bool any = false;
    for (const auto& item : items) {
        // Id 0 is what Faceted returns for a body without faces; such items neither affect the
        // choice of the entity nor appear in the list.
        if (item.Id == 0) continue;
        if (!any)
            kind = item.Kind;
        else if (item.Kind != *kind)
            mixed = true;
        any = true;
    }
    std::string_view entity = "SHAPE_REPRESENTATION";
    // The specific entity types are used only when all items are of one kind. A solid together
    // with a sheet, or no items at all, keeps the general SHAPE_REPRESENTATION.
    if (any && !mixed) {
        switch (*kind) {
            case StepItemKind::Solid:
                entity = "ADVANCED_BREP_SHAPE_REPRESENTATION";
                break;
            case StepItemKind::Sheet:
                entity = "MANIFOLD_SURFACE_SHAPE_REPRESENTATION";
                break;
            case StepItemKind::FacetedSolid:
                entity = "FACETED_BREP_SHAPE_REPRESENTATION";
                break;
            case StepItemKind::FacetedSheet:
                entity = "SHAPE_REPRESENTATION";
                break;
        }
    }
    const std::int32_t number = Begin();
    Put(entity);
    Put("(");
    Put(Text(name));
    Put(",(");
    // The placement always leads the list, so the list is not empty even when every item was
    // skipped.
    PutRef(placement);
    for (const auto& item : items) {
        if (item.Id == 0) continue;
        Put(",");
        PutRef(item.Id);
        FlushIfFull();
    }
    Put("),#9");
    EndLine();
    return number;
}

std::int32_t StepPart21Writer::Representation(std::string_view name, std::span<const std::int32_t> references) {
    return Add("SHAPE_REPRESENTATION", Text(name) + ",(" + Refs(references) + "),#9");
}

std::int32_t StepPart21Writer::Define(const StepProduct& product, std::int32_t representation) {
    return Add("SHAPE_DEFINITION_REPRESENTATION", Ref(product.Shape) + "," + Ref(representation));
}

std::int32_t StepPart21Writer::Assemble(const StepProduct& assembly, std::int32_t assemblyRepresentation,
                                        const StepProduct& component, std::int32_t componentRepresentation,
                                        std::int32_t componentOrigin, std::int32_t placement,
                                        std::string_view instanceName) {
    // Counts usages over the whole file, so that each gets its own identifier, NAUO1, NAUO2 and so
    // on, even when the same component is placed repeatedly.
    ++assemblyCount_;
    const std::int32_t usage = Add("NEXT_ASSEMBLY_USAGE_OCCURRENCE",
                                   Text("NAUO" + std::to_string(assemblyCount_)) + "," + Text(instanceName) + ",''," +
                                       Ref(assembly.Definition) + "," + Ref(component.Definition) + ",$");
    const std::int32_t shape = Add("PRODUCT_DEFINITION_SHAPE", Text(instanceName) + ",''," + Ref(usage));
    // The order of the two placements matches that of the representations in the relationship
    // below: the component first, the assembly second. Swapping only one of the pairs would invert
    // the placement.
    const std::int32_t transformation =
        Add("ITEM_DEFINED_TRANSFORMATION", "'',''," + Ref(componentOrigin) + "," + Ref(placement));
    const std::int32_t relationship =
        AddComplex("REPRESENTATION_RELATIONSHIP('',''," + Ref(componentRepresentation) + "," +
                   Ref(assemblyRepresentation) + ")REPRESENTATION_RELATIONSHIP_WITH_TRANSFORMATION(" +
                   Ref(transformation) + ")SHAPE_REPRESENTATION_RELATIONSHIP()");
    return Add("CONTEXT_DEPENDENT_SHAPE_REPRESENTATION", Ref(relationship) + "," + Ref(shape));
}

// Places a representation as an item of another one, moved and scaled. Each call writes its own
// map, also for a representation that was mapped before.
std::int32_t StepPart21Writer::Mapped(std::int32_t representation, std::int32_t origin, const ExchangePoint& location,
                                      const ExchangePoint& axis1, const ExchangePoint& axis2,
                                      const ExchangePoint& axis3, double scale) {
    const std::int32_t map = Add("REPRESENTATION_MAP", Ref(origin) + "," + Ref(representation));
    const std::int32_t a1 = Direction(axis1);
    const std::int32_t a2 = Direction(axis2);
    const std::int32_t point = Point(location);
    const std::int32_t a3 = Direction(axis3);
    // The attribute order is first axis, second axis, origin, scale, third axis, so the third axis
    // comes last and not beside the others.
    const std::int32_t operatorNumber =
        Add("CARTESIAN_TRANSFORMATION_OPERATOR_3D",
            "'',"
            "''," +
                Ref(a1) + "," + Ref(a2) + "," + Ref(point) + "," + Real(scale) + "," + Ref(a3));
    return Add("MAPPED_ITEM", "''," + Ref(map) + "," + Ref(operatorNumber));
}

// The item number is written as given, so the 0 that Faceted returns for an empty body must not be
// passed.
void StepPart21Writer::Style(std::int32_t item, const ExchangeColor& color) {
    CheckOpen();
    // The chain from the colour to the style assignment takes seven entities, so it is written
    // once for each colour and shared. The colour is stored only when the chain is complete.
    auto found = styles_.find(detail::ColorKey{color});
    std::int32_t assignment;
    if (found != styles_.end()) {
        assignment = found->second;
    } else {
        const std::int32_t colour =
            Add("COLOUR_RGB", "''," + Real(color.X) + "," + Real(color.Y) + "," + Real(color.Z));
        const std::int32_t fillColour = Add("FILL_AREA_STYLE_COLOUR", "''," + Ref(colour));
        const std::int32_t fillStyle = Add("FILL_AREA_STYLE", "'',(" + Ref(fillColour) + ")");
        const std::int32_t fillArea = Add("SURFACE_STYLE_FILL_AREA", Ref(fillStyle));
        const std::int32_t side = Add("SURFACE_SIDE_STYLE", "'',(" + Ref(fillArea) + ")");
        const std::int32_t usage = Add("SURFACE_STYLE_USAGE", ".BOTH.," + Ref(side));
        assignment = Add("PRESENTATION_STYLE_ASSIGNMENT", "(" + Ref(usage) + ")");
        styles_.emplace(detail::ColorKey{color}, assignment);
    }
    // Each styled item is written at once, but Finish needs its number for the closing list.
    styledItems_.push_back(Add("STYLED_ITEM", "'color',(" + Ref(assignment) + ")," + Ref(item)));
}

StepItem StepPart21Writer::Faceted(std::string_view name, std::span<const ExchangePoint> positions,
                                   std::span<const std::int32_t> indices) {
    // Checked here as well as in Begin, because a mesh without usable faces returns before any
    // entity is begun.
    CheckOpen();
    // One or two indices left over at the end are ignored.
    const std::size_t triangles = indices.size() / 3;
    const auto positionCount = static_cast<std::int64_t>(positions.size());
    // Must pass before the welder sees a triangle, since Number uses the index without a check. A
    // triangle with a bad index is skipped as a whole.
    auto valid = [&](std::size_t t) {
        for (std::size_t k = 0; k < 3; ++k) {
            const std::int32_t index = indices[3 * t + k];
            if (index < 0 || index >= positionCount) return false;
        }
        return true;
    };

    // Number the points in order of first use; the triangles that keep three distinct points
    // are the faces.
    PointWelder welder(positions, std::min<std::size_t>(positions.size(), indices.size()));
    // Runs once to count, twice inside IsClosedShell and once to write. The first run fixes the
    // point numbers, and the later ones find the same faces in the same order.
    auto forEachFace = [&](auto&& face) {
        for (std::size_t t = 0; t < triangles; ++t) {
            if (!valid(t)) continue;
            const std::int32_t a = welder.Number(indices[3 * t]);
            const std::int32_t b = welder.Number(indices[3 * t + 1]);
            const std::int32_t c = welder.Number(indices[3 * t + 2]);
            if (a != b && b != c && a != c) face(a, b, c);
        }
    };
    std::int64_t kept = 0;
    forEachFace([&](std::int32_t, std::int32_t, std::int32_t) { ++kept; });
    // An empty shell is not a valid body: write nothing for it.
    if (kept == 0) return {0, StepItemKind::FacetedSheet};
    const bool closed = IsClosedShell(welder.FirstUse().size(), forEachFace);

    // Each Point call writes exactly one entity, so point n gets the number pointBase + n. Writing
    // anything else in this loop would break the references in the loops below.
    const std::int32_t pointBase = next_;
    for (std::int32_t index : welder.FirstUse()) Point(positions[static_cast<std::size_t>(index)]);

    // Each face takes three entities, loop, bound and face, so the k-th FACE is faceBase + 2 + 3k.
    // A cube with 8 points and 12 triangles, starting at #10, has its points at #10 to #17, its
    // faces at #20, #23 up to #53, and its shell at #54.
    const std::int32_t faceBase = next_;
    forEachFace([&](std::int32_t a, std::int32_t b, std::int32_t c) {
        const std::int32_t loop = Begin();
        Put("POLY_LOOP('',(");
        PutRef(pointBase + a);
        Put(",");
        PutRef(pointBase + b);
        Put(",");
        PutRef(pointBase + c);
        Put(")");
        EndLine();
        const std::int32_t bound = Begin();
        Put("FACE_OUTER_BOUND('',");
        PutRef(loop);
        Put(",.T.");
        EndLine();
        Begin();
        Put("FACE('',(");
        PutRef(bound);
        Put(")");
        EndLine();
    });

    const std::int32_t shell = Begin();
    Put(closed ? "CLOSED_SHELL('',(" : "OPEN_SHELL('',(");
    // Picks out the FACE entities by that spacing instead of storing their numbers; a change to
    // the group of three above must change the offset and step here too.
    PutRefList(faceBase + 2, 3, kept);
    Put(")");
    EndLine();
    // A closed shell bounds a solid, while an open one can only be a surface model. The returned
    // kind lets Representation choose the matching entity.
    if (closed) {
        const std::int32_t body = Add("FACETED_BREP", Text(name) + "," + Ref(shell));
        return {body, StepItemKind::FacetedSolid};
    }
    const std::int32_t model = Add("SHELL_BASED_SURFACE_MODEL", Text(name) + ",(" + Ref(shell) + ")");
    return {model, StepItemKind::FacetedSheet};
}

}  // namespace tessaly::exporting
