/*
 * Collects entities as packed 80-column lines and writes them out as one IGES file at the end.
 * Add, Color, Transform and Patch turn their input into parameter texts and meet in AddEntity,
 * which packs the parameter lines, stores a directory record and returns the entity's pointer. A
 * pointer exists only once its entity is added, so colours, matrices and other referenced entities
 * come before their users. Write formats the start and global sections, turns the stored records
 * into directory lines, copies the parameter lines unchanged and closes with the line counts of
 * the sections.
 */
#include "export/base/IgesFileWriter.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ostream>

#include "common/Utf8.h"
#include "export/base/detail/RealText.h"
#include "export/base/detail/SpillBuffer.h"
#include "platform/Exceptions.h"

namespace tessaly::exporting {

namespace {

// Data columns of a line of 80 characters. A start or global line has 72, then the section letter
// and 7 digits of sequence number. A parameter line has 64, a space, 7 digits for the owner's
// directory pointer, the letter P and 7 digits of sequence number.
constexpr std::size_t GlobalWidth = 72;
constexpr std::size_t ParameterWidth = 64;
constexpr std::size_t OutputChunk = std::size_t{1} << 20;

// Right-aligns a number in `width` columns (wider numbers are never passed: counts are
// checked against the format's limits when entities are added).
void AppendRight(std::string& out, std::int64_t value, std::size_t width) {
    char digits[24];
    auto result = std::to_chars(digits, digits + sizeof digits, value);
    const auto length = static_cast<std::size_t>(result.ptr - digits);
    if (length < width) out.append(width - length, ' ');
    out.append(digits, length);
}

// Longer text is not cut and would shift the columns after it, so callers pass at most `width`
// characters: Write cuts the name first, and Pack emits no line beyond its width.
void AppendPadded(std::string& out, std::string_view text, std::size_t width) {
    out.append(text);
    if (text.size() < width) out.append(width - text.size(), ' ');
}

// The text with every UTF-16 code unit outside ASCII as `replacement`, so that widths count
// what the file will hold.
std::string ToAsciiUnits(std::string_view text, char replacement, bool replaceControls) {
    std::string result;
    result.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        const char32_t c = common::utf8::Next(text, pos);
        // A code point above U+FFFF takes two UTF-16 units and so becomes two replacements. Code
        // 127 goes the way of the controls: kept when they are kept, replaced when they are
        // replaced.
        if (c > 0xFFFF)
            result.append(2, replacement);
        else if (c > 126 || (replaceControls && c < 32))
            result += c < 128 && !replaceControls ? static_cast<char>(c) : replacement;
        else
            result += static_cast<char>(c);
    }
    return result;
}

bool IsAscii(std::string_view text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

// Parameter packing: items joined by "," and ended by ";", filled into lines of `width`
// characters; an item wider than a line is cut into whole lines and its rest starts the next.
template <typename Emit>
void Pack(std::span<const std::string_view> items, std::size_t width, Emit&& emit) {
    // Sized for the larger of the two widths in use; a `width` above GlobalWidth would make the
    // copies below run past its end.
    char line[GlobalWidth];
    std::size_t length = 0;
    std::string wide;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const std::string_view item = items[i];
        const char delimiter = i + 1 < items.size() ? ',' : ';';
        const std::size_t size = item.size() + 1;
        // An item that does not fit with its delimiter moves to a new line whole. At width 64, a
        // line holding 60 characters still takes an item of 3 and its comma, but not one of 4.
        if (length > 0 && length + size > width) {
            emit(std::string_view(line, length));
            length = 0;
        }
        // `length` is 0 here, since earlier content was emitted just above. An item of 130
        // characters and its delimiter make 131: two full lines of 64 and 3 characters left over.
        // The loop stops at `width`, not below it, so the rest is never empty and always fits
        // `line`.
        if (size > width) {
            wide.assign(item);
            wide += delimiter;
            std::string_view rest = wide;
            while (rest.size() > width) {
                emit(rest.substr(0, width));
                rest.remove_prefix(width);
            }
            std::memcpy(line, rest.data(), rest.size());
            length = rest.size();
            continue;
        }
        std::memcpy(line + length, item.data(), item.size());
        line[length + item.size()] = delimiter;
        length += size;
    }
    if (length > 0) emit(std::string_view(line, length));
}

// Gives YYYYMMDD.HHMMSS, always with leading zeros, which Text then wraps as a 15-character
// string.
std::string FormatDate(const common::DateTime& time) {
    char text[32];
    std::snprintf(text, sizeof text, "%04d%02d%02d.%02d%02d%02d", time.Year(), time.Month(), time.Day(), time.Hour(),
                  time.Minute(), time.Second());
    return text;
}

// Comparisons with a NaN are false and could silently drop it, so both sides are tested first and
// a NaN on either one wins.
double MaxOrNaN(double a, double b) noexcept {
    if (std::isnan(a) || std::isnan(b)) return std::numeric_limits<double>::quiet_NaN();
    return a > b ? a : b;
}

// Collects output and hands it to the stream in large writes.
class Output {
public:
    // The spare 256 bytes hold what one directory entry can add past the threshold, two lines of
    // 82 bytes with their line breaks, so the directory loop does not make the buffer reallocate.
    explicit Output(std::ostream& stream) : stream_(stream) { buffer_.reserve(OutputChunk + 256); }
    std::string& Buffer() { return buffer_; }
    // Without `force` the text waits until a full chunk has gathered, so this can be called after
    // each entry. The last part leaves only with `force`.
    void Flush(bool force = false) {
        if (buffer_.empty() || (!force && buffer_.size() < OutputChunk)) return;
        Send(buffer_);
        buffer_.clear();
    }
    void Send(std::string_view bytes) {
        stream_.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!stream_) throw IoError("Cannot write the IGES file");
    }

private:
    std::ostream& stream_;
    std::string buffer_;
};

}  // namespace

