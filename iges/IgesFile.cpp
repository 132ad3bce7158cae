/*
 * Reads an IGES file held in memory. Load cuts the bytes into records, sorts them by the section
 * letter in column 73, and parses the global section and the directory at once, but keeps
 * parameter data only as line spans. Parameters tokenizes an entry when asked, from the cache,
 * from a window read ahead in parallel, or directly, and new readings draw on one line budget. The
 * spans are offsets into data_, so the bytes must stay until Release. Parameters changes the cache
 * and counters without a lock, so calls on one file must not overlap.
 */
#include "iges/IgesFile.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstring>

#include "brep/PoolThreads.h"
#include "common/Utf8.h"
#include "platform/AsciiText.h"
#include "platform/Exceptions.h"

namespace tessaly::iges {

namespace {

// Fills the number of a token that holds text or nothing. Whether a stored token is a number is
// told by its Text index, not by testing for this value.
constexpr double Nan = std::numeric_limits<double>::quiet_NaN();
// Bytes of the file between two checkpoints.
constexpr std::size_t CheckpointBytes = std::size_t{1} << 20;

bool IsBreak(std::uint8_t c) {
    return c == '\r' || c == '\n';
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// Latin-1 bytes as UTF-8.
std::string Latin1(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (char ch : bytes) {
        auto c = static_cast<unsigned char>(ch);
        if (c < 0x80) {
            out.push_back(ch);
        } else {
            // A byte from 0x80 up becomes two: 0xE9 gives 0xC3 and 0xA9. The result can therefore
            // be longer than the input, and byte counts taken from the file hold only before this
            // conversion.
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

// ---- IgesToken -------------------------------------------------------------------------------

std::optional<double> IgesToken::ParseNumber(std::string_view field) {
    field = Trim(field);
    if (field.empty()) return std::nullopt;
    std::string heap;
    char stack[64];
    char* buffer = stack;
    // The cleaned copy is at most as long as the field, so 64 bytes on the stack serve ordinary
    // numbers and only longer fields allocate.
    if (field.size() > sizeof stack) {
        heap.resize(field.size());
        buffer = heap.data();
    }
    std::size_t n = 0;
    bool negativeExponent = false, inExponent = false, digits = false;
    for (std::size_t i = 0; i < field.size(); ++i) {
        char c = field[i];
        // Fortran writes double precision exponents with D, which from_chars does not know: 1.5D3
        // is copied as 1.5E3 and gives 1500.
        if (c == 'D' || c == 'd' || c == 'e') c = 'E';
        if (IsDigit(c)) {
            digits = true;
        } else if (c == 'E') {
            inExponent = true;
        } else if (c == '-' || c == '+') {
            if (inExponent && c == '-') negativeExponent = true;
            // A leading plus is allowed; from_chars takes none.
            if (c == '+' && i == 0) continue;
        } else if (c != '.') {
            return std::nullopt;
        }
        buffer[n++] = c;
    }
    if (!digits) return std::nullopt;
    double value = 0;
    auto result = std::from_chars(buffer, buffer + n, value, std::chars_format::general);
    // The loop above checks characters but not their order, so the whole buffer must be consumed:
    // 1-2 stops at the minus and is refused, which makes the field text.
    if (result.ptr != buffer + n) return std::nullopt;
    // from_chars leaves the value untouched when it is out of range, so the exponent's sign
    // decides: 1E-999 becomes 0 and -1E999 becomes minus infinity. Real and Int later replace an
    // infinity with their default.
    if (result.ec == std::errc::result_out_of_range) {
        bool negative = buffer[0] == '-';
        value = negativeExponent ? 0.0 : std::numeric_limits<double>::infinity();
        if (negative) value = -value;
    } else if (result.ec != std::errc()) {
        return std::nullopt;
    }
    return value;
}

IgesToken IgesToken::FromField(std::string_view field) {
    if (field.empty()) return Empty();
    if (auto number = ParseNumber(field)) return {*number, std::nullopt, false};
    return {Nan, Latin1(field), false};
}

// ---- IgesParameters ------------------------------------------------------------------------

IgesToken IgesParameters::operator[](std::int64_t i) const {
    const Stored* s = At(i);
    // Text doubles as the kind of the token: -2 is an omitted parameter, -1 a number, and zero or
    // more an index into texts_. Tokenize writes these values and the other accessors test them.
    if (!s || s->Text == -2) return IgesToken::Empty();
    if (s->Text == -1) return {s->Number, std::nullopt, false};
    return {Nan, texts_[static_cast<std::size_t>(s->Text)], false};
}

bool IgesParameters::IsNumber(std::int64_t i) const {
    const Stored* s = At(i);
    return s && s->Text == -1;
}

bool IgesParameters::IsText(std::int64_t i) const {
    const Stored* s = At(i);
    return s && s->Text >= 0;
}

double IgesParameters::Real(std::int64_t i, double defaultValue) const {
    const Stored* s = At(i);
    return s && s->Text == -1 && std::isfinite(s->Number) ? s->Number : defaultValue;
}

std::int32_t IgesParameters::Int(std::int64_t i, std::int32_t defaultValue) const {
    const Stored* s = At(i);
    if (!s || s->Text != -1 || !std::isfinite(s->Number)) return defaultValue;
    double r = std::nearbyint(s->Number);  // the default rounding mode rounds halves to even
    // Clamped before the cast, because converting a double outside the int32 range is undefined.
    // 3e9 becomes 2147483647.
    if (r >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
    if (r <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(r);
}

void IgesParameters::Tokenize(std::string_view text, std::size_t position, char parameterDelimiter,
                              char recordDelimiter) {
    // Each turn of the loop reads one token and stops on its delimiter. With comma and semicolon,
    // 128,,5HA,B;C; gives the number 128, an omitted parameter and the text A,B;C, since the
    // counted string may hold delimiters.
    const std::size_t size = text.size();
    auto isDelimiter = [&](char c) { return c == parameterDelimiter || c == recordDelimiter; };
    while (true) {
        while (position < size && text[position] == ' ') ++position;
        // Text that ends right after a delimiter adds no token, while a record delimiter in that
        // place still adds an omitted one: 1,; gives two tokens.
        if (position >= size) return;
        // Hollerith: digits directly followed by H.
        std::size_t digitsEnd = position;
        while (digitsEnd < size && IsDigit(text[digitsEnd])) ++digitsEnd;
        std::optional<std::int32_t> count;
        if (digitsEnd > position && digitsEnd < size && (text[digitsEnd] == 'H' || text[digitsEnd] == 'h'))
            count = IgesFile::ParseInteger(text.substr(position, digitsEnd - position));
        if (count) {
            std::size_t begin = digitsEnd + 1;
            // A count larger than what is left takes the rest of the text. The subtraction cannot
            // wrap, because the H was found inside the text and begin is at most size.
            std::size_t length = std::min<std::size_t>(static_cast<std::size_t>(std::max(0, *count)), size - begin);
            texts_.push_back(Latin1(text.substr(begin, length)));
            tokens_.push_back({Nan, static_cast<std::int32_t>(texts_.size() - 1)});
            // Whatever stands between the end of the counted string and the next delimiter is
            // skipped, so a count that is too small shortens this string but does not shift the
            // parameters after it.
            position = begin + length;
            while (position < size && !isDelimiter(text[position])) ++position;
        } else {
            std::size_t end = position;
            while (end < size && !isDelimiter(text[end])) ++end;
            std::string_view field = Trim(text.substr(position, end - position));
            // The field is trimmed first, so one made of blanks counts as omitted, like two
            // delimiters in a row.
            if (field.empty()) {
                tokens_.push_back({Nan, -2});
            } else if (auto number = IgesToken::ParseNumber(field)) {
                tokens_.push_back({*number, -1});
            } else {
                texts_.push_back(Latin1(field));
                tokens_.push_back({Nan, static_cast<std::int32_t>(texts_.size() - 1)});
            }
            position = end;
        }
        if (position >= size || text[position] == recordDelimiter) return;
        ++position;  // the parameter delimiter
    }
}

// ---- IgesEntity ------------------------------------------------------------------------------

std::string IgesEntity::ToString() const {
    return std::to_string(Type) + "." + std::to_string(Form) + " D" + std::to_string(DePointer());
}

// ---- IgesFile --------------------------------------------------------------------------------

bool IgesFile::IsIges(std::span<const std::uint8_t> data) {
    std::size_t end = 0;
    while (end < data.size() && !IsBreak(data[end])) ++end;
    // Without a break the first 80 bytes stand for the first record, as Lines reads such files.
    // The length test that follows also keeps the access to column 73 inside the data.
    if (end == data.size()) end = std::min<std::size_t>(80, data.size());
    if (end <= 72) return false;
    return data[72] == 'S' || data[72] == 'G';
}

std::vector<IgesFile::LineSpan> IgesFile::Lines(std::span<const std::uint8_t> data, const Checkpoint& checkpoint) {
    std::vector<LineSpan> lines;
    const std::size_t size = data.size();
    // The first 160 bytes, two records' worth, decide the layout of the whole file: with no break
    // among them it is cut every 80 bytes, and the last record may be shorter.
    std::size_t probe = std::min<std::size_t>(160, size);
    bool breaks = std::any_of(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(probe), IsBreak);
    std::size_t next = CheckpointBytes;
    if (!breaks) {
        lines.reserve(size / 80 + 1);
        for (std::size_t start = 0; start < size; start += 80) {
            if (start >= next) {
                if (checkpoint) checkpoint();
                next += CheckpointBytes;
            }
            lines.push_back(
                {static_cast<std::int64_t>(start), static_cast<std::int32_t>(std::min<std::size_t>(80, size - start))});
        }
        return lines;
    }
    lines.reserve(size / 81 + 1);
    // Breaks are found with memchr. The next "\n" (or the checkpoint when there is none before
    // it) is kept until a line reaches it, so a file of "\r" breaks is still read in one pass.
    const std::uint8_t* bytes = data.data();
    auto find = [bytes](std::uint8_t c, std::size_t from, std::size_t to) {
        const void* found = std::memchr(bytes + from, c, to - from);
        // Returning the upper bound for a miss lets the results be compared and passed on as
        // positions without a separate found flag.
        return found ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(found) - bytes) : to;
    };
    std::size_t newline = 0;
    std::size_t start = 0;
    while (start < size) {
        std::size_t end = start;
        // A line may be the whole file: its end is looked for a checkpoint at a time.
        for (;;) {
            const std::size_t limit = std::min(size, next);
            if (newline <= end) newline = find('\n', end, limit);
            end = find('\r', end, std::min(newline, limit));
            // A miss returns the limit, so an end short of next is a real break or the end of the
            // data. Otherwise the search resumes from the limit after a checkpoint, without
            // rescanning the earlier part of the line.
            if (end < next || end == size) break;
            if (checkpoint) checkpoint();
            next += CheckpointBytes;
        }
        // Lines longer than 2^31 cannot be records; their length is capped.
        lines.push_back({static_cast<std::int64_t>(start),
                         static_cast<std::int32_t>(std::min<std::size_t>(end - start, 0x7FFFFFFF))});
        start = end;
        // A carriage return with its line feed is taken as one break. A blank line yields a span
        // of length zero, which Load skips as too short.
        if (start < size && data[start] == '\r') ++start;
        if (start < size && data[start] == '\n') ++start;
    }
    return lines;
}

std::optional<std::int32_t> IgesFile::ParseInteger(std::string_view text) {
    text = Trim(text);
    if (text.empty()) return std::nullopt;
    bool negative = false;
    if (text.front() == '+' || text.front() == '-') {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    std::int64_t value = 0;
    for (char c : text) {
        if (!IsDigit(c)) return std::nullopt;
        // Capping at 2^40 keeps the product within 64 bits however many digits follow, while the
        // loop still checks the remaining characters. The clamp below then turns 99999999999 into
        // 2147483647.
        value = std::min<std::int64_t>(value * 10 + (c - '0'), std::int64_t{1} << 40);
    }
    if (negative) value = -value;
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
}

std::int32_t IgesFile::Field(std::string_view line, int n) {
    // Fields are eight columns wide and counted from zero, so field 8 starts at offset 64, where a
    // parameter line has its back pointer. Missing, blank and unreadable fields all read as 0.
    std::size_t start = static_cast<std::size_t>(8 * n);
    if (start >= line.size()) return 0;
    return ParseInteger(line.substr(start, 8)).value_or(0);
}

std::int32_t IgesFile::Status(std::string_view line, int k) {
    // The status is a row of two-digit numbers from offset 64: in 00010300, k = 1 reads 01 and k =
    // 2 reads 03.
    std::size_t start = static_cast<std::size_t>(64 + 2 * k);
    if (start >= line.size()) return 0;
    std::string digits(line.substr(start, 2));
    for (char& c : digits)
        if (c == ' ') c = '0';
    return ParseInteger(digits).value_or(0);
}

std::optional<std::int32_t> IgesFile::ReadTerminate(std::string_view line) {
    // The count of parameter lines follows the last P, and reading stops at the first character
    // that is no digit. S0000001G0000004D0000020P0000035 gives 35.
    auto p = line.rfind('P');
    if (p == std::string_view::npos) return std::nullopt;
    std::string_view rest = line.substr(p + 1);
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
    std::size_t n = 0;
    while (n < rest.size() && IsDigit(rest[n])) ++n;
    if (n == 0) return std::nullopt;
    return ParseInteger(rest.substr(0, n));
}

std::unique_ptr<IgesFile> IgesFile::Load(platform::SharedBytes data, const Checkpoint& checkpoint) {
    std::unique_ptr<IgesFile> file(new IgesFile());
    // The bytes must move into the file before the lines are cut, because Line resolves spans
    // against data_.
    file->data_ = std::move(data);
    auto lines = Lines(file->data_, checkpoint);
    std::string globalText;
    std::vector<LineSpan> directoryLines;
    std::optional<std::int32_t> declared;
    const LineSpan* last = nullptr;
    std::int64_t next = CheckpointBytes;
    for (const auto& span : lines) {
        if (span.Start >= next) {
            if (checkpoint) checkpoint();
            next = span.Start + static_cast<std::int64_t>(CheckpointBytes);
        }
        // A shorter line has no section letter. This test must stay ahead of the access to column
        // 73 below.
        if (span.Length < 73) continue;
        last = &span;
        std::string_view line = file->Line(span);
        switch (line[72]) {
            case 'G':
                globalText.append(Latin1(line.substr(0, 72)));
                break;
            case 'D':
                directoryLines.push_back(span);
                break;
            case 'P':
                file->parameterLines_.push_back(span);
                break;
            case 'T':
                // The first T record with a readable count wins; later ones cannot replace it.
                if (!declared) declared = ReadTerminate(line);
                break;
            default:
                break;
        }
    }
    // With no usable T record, the last line long enough to be a record is tried, whatever its
    // section letter.
    if (!declared && last) declared = ReadTerminate(file->Line(*last));
    file->declaredLines_ = declared.value_or(0);
    file->presentLines_ = static_cast<std::int32_t>(std::min<std::size_t>(file->parameterLines_.size(), 0x7FFFFFFF));
    // The delimiters come from the global section, so it must be read before any parameter data is
    // tokenized.
    file->global_ = IgesGlobal::Read(globalText);

    // A directory entry takes two lines, so an odd line left at the end is dropped.
    std::size_t count = directoryLines.size() / 2;
    file->directory_.resize(count);
    // The directory already has its full size and each index writes only its own entry, so the
    // parallel loop needs no lock.
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, count, 1024), [&](const auto& range) {
        for (std::size_t i = range.begin(); i != range.end(); ++i) file->ReadEntry(directoryLines, i);
    });
    for (auto& e : file->directory_) {
        const std::int32_t pointer = e.Matrix;
        e.Matrix = file->PointerToIndex(pointer);
        // Matrix becomes -1 both for no matrix and for a pointer that leads nowhere. The positive
        // pointer is kept apart so the second case can still be told from the first.
        if (pointer > 0 && e.Matrix < 0) e.DanglingMatrix = pointer;
    }
    file->cache_.resize(count);
    file->erred_.resize(count);
    // Each line is read once by the entry it belongs to; the slack keeps sloppy line counts
    // readable while entries that all claim the same lines cannot make the reading quadratic.
    file->lineBudget_ =
        4 * static_cast<std::int64_t>(file->parameterLines_.size()) + 2 * static_cast<std::int64_t>(count) + 4096;
    return file;
}

void IgesFile::ReadEntry(const std::vector<LineSpan>& directoryLines, std::size_t i) {
    std::string_view first = Line(directoryLines[2 * i]);
    std::string_view second = Line(directoryLines[2 * i + 1]);
    IgesEntity& e = directory_[i];
    e.Index = static_cast<std::int32_t>(i);
    e.Type = Field(first, 0);
    e.ParameterPointer = Field(first, 1);
    e.Matrix = Field(first, 6);  // a DE pointer until the whole directory is read
    e.BlankStatus = Status(first, 0);
    e.SubordinateSwitch = Status(first, 1);
    e.UseFlag = Status(first, 2);
    e.Color = Field(second, 2);
    e.ParameterLineCount = Field(second, 3);
    e.Form = Field(second, 4);
    // The number printed in columns 74 to 80 can differ from the entry's position. It is kept
    // because ParameterText accepts it as a back pointer as well.
    e.Sequence = first.size() > 73 ? ParseInteger(first.substr(73, 7)).value_or(0) : 0;
}

std::int32_t IgesFile::PointerToIndex(std::int64_t pointer) const noexcept {
    // Pointers are one-based line numbers, and an entry starts on an odd line: 7 gives index 3,
    // while 8 would be the second line of that entry and is refused.
    if (pointer <= 0 || pointer % 2 == 0) return -1;
    std::int64_t index = (pointer - 1) / 2;
    return index < static_cast<std::int64_t>(directory_.size()) ? static_cast<std::int32_t>(index) : -1;
}

void IgesFile::AddError(std::string text, std::int32_t index) {
    if (index >= 0 && index < static_cast<std::int32_t>(erred_.size())) {
        // Only the first error of an entity counts, so repeated reads of one bad entry do not
        // inflate the total. An index outside the directory, such as -1, skips this test.
        if (erred_[static_cast<std::size_t>(index)]) return;
        erred_[static_cast<std::size_t>(index)] = true;
    }
    ++errorCount_;
    // The count goes on after the texts reach their limit, so errorCount_ can exceed the number of
    // texts kept.
    if (errors_.size() < MaximumErrorTexts) errors_.push_back(std::move(text));
}

bool IgesFile::Cached(std::int32_t type) noexcept {
    // The bulky types are interpreted once per placement by the geometry reader, which keeps the
    // result; keeping their tokens as well would double the memory of a large file.
    switch (type) {
        case 106:
        case 112:
        case 114:
        case 126:
        case 128:
            return false;
        default:
            return true;
    }
}

IgesParametersPtr IgesFile::Parameters(std::int32_t index) {
    // One shared empty object answers requests that fail, so callers get no null pointer from
    // here.
    static const IgesParametersPtr empty = std::make_shared<const IgesParameters>();
    if (released_ || index < 0 || index >= static_cast<std::int32_t>(directory_.size())) return empty;
    auto& slot = cache_[static_cast<std::size_t>(index)];
    if (slot) return slot;
    auto parameters = TakeAhead(index);
    if (!parameters) parameters = ReadParameters(index);
    if (!parameters) return empty;
    // A bulky type is not kept, so asking again reads its lines again and draws on the line budget
    // again. A caller that needs the tokens twice should hold on to them.
    if (Cached(directory_[static_cast<std::size_t>(index)].Type)) slot = parameters;
    return parameters;
}

std::int64_t IgesFile::ParameterText(const IgesEntity& entity, std::int64_t budget, std::string& text,
                                     bool& cut) const {
    // The pointer counts from one. Callers must have checked it with PointsInside, since a first
    // line below zero would index outside the section.
    const std::int64_t first = static_cast<std::int64_t>(entity.ParameterPointer) - 1;
    // An entry with a blank or zero line count still gets its first line.
    const std::int64_t wanted = std::max<std::int64_t>(1, entity.ParameterLineCount);
    const std::int64_t end = std::min<std::int64_t>(first + wanted, static_cast<std::int64_t>(parameterLines_.size()));
    std::int64_t taken = 0;
    for (std::int64_t k = first; k < end; ++k, ++taken) {
        const LineSpan& span = parameterLines_[static_cast<std::size_t>(k)];
        std::string_view line = Line(span);
        // The first line is taken without looking at its back pointer or the budget. With a budget
        // of 3 and five lines wanted, three are read and cut is set; with a budget of 0, one is.
        if (k > first) {
            // A line whose back pointer names another entry belongs to that entry.
            std::int32_t back = Field(line, 8);
            if (back > 0 && back != entity.DePointer() && back != entity.Sequence) break;
            if (taken >= budget) {
                cut = true;
                break;
            }
        }
        // Columns 1 to 64 hold parameter data; the back pointer and the section mark after them
        // must not reach the tokenizer.
        text.append(line.substr(0, std::min<std::size_t>(64, std::min<std::size_t>(line.size(), 80))));
    }
    return taken;
}

bool IgesFile::PointsInside(const IgesEntity& entity) const noexcept {
    const std::int64_t first = static_cast<std::int64_t>(entity.ParameterPointer) - 1;
    return first >= 0 && first < static_cast<std::int64_t>(parameterLines_.size());
}

IgesParametersPtr IgesFile::ReadParameters(std::int32_t index) {
    const IgesEntity& entity = directory_[static_cast<std::size_t>(index)];
    if (!PointsInside(entity)) {
        AddError(entity.ToString() + ": its parameters point outside the file", index);
        return nullptr;
    }
    std::string text;
    bool cut = false;
    // What is left may be zero or less by now. The entity then still gets one line, and cut
    // reports the rest.
    linesRead_ += ParameterText(entity, lineBudget_ - linesRead_, text, cut);
    if (cut) AddError(entity.ToString() + ": its parameters run into those of other entities", index);
    auto parameters = std::make_shared<IgesParameters>();
    parameters->Tokenize(text, 0, global_.ParameterDelimiter(), global_.RecordDelimiter());
    CheckType(*parameters, index);
    return parameters;
}

void IgesFile::CheckType(const IgesParameters& parameters, std::int32_t index) {
    const IgesEntity& entity = directory_[static_cast<std::size_t>(index)];
    // A mismatch is reported only; the tokens still go to the caller.
    if (parameters.Empty() || !parameters.IsNumber(0) ||
        static_cast<std::int64_t>(std::trunc(parameters[0].Number)) != entity.Type)
        AddError(entity.ToString() + ": its parameters do not begin with its type", index);
}

IgesParametersPtr IgesFile::TakeAhead(std::int32_t index) {
    if (index < aheadStart_ || index >= aheadStart_ + static_cast<std::int32_t>(ahead_.size())) {
        // Only the bulky entries, which are read where they are used, start a reading ahead;
        // it costs at most a few readings of the whole directory, however the readers jump about.
        const auto budget = 4 * static_cast<std::int64_t>(directory_.size());
        if (Cached(directory_[static_cast<std::size_t>(index)].Type) || aheadRead_ >= budget ||
            brep::detail::PoolThreads() < 2)
            return nullptr;
        ReadAhead(index);
    }
    Ahead& read = ahead_[static_cast<std::size_t>(index - aheadStart_)];
    if (!read.Parameters) return nullptr;
    // Taken as read here only when the line budget would have let this entry read every line.
    if (read.Lines > 1 && read.Lines - 1 >= lineBudget_ - linesRead_) {
        // This matches the limit of a direct read: with 3 lines left, an entry of 3 is handed out,
        // but one of 4 is dropped so that ReadParameters cuts it and records the error.
        read.Parameters.reset();
        return nullptr;
    }
    // Lines are charged when an entry is taken, not when it is read ahead, so entries nobody asks
    // for cost nothing from the budget.
    linesRead_ += read.Lines;
    // The check waits until here because AddError changes shared lists without a lock, which the
    // parallel reading must not do.
    CheckType(*read.Parameters, index);
    // Moving empties the slot. A second request for a bulky entry in the same window finds null
    // and is read directly.
    return std::move(read.Parameters);
}

void IgesFile::ReadAhead(std::int32_t index) {
    // Readers go back to the members of a definition after its instance: start a little before.
    const std::int32_t count = static_cast<std::int32_t>(directory_.size());
    aheadStart_ = std::max(0, index - AheadEntries / 8);
    const std::int32_t end = std::min(count, aheadStart_ + AheadEntries);
    ahead_.assign(static_cast<std::size_t>(end - aheadStart_), Ahead{});
    // Counts the whole window, including entries the loop will skip, so the limit in TakeAhead
    // bounds the number of windows however little each one yields.
    aheadRead_ += end - aheadStart_;
    // The lines read ahead share what the line budget leaves, so entries that claim the whole
    // section cannot make the reading ahead quadratic either.
    std::atomic<std::int64_t> left{lineBudget_ - linesRead_};
    tbb::parallel_for(tbb::blocked_range<std::int32_t>(aheadStart_, end, 16), [&](const auto& range) {
        std::string text;
        for (std::int32_t i = range.begin(); i != range.end(); ++i) {
            // Entries already cached, ones that point outside and ones over the budget are read
            // where they are asked for, as before.
            const IgesEntity& entity = directory_[static_cast<std::size_t>(i)];
            if (cache_[static_cast<std::size_t>(i)] || !PointsInside(entity)) continue;
            const std::int64_t budget = left.load(std::memory_order_relaxed);
            if (budget <= 0) continue;
            text.clear();
            bool cut = false;
            const std::int64_t lines = ParameterText(entity, budget, text, cut);
            // Tasks can see the same remainder: if two find 10 lines left and read 8 each, the
            // first leaves 2 and the second, getting 2 back, drops its reading. The remainder is
            // then negative and later entries are skipped.
            if (cut || left.fetch_sub(lines, std::memory_order_relaxed) < lines) continue;
            Ahead& read = ahead_[static_cast<std::size_t>(i - aheadStart_)];
            read.Lines = lines;
            auto parameters = std::make_shared<IgesParameters>();
            parameters->Tokenize(text, 0, global_.ParameterDelimiter(), global_.RecordDelimiter());
            read.Parameters = std::move(parameters);
        }
    });
}

void IgesFile::Release() {
    // Set so that Parameters answers with the empty object instead of following spans into the
    // freed bytes. Tokens handed out earlier stay valid, as they own their text, and the directory
    // remains.
    released_ = true;
    ahead_ = {};
    data_ = {};
    for (auto& slot : cache_) slot.reset();
    parameterLines_ = {};
}

// ---- IgesGlobal ------------------------------------------------------------------------------

IgesGlobal::IgesGlobal() : tokens_(std::make_shared<const IgesParameters>()) {}

IgesGlobal::IgesGlobal(char parameterDelimiter, char recordDelimiter, std::shared_ptr<const IgesParameters> tokens)
    : parameterDelimiter_(parameterDelimiter), recordDelimiter_(recordDelimiter), tokens_(std::move(tokens)) {}

IgesGlobal IgesGlobal::Read(std::string_view text) {
    // The first two parameters define the delimiters themselves, so they are read by hand before
    // the tokenizer can run. 1H,,1H;, gives comma and semicolon and leaves the position at the
    // third parameter.
    std::size_t position = 0;
    auto skipBlanks = [&] {
        while (position < text.size() && text[position] == ' ') ++position;
    };
    auto delimiter = [&](char fallback) {
        skipBlanks();
        if (text.size() - position >= 3 && text[position] == '1' &&
            (text[position + 1] == 'H' || text[position + 1] == 'h')) {
            char c = text[position + 2];
            position += 3;
            return c;
        }
        // An omitted definition consumes nothing but blanks, so a section that starts with two
        // commas gets both defaults.
        return fallback;
    };
    char parameter = delimiter(',');
    if (position < text.size() && text[position] == ',') ++position;
    char record = delimiter(';');
    if (position < text.size() && text[position] == parameter) ++position;
    auto tokens = std::make_shared<IgesParameters>();
    tokens->Tokenize(text, position, parameter, record);
    return IgesGlobal(parameter, record, std::move(tokens));
}

IgesToken IgesGlobal::Field(int n) const {
    // Global parameters are counted from one and the stored tokens begin with the third, so
    // parameter 13 is token 10. The two delimiters read as empty.
    return n < 3 ? IgesToken::Empty() : (*tokens_)[n - 3];
}

std::optional<std::string> IgesGlobal::Text(int n) const {
    IgesToken token = Field(n);
    if (!token.Text) return std::nullopt;
    std::string_view trimmed = common::utf8::TrimWhiteSpace(*token.Text);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

std::int32_t IgesGlobal::Flag(int n, std::int32_t defaultValue) const {
    IgesToken token = Field(n);
    if (!token.IsNumber() || !std::isfinite(token.Number)) return defaultValue;
    // Flags are truncated, unlike Int, which rounds: 2.9 gives 2.
    double t = std::trunc(token.Number);
    if (t >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
    if (t <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(t);
}

std::optional<std::string> IgesGlobal::Version() const {
    // Numbers without a case, such as 5 and 7, give no version, and so does a missing parameter.
    switch (Flag(23, 0)) {
        case 1:
            return "1.0";
        case 2:
            return "ANSI Y14.26M-1981";
        case 3:
            return "2.0";
        case 4:
            return "3.0";
        case 6:
            return "4.0";
        case 8:
            return "5.0";
        case 9:
            return "5.1";
        case 10:
            return "5.2";
        case 11:
            return "5.3";
        default:
            return std::nullopt;
    }
}

namespace {

std::string UpperName(const std::optional<std::string>& name) {
    return name ? platform::ascii::ToUpper(common::utf8::TrimWhiteSpace(*name)) : std::string();
}

}  // namespace

double IgesGlobal::Named(const std::optional<std::string>& name) {
    std::string n = UpperName(name);
    if (n == "INCH" || n == "IN") return 25.4;
    if (n == "FT") return 304.8;
    if (n == "MI") return 1609344;
    if (n == "M") return 1000;
    if (n == "KM") return 1000000;
    if (n == "MIL") return 0.0254;
    if (n == "UM") return 0.001;
    if (n == "CM") return 10;
    if (n == "UIN") return 2.54e-5;
    // Millimetres need no entry of their own: MM lands here, as do unknown and missing names.
    return 1;
}

double IgesGlobal::Unit(std::int32_t flag, const std::optional<std::string>& name) {
    switch (flag) {
        case 1:
            return 25.4;
        case 2:
            return 1;
        case 3:
            // Only flag 3 looks at the name; for the others it is ignored even when it disagrees.
            return Named(name);
        case 4:
            return 304.8;
        case 5:
            return 1609344;
        case 6:
            return 1000;
        case 7:
            return 1000000;
        case 8:
            return 0.0254;
        case 9:
            return 0.001;
        case 10:
            return 10;
        case 11:
            return 2.54e-5;
        default:
            return 1;
    }
}

scene::SceneUnit IgesGlobal::SceneUnitOf(std::int32_t flag, const std::optional<std::string>& name) {
    using scene::SceneUnit;
    if (flag == 3) {
        std::string n = UpperName(name);
        if (n == "INCH" || n == "IN") return SceneUnit::Inch;
        if (n == "FT") return SceneUnit::Foot;
        if (n == "M") return SceneUnit::Meter;
        if (n == "UM") return SceneUnit::Micron;
        if (n == "CM") return SceneUnit::Centimeter;
        // Names that Named knows but this list lacks, such as MI or MIL, become Millimeter here.
        // The result labels a unit and must not replace the factor from Unit.
        return SceneUnit::Millimeter;
    }
    switch (flag) {
        case 1:
            return SceneUnit::Inch;
        case 4:
            return SceneUnit::Foot;
        case 6:
            return SceneUnit::Meter;
        case 9:
            return SceneUnit::Micron;
        case 10:
            return SceneUnit::Centimeter;
        default:
            return SceneUnit::Millimeter;
    }
}

double IgesGlobal::MillimetresPerUnit() const {
    IgesToken scaleToken = Field(13);
    double scale = scaleToken.IsNumber() && std::isfinite(scaleToken.Number) ? scaleToken.Number : 1;
    // A zero or negative scale counts as 1, which also keeps the division below from dividing by
    // zero.
    if (scale <= 0) scale = 1;
    // The scale is model size over real size, so it divides: inches at 0.5 give 25.4 / 0.5 = 50.8
    // millimetres per unit. A missing unit flag counts as 1, inches.
    return Unit(Flag(14, 1), Text(15)) / scale;
}

scene::SceneUnit IgesGlobal::SceneUnit() const {
    return SceneUnitOf(Flag(14, 1), Text(15));
}

}  // namespace tessaly::iges