// Two buffers, because parameter lines are final text as soon as they are added, while a directory
// entry must wait: a later entity can still mark it dependent.
IgesFileWriter::IgesFileWriter(std::string name, const std::optional<MeshExportMetadata>& metadata,
                               const std::optional<std::string>& originatingSystem)
    : ExchangeWriter(std::move(name), metadata, originatingSystem),
      parameterLines_(std::make_unique<detail::SpillBuffer>()),
      directory_(std::make_unique<detail::SpillBuffer>()) {}

// Defined here because the header only declares SpillBuffer, and destroying the unique_ptr members
// needs the complete type.
IgesFileWriter::~IgesFileWriter() = default;

std::string IgesFileWriter::Integer(std::int32_t value) {
    return std::to_string(value);
}

std::string IgesFileWriter::Text(std::string_view value) {
    // The count must match the characters that reach the file, so it is taken after the
    // replacement: "A", U+00D6 and "B" give "3HA_B".
    std::string characters = ToAsciiUnits(value, '_', true);
    if (characters.empty()) return {};
    return std::to_string(characters.size()) + "H" + characters;
}

void IgesFileWriter::RaiseMaximum(const ExchangePoint& point) noexcept {
    const double largest = MaxOrNaN(MaxOrNaN(std::fabs(point.X), std::fabs(point.Y)), std::fabs(point.Z));
    // Once the maximum is a NaN it stays one, since no later value compares greater than it.
    if (std::isnan(largest) || largest > maximumCoordinate_) maximumCoordinate_ = largest;
}

// Points written through here or Patch count towards the maximum in the global section; texts
// passed straight to Add do not.
void IgesFileWriter::Coordinates(std::vector<std::string>& parameters, const ExchangePoint& point) {
    parameters.push_back(Real(point.X));
    parameters.push_back(Real(point.Y));
    parameters.push_back(Real(point.Z));
    RaiseMaximum(point);
}

std::int32_t IgesFileWriter::Add(std::int32_t type, std::int32_t form, std::span<const std::string> parameters,
                                 std::span<const std::int32_t> references, std::int32_t transformation,
                                 const std::optional<ExchangeColor>& color) {
    // A directory entry names its colour by the negated pointer, -7 for the definition at 7, and 0
    // stands for no colour. Color may add an entity of its own, so it has to run before AddEntity
    // takes this entity's pointer.
    const std::int32_t colorValue = color ? -Color(*color) : 0;
    std::vector<std::string> ascii;
    std::vector<std::string_view> views;
    views.reserve(parameters.size());
    for (const auto& parameter : parameters) {
        if (IsAscii(parameter)) {
            views.emplace_back(parameter);
        } else {
            views.emplace_back();  // filled below, once `ascii` no longer moves
            ascii.push_back(ToAsciiUnits(parameter, '?', false));
        }
    }
    // Repeats the test in the same order, so the k-th non-ASCII parameter meets the k-th string of
    // `ascii`. Views taken in the first loop could dangle, because a growing vector moves its
    // strings.
    for (std::size_t i = 0, k = 0; i < parameters.size(); ++i)
        if (!IsAscii(parameters[i])) views[i] = ascii[k++];
    return AddEntity(type, form, views, references, transformation, colorValue, false);
}

std::int32_t IgesFileWriter::AddEntity(std::int32_t type, std::int32_t form,
                                       std::span<const std::string_view> parameters,
                                       std::span<const std::int32_t> references, std::int32_t transformation,
                                       std::int32_t color, bool definition) {
    if (count_ >= (MaximumSequenceNumber - 1) / 2)
        throw OverflowError(
            "The IGES file would need more directory lines than its 7-digit sequence numbers can count");
    const std::int32_t pointer = 2 * count_ + 1;

    char typeText[16];
    const auto typeEnd = std::to_chars(typeText, typeText + sizeof typeText, type).ptr;
    // Up to 63 parameters stay off the heap; Patch passes 37.
    std::string_view stackItems[64];
    std::vector<std::string_view> heapItems;
    std::span<std::string_view> items;
    if (parameters.size() + 1 <= std::size(stackItems)) {
        items = std::span<std::string_view>(stackItems, parameters.size() + 1);
    } else {
        heapItems.resize(parameters.size() + 1);
        items = heapItems;
    }
    // The parameter data begin with the type number, which callers therefore leave out of
    // `parameters`.
    items[0] = std::string_view(typeText, static_cast<std::size_t>(typeEnd - typeText));
    for (std::size_t i = 0; i < parameters.size(); ++i) items[i + 1] = parameters[i];

    scratch_.clear();
    std::int32_t lines = 0;
    const std::int32_t firstLine = parameterLineCount_ + 1;
    Pack(items, ParameterWidth, [&](std::string_view text) {
        AppendPadded(scratch_, text, ParameterWidth);
        scratch_ += ' ';
        AppendRight(scratch_, pointer, 7);
        scratch_ += 'P';
        AppendRight(scratch_, static_cast<std::int64_t>(firstLine) + lines, 7);
        scratch_ += "\r\n";
        ++lines;
    });
    // Tested before anything is stored, so after this throw the buffers and counts still describe
    // exactly the entities added before.
    if (static_cast<std::int64_t>(parameterLineCount_) + lines > MaximumSequenceNumber)
        throw OverflowError(
            "The IGES file would need more parameter lines than its 7-digit sequence numbers can count");

    parameterLines_->Append(scratch_);
    const DirectoryRecord record{type, firstLine, lines, form, transformation, color, definition ? 1 : 0};
    directory_->Append(std::string_view(reinterpret_cast<const char*>(&record), sizeof record));
    parameterLineCount_ += lines;
    ++count_;
    dependent_.push_back(false);

    // Pointer 5 belongs to entity (5 - 1) / 2 = 2. Zero, negative and forward references mark
    // nothing.
    for (std::int32_t reference : references)
        if (reference > 0 && reference < pointer) dependent_[static_cast<std::size_t>((reference - 1) / 2)] = true;
    return pointer;
}

// Components go out as percentages, so 0.5 is written as 50. The pointer is remembered only after
// AddEntity has succeeded, so a failed attempt leaves no entry behind.
std::int32_t IgesFileWriter::Color(const ExchangeColor& color) {
    if (auto found = colors_.find(detail::ColorKey{color}); found != colors_.end()) return found->second;
    char buffers[3][detail::RealTextCapacity];
    const float components[3] = {color.X, color.Y, color.Z};
    std::string_view parameters[3];
    for (int i = 0; i < 3; ++i)
        parameters[i] =
            std::string_view(buffers[i], detail::FormatReal(static_cast<double>(components[i]) * 100, buffers[i]));
    const std::int32_t pointer = AddEntity(314, 0, parameters, {}, 0, 0, true);
    colors_.emplace(detail::ColorKey{color}, pointer);
    return pointer;
}

std::int32_t IgesFileWriter::Transform(const ExchangePoint& x, const ExchangePoint& y, const ExchangePoint& z,
                                       const ExchangePoint& t) {
    // Three rows of four: one component of each axis, then that of the translation. This order is
    // what makes the axes columns.
    const double values[12] = {x.X, y.X, z.X, t.X, x.Y, y.Y, z.Y, t.Y, x.Z, y.Z, z.Z, t.Z};
    char buffers[12][detail::RealTextCapacity];
    std::string_view parameters[12];
    for (int i = 0; i < 12; ++i)
        parameters[i] = std::string_view(buffers[i], detail::FormatReal(values[i], buffers[i]));
    // Triple product of the axes, negative for a left-handed set: (1,0,0), (0,1,0), (0,0,-1) give
    // -1 and so form 1.
    const double determinant =
        x.X * (y.Y * z.Z - y.Z * z.Y) - x.Y * (y.X * z.Z - y.Z * z.X) + x.Z * (y.X * z.Y - y.Y * z.X);
    return AddEntity(124, determinant < 0 ? 1 : 0, parameters, {}, 0, 0, false);
}

std::int32_t IgesFileWriter::Patch(const ExchangePoint& p00, const ExchangePoint& p10, const ExchangePoint& p01,
                                   const ExchangePoint& p11, std::int32_t transformation,
                                   const std::optional<ExchangeColor>& color) {
    const std::int32_t colorValue = color ? -Color(*color) : 0;
    // The part that is the same for each patch: upper indices and degrees of 1, the property
    // flags, the knots 0 0 1 1 for both directions and four weights of 1. The 12 coordinates and
    // the parameter ranges in Tail follow, in the order that type 128 prescribes.
    static constexpr std::string_view Head[] = {"1",  "1",  "1",  "1",  "0",  "0",  "1",  "0",  "0",  "0.", "0.",
                                                "1.", "1.", "0.", "0.", "1.", "1.", "1.", "1.", "1.", "1."};
    static constexpr std::string_view Tail[] = {"0.", "1.", "0.", "1."};
    constexpr std::size_t HeadCount = std::size(Head);
    std::string_view parameters[HeadCount + 12 + std::size(Tail)];
    // One buffer for each coordinate, since the views in `parameters` point into them until
    // AddEntity returns.
    char buffers[12][detail::RealTextCapacity];
    for (std::size_t i = 0; i < HeadCount; ++i) parameters[i] = Head[i];
    const ExchangePoint* corners[4] = {&p00, &p10, &p01, &p11};
    for (int c = 0; c < 4; ++c) {
        const double values[3] = {corners[c]->X, corners[c]->Y, corners[c]->Z};
        for (int k = 0; k < 3; ++k) {
            const int i = c * 3 + k;
            parameters[HeadCount + i] = std::string_view(buffers[i], detail::FormatReal(values[k], buffers[i]));
        }
        RaiseMaximum(*corners[c]);
    }
    for (std::size_t i = 0; i < std::size(Tail); ++i) parameters[HeadCount + 12 + i] = Tail[i];
    return AddEntity(128, 0, parameters, {}, transformation, colorValue, false);
}

void IgesFileWriter::Write(std::ostream& stream) const {
    Output output(stream);
    std::string& out = output.Buffer();

    // Start section: the name, cut to one line.
    std::string start = ToAsciiUnits(Name(), '?', false);
    if (start.size() > GlobalWidth) start.resize(GlobalWidth);
    AppendPadded(out, start, GlobalWidth);
    out += "S      1\r\n";

    const std::string name = Text(Name());
    const std::string date = Text(FormatDate(TimeStamp()));
    const std::string native = Text(OriginatingSystem());
    const std::string producer = Text(Producer());
    const std::string author = Text(Author());
    const std::string maximum = Real(maximumCoordinate_);
    // Parameters count by position, so an empty text still holds its place between two commas. The
    // views borrow the strings above, which must live until Pack is done.
    const std::string_view global[] = {"1H,",    "1H;",   name,   name, native, producer, "32", "38",  "6",
                                       "308",    "15",    name,   "1.", "2",    "2HMM",   "1",  "0.1", date,
                                       "0.0001", maximum, author, "",   "11",   "0",      date};
    std::int32_t globalLines = 0;
    Pack(std::span<const std::string_view>(global), GlobalWidth, [&](std::string_view text) {
        AppendPadded(out, text, GlobalWidth);
        out += 'G';
        AppendRight(out, ++globalLines, 7);
        out += "\r\n";
    });

    std::int64_t entity = 0;
    std::string pending;  // a record split across chunks
    directory_->ForEachChunk([&](std::string_view chunk) {
        // A chunk may end inside a record. Of 100 bytes, three records of 28 are formatted and 16
        // bytes wait here for the next chunk.
        pending.append(chunk);
        std::size_t offset = 0;
        for (; offset + sizeof(DirectoryRecord) <= pending.size(); offset += sizeof(DirectoryRecord)) {
            DirectoryRecord r;
            std::memcpy(&r, pending.data() + offset, sizeof r);
            // Being referenced outranks being a definition. The flag is read only now, as any
            // later entity could have set it.
            const char* status = dependent_[static_cast<std::size_t>(entity)] ? "00010000"
                                 : r.Definition                               ? "00000200"
                                                                              : "00000000";
            AppendRight(out, r.Type, 8);
            AppendRight(out, r.FirstLine, 8);
            out += "       0       0       0       0";
            AppendRight(out, r.Transformation, 8);
            out += "       0";
            out += status;
            out += 'D';
            AppendRight(out, 2 * entity + 1, 7);
            out += "\r\n";
            AppendRight(out, r.Type, 8);
            out += "       0";
            AppendRight(out, r.Color, 8);
            AppendRight(out, r.LineCount, 8);
            AppendRight(out, r.Form, 8);
            out.append(24, ' ');
            out += "       0";
            out += 'D';
            AppendRight(out, 2 * entity + 2, 7);
            out += "\r\n";
            ++entity;
            output.Flush();
        }
        pending.erase(0, offset);
    });

    // The parameter lines bypass the buffer, so the directory must leave it first or the sections
    // would swap places.
    output.Flush(true);
    parameterLines_->ForEachChunk([&](std::string_view chunk) { output.Send(chunk); });

    // The four counts take 4 x 8 = 32 columns, and blanks fill the line up to column 72. The
    // directory count is two lines for each entity.
    out += 'S';
    AppendRight(out, 1, 7);
    out += 'G';
    AppendRight(out, globalLines, 7);
    out += 'D';
    AppendRight(out, 2 * static_cast<std::int64_t>(count_), 7);
    out += 'P';
    AppendRight(out, parameterLineCount_, 7);
    out.append(GlobalWidth - 32, ' ');
    out += "T      1\r\n";
    output.Flush(true);
    // The stream may hold data back until now, so a failed write can show up only after this
    // flush.
    stream.flush();
    if (!stream) throw IoError("Cannot write the IGES file");
}

}  // namespace tessaly::exporting
