/*
 * Reads the clear text of ISO 10303-21 records from a byte buffer by recursive descent, and can
 * also skip records without building values. A single cursor moves through the bytes; the Try
 * methods return false on bad input and leave the reason and offset in one shared error, which the
 * throwing methods at the end turn into an exception. Nested values gather on a shared pool used
 * as a stack: a reader notes the pool's size, adds its items above that mark, moves them into a
 * finished list and drops back to the mark. Names of keywords and enumerations go through a shared
 * name table, and strings that are not plain text are decoded to UTF-8.
 */
#include "step/StepSyntax.h"

#include <charconv>
#include <cstring>
#include <iterator>

#include "step/StepFormatException.h"
#include "step/detail/StepChars.h"
#include "step/detail/Utf8.h"

namespace tessaly::step {

using detail::FindByte;

namespace {

// A byte as it appears in a message: printable ASCII and ISO 8859-1 letters as themselves,
// control bytes as "\xNN" so that the message stays one printable line.
void AppendByteText(std::string& out, std::uint8_t c) {
    // Bytes from 0xA0 up have the same numbers in ISO 8859-1 and Unicode, so they can be appended
    // as code points. Those from 0x7F to 0x9F are controls and are spelled out like the ones below
    // 0x20: a line feed gives "\x0A".
    if ((c >= 0x20 && c < 0x7F) || c >= 0xA0) {
        common::utf8::Append(out, c);
    } else {
        static const char digits[] = "0123456789ABCDEF";
        out += "\\x";
        out += digits[c >> 4];
        out += digits[c & 15];
    }
}

int HexDigit(std::uint8_t c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Reads `count` hexadecimal digits; false when one is not.
bool ReadHex(const std::uint8_t* p, int count, std::uint32_t& value) noexcept {
    // The caller must make sure that `count` bytes are there, and that `count` is at most 8, since
    // each digit takes four of the 32 bits. After a failure `value` holds the digits read so far
    // and is not to be used.
    value = 0;
    for (int k = 0; k < count; ++k) {
        const int digit = HexDigit(p[k]);
        if (digit < 0) return false;
        value = (value << 4) | static_cast<std::uint32_t>(digit);
    }
    return true;
}

// Exact double of a number run. An underflow reads as 0; an overflow fails.
bool ParseDouble(const char* begin, const char* end, double& value) noexcept {
    auto result = std::from_chars(begin, end, value, std::chars_format::general);
    // The whole run must be one number: for "1.2.3" the conversion stops at the second point and
    // the run is refused.
    if (result.ptr != end) return false;
    if (result.ec == std::errc()) return true;
    // For a result out of range from_chars leaves `value` alone and gives the same code for too
    // large and too small, so the text itself has to tell which it was.
    if (result.ec != std::errc::result_out_of_range) return false;
    // Decimal exponent of the leading significant digit decides under- or overflow.
    long long magnitude = 0;
    bool seenPoint = false, seenDigit = false;
    long long integerDigits = 0, leadingZerosAfterPoint = 0;
    const char* p = begin;
    for (; p < end && *p != 'E' && *p != 'e'; ++p) {
        if (*p == '.') {
            seenPoint = true;
        } else if (*p != '0' || seenDigit) {
            // The first significant digit after the point has a negative exponent: in "0.001E-400"
            // two zeros follow the point, so the magnitude is -3, and with the written exponent
            // the sum is -403, an underflow. In "123E400" three integer digits give 2, the sum is
            // 402, and the number fails as an overflow.
            if (!seenDigit && seenPoint) magnitude = -(leadingZerosAfterPoint + 1);
            seenDigit = true;
            if (!seenPoint) ++integerDigits;
        } else if (seenPoint) {
            ++leadingZerosAfterPoint;
        }
    }
    if (integerDigits > 0) magnitude = integerDigits - 1;
    long long exponent = 0;
    if (p < end) {
        ++p;
        bool negative = false;
        if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
        // Digits stop counting once the exponent has reached 1000000000, so a very long exponent
        // cannot overflow the sum while its sign still decides.
        for (; p < end; ++p) exponent = exponent < 1000000000 ? exponent * 10 + (*p - '0') : exponent;
        if (negative) exponent = -exponent;
    }
    // A number out of range is very far from 1, so the sign of the sum is enough and its exact
    // size does not matter.
    if (magnitude + exponent < 0) {
        value = 0.0;
        return true;
    }
    return false;
}

}  // namespace

std::string StepSyntaxError::ReasonText() const {
    // Byte goes into the text for just two of the reasons; for the others it is ignored, even
    // where a reader recorded one.
    switch (Reason) {
        case StepSyntaxReason::None:
            return "no error";
        case StepSyntaxReason::ExpectedByte: {
            std::string text = "expected '";
            AppendByteText(text, Byte);
            return text + "'";
        }
        case StepSyntaxReason::ExpectedKeyword:
            return "expected a keyword";
        case StepSyntaxReason::BadInstanceName:
            return "bad instance name";
        case StepSyntaxReason::UnterminatedComplex:
            return "unterminated complex instance";
        case StepSyntaxReason::ExpectedCommaOrParen:
            return "expected ',' or ')'";
        case StepSyntaxReason::UnexpectedCharacter: {
            std::string text = "unexpected character '";
            AppendByteText(text, Byte);
            return text + "'";
        }
        case StepSyntaxReason::ExpectedNumber:
            return "expected a number";
        case StepSyntaxReason::BadNumber:
            return "bad number";
        case StepSyntaxReason::UnterminatedBinary:
            return "unterminated binary";
        case StepSyntaxReason::NotStep:
            return "not an ISO 10303-21 file";
        case StepSyntaxReason::TooDeep:
            return "lists nest too deeply";
    }
    return "bad syntax";
}

std::string StepSyntaxError::Message() const {
    return ReasonText() + " at offset " + std::to_string(Offset);
}

bool StepSyntax::IsKeywordStart(std::uint8_t c) noexcept {
    return detail::IsKeywordStartByte(c);
}
bool StepSyntax::IsKeywordPart(std::uint8_t c) noexcept {
    return detail::IsKeywordPartByte(c);
}

// Returns false in every case so that a reader can record the error and leave in one statement.
// The newest error replaces the one before.
bool StepSyntax::Fail(StepSyntaxReason reason, std::int64_t offset, std::uint8_t byte) noexcept {
    error_.Reason = reason;
    error_.Offset = offset;
    error_.Byte = byte;
    return false;
}

void StepSyntax::ThrowLastError() const {
    // The reason goes without the offset in its text, as the offset is passed as an argument of
    // its own.
    throw StepFormatException(error_.ReasonText(), error_.Offset);
}

void StepSyntax::SkipComment() noexcept {
    const std::size_t open = position_;
    std::size_t pos = position_ + 2;
    for (;;) {
        pos = FindByte(data_, pos, size_, '*');
        if (pos >= size_) {
            position_ = size_;
            // An unclosed comment takes the rest of the data. Its opening offset is kept, with a
            // flag that tells it from an unclosed string, because the cursor at the end no longer
            // shows where it began.
            runawayOffset_ = static_cast<std::int64_t>(open);
            runawayComment_ = true;
            return;
        }
        if (pos + 1 < size_ && data_[pos + 1] == '/') {
            position_ = pos + 2;
            return;
        }
        ++pos;
    }
}

void StepSyntax::SkipString() noexcept {
    const std::size_t open = position_;
    std::size_t pos = position_ + 1;
    for (;;) {
        pos = FindByte(data_, pos, size_, '\'');
        if (pos >= size_) {
            position_ = size_;
            runawayOffset_ = static_cast<std::int64_t>(open);
            runawayComment_ = false;
            return;
        }
        // A doubled quote is a quote inside the string and does not end it. For 'it''s' the search
        // stops at byte 3, goes on from byte 5, and ends with the cursor at 7, after the last
        // quote.
        if (pos + 1 < size_ && data_[pos + 1] == '\'') {
            pos += 2;
            continue;
        }
        position_ = pos + 1;
        return;
    }
}

// Moves the cursor past the record's semicolon, or to the end of the data when there is none.
// Strings and comments are stepped over as wholes, so a semicolon inside them does not count. With
// `watch` set, the start of a following record also ends the skip, which keeps a record without
// its semicolon from swallowing the next one.
StepSkipEnd StepSyntax::SkipRecordTo(bool watch, std::size_t watchFrom) noexcept {
    std::size_t pos = position_;
    for (;;) {
        pos = watch ? detail::FindAny4(data_, pos, size_, ';', '\'', '/', '=')
                    : detail::FindAny3(data_, pos, size_, ';', '\'', '/');
        if (pos >= size_) {
            position_ = size_;
            return StepSkipEnd::End;
        }
        const std::uint8_t c = data_[pos];
        if (c == ';') {
            position_ = pos + 1;
            return StepSkipEnd::Semicolon;
        }
        if (c == '\'') {
            position_ = pos;
            SkipString();
            // After an unclosed string or comment the cursor is at the end of the data, so the
            // next search finds nothing and the skip reports End.
            pos = position_;
            continue;
        }
        if (c == '/') {
            if (pos + 1 < size_ && data_[pos + 1] == '*') {
                position_ = pos;
                SkipComment();
                pos = position_;
            } else {
                ++pos;
            }
            continue;
        }
        // "=": a following record's "#n=" when white space, digits and "#" lead back to it.
        std::size_t back = pos;
        while (back > watchFrom && detail::IsSpace(data_[back - 1]) && data_[back - 1] != 0) --back;
        // In "#5=A(1)" followed by a line feed and "#6=B();", with watchFrom at 0, the first "="
        // leads back to the "#" at 0, which is not after watchFrom, and is passed. The second, at
        // 10, leads back over "6" to the "#" at 8, where the cursor is left for the next record. A
        // zero byte does not count as white space here.
        const std::size_t digitsEnd = back;
        while (back > watchFrom && detail::IsDigit(data_[back - 1])) --back;
        // The "#" must lie after watchFrom, so a record never stops on its own number.
        if (back < digitsEnd && back - 1 > watchFrom && data_[back - 1] == '#') {
            position_ = back - 1;
            return StepSkipEnd::NextRecord;
        }
        ++pos;
    }
}

bool StepSyntax::TryExpect(std::uint8_t c) noexcept {
    SkipSpace();
    // The end is tested as well, so that whatever Current gives there cannot pass for the wanted
    // byte. On failure the cursor stays after the white space, which is the offset reported.
    if (Current() != c || AtEnd()) return Fail(StepSyntaxReason::ExpectedByte, static_cast<std::int64_t>(position_), c);
    ++position_;
    return true;
}

bool StepSyntax::TryReadKeywordBytes(std::span<const std::uint8_t>& keyword) noexcept {
    SkipSpace();
    if (AtEnd() || !detail::IsKeywordStartByte(data_[position_])) {
        return Fail(StepSyntaxReason::ExpectedKeyword, static_cast<std::int64_t>(position_));
    }
    const std::size_t start = position_;
    position_ = detail::KeywordEnd(data_, position_ + 1, size_);
    // The span points into the buffer; nothing is copied, so it is good only as long as the buffer
    // is.
    keyword = std::span<const std::uint8_t>(data_ + start, position_ - start);
    return true;
}

bool StepSyntax::TryReadInstanceName(std::int32_t& number) noexcept {
    if (!TryExpect('#')) return false;
    // The error offset is that of the first byte after "#", not of the place where the number
    // reader gave up.
    const std::size_t start = position_;
    if (!ReadDecimal32(data_, size_, position_, number)) {
        return Fail(StepSyntaxReason::BadInstanceName, static_cast<std::int64_t>(start));
    }
    return true;
}

// A simple body such as A(1) gives one part; a complex one such as (A(1)B(2)) gives its parts in
// file order, with no separator between them. "()" succeeds and leaves `parts` empty. After a
// failure `parts` may hold the parts read before it.
bool StepSyntax::TryReadEntityBody(std::vector<StepEntityPart>& parts) {
    parts.clear();
    SkipSpace();
    if (Current() != '(' || AtEnd()) {
        StepEntityPart part;
        if (!TryReadEntityPart(part)) return false;
        parts.push_back(std::move(part));
        return true;
    }
    ++position_;
    for (;;) {
        SkipSpace();
        if (AtEnd()) return Fail(StepSyntaxReason::UnterminatedComplex, static_cast<std::int64_t>(position_));
        if (data_[position_] == ')') {
            ++position_;
            return true;
        }
        StepEntityPart part;
        if (!TryReadEntityPart(part)) return false;
        parts.push_back(std::move(part));
    }
}

bool StepSyntax::TryReadEntityPart(StepEntityPart& part) {
    std::span<const std::uint8_t> keyword;
    if (!TryReadKeywordBytes(keyword)) return false;
    part.Name = KeywordName(keyword);
    return ReadList(part.Arguments);
}

std::string_view StepSyntax::KeywordName(std::span<const std::uint8_t> keyword) {
    // The name lies inside the bytes: the table may read on past it in whole words.
    return names_->Text(names_->GetId(keyword, size_ - static_cast<std::size_t>(keyword.data() - data_)));
}

// Handing in the vector of an earlier record again is the cheap way to read many records: ReadList
// reuses both its room and the storage of its lists.
bool StepSyntax::TryReadArguments(std::vector<StepValue>& arguments) {
    return ReadList(arguments);
}

// Saves the storage of lists about to be discarded, sorted by their length, so that MakePooledList
// can use it for a new list of the same length. Empty lists, long ones and those whose shelf is
// full are left to be freed with their values.
void StepSyntax::KeepLists(std::vector<StepValue>& items) noexcept {
    for (StepValue& item : items) {
        if (item.kind_ != StepValueKind::List) continue;
        const std::size_t length = item.nameLength_;
        if (length == 0 || length > kSpareLength || spareLists_[length].size() >= kSparePerLength) continue;
        // A shelf without capacity has not been asked for a list yet. Adding to it would allocate,
        // which could throw in a noexcept method.
        if (spareLists_[length].capacity() == 0) continue;
        if (void* storage = item.DetachList()) spareLists_[length].emplace_back(storage);
    }
}

// Makes a list of the `count` pool entries from `base` on; the caller drops those entries
// afterwards. Kept storage is taken only from the shelf of exactly that length, and stays null
// when there is none.
StepValue StepSyntax::MakePooledList(std::size_t base, std::size_t count) {
    void* storage = nullptr;
    if (count != 0 && count <= kSpareLength) {
        auto& spare = spareLists_[count];
        if (!spare.empty()) {
            // The pointer must be released before its entry is popped, or the pop would free the
            // storage just chosen.
            storage = spare.back().release();
            spare.pop_back();
        } else if (spare.capacity() == 0) {
            // Room for the lists of later refills, so that keeping one never allocates.
            spare.reserve(kSparePerLength);
        }
    }
    return StepValue::MakeListIn(storage, pool_.data() + base, count);
}

bool StepSyntax::ReadList(std::vector<StepValue>& items) {
    // Must run before the clear, which destroys the old values together with the storage worth
    // keeping.
    KeepLists(items);
    items.clear();
    if (!TryExpect('(')) return false;
    // A vector with room (a refilled record) takes the items directly; a new one gets its exact
    // size through the pool.
    if (items.capacity() != 0) {
        if (ReadItems(items)) return true;
        // A failed read leaves no half-filled list behind, whichever way the items were gathered.
        items.clear();
        return false;
    }
    const std::size_t base = pool_.size();
    if (!ReadItems(pool_)) {
        DropPooled(base);
        return false;
    }
    // Nested readers have dropped their own entries by now, so everything from `base` to the end
    // of the pool belongs to this list.
    items.assign(std::make_move_iterator(pool_.begin() + static_cast<std::ptrdiff_t>(base)),
                 std::make_move_iterator(pool_.end()));
    DropPooled(base);
    return true;
}

void StepSyntax::DropPooled(std::size_t base) noexcept {
    // Entries below `base` belong to enclosing lists that are still being read and must stay.
    pool_.erase(pool_.begin() + static_cast<std::ptrdiff_t>(base), pool_.end());
}

// Reads up to and including the closing parenthesis; the opening one has been consumed already,
// which is why the depth error points one byte back. Lists within lists come back here through
// ReadCompound, and the guard lowers the depth again on every way out.
bool StepSyntax::ReadItems(std::vector<StepValue>& out) {
    if (depth_ >= MaximumDepth) return Fail(StepSyntaxReason::TooDeep, static_cast<std::int64_t>(position_ - 1));
    struct DepthGuard {
        int& depth;
        explicit DepthGuard(int& d) : depth(d) { ++depth; }
        ~DepthGuard() { --depth; }
    } guard(depth_);
    SkipSpace();
    // Settles "()" before the loop, which expects a value in each round. For that reason "(1,)"
    // fails: after the comma the loop finds ")" where a value should start.
    if (Current() == ')' && !AtEnd()) {
        ++position_;
        return true;
    }
    for (;;) {
        SkipSpace();
        const std::uint8_t first = Current();
        if (first == '(' || detail::IsKeywordStartByte(first)) {
            // Lists and typed values gather on the pool, which `out` may be: read into a local.
            StepValue value;
            if (!ReadCompound(value)) return false;
            out.push_back(std::move(value));
        } else if (!ReadScalar(out.emplace_back())) {
            // Takes away the slot added for the failed value. ReadScalar does not touch the pool,
            // so the reference to that slot stays valid even when `out` is the pool itself.
            out.pop_back();
            return false;
        }
        // Separators mostly follow values directly.
        std::uint8_t c = Current();
        if (c != ',' && c != ')') {
            SkipSpace();
            c = Current();
        }
        if (c == ',' && !AtEnd()) {
            ++position_;
            continue;
        }
        if (c == ')' && !AtEnd()) {
            ++position_;
            return true;
        }
        return Fail(StepSyntaxReason::ExpectedCommaOrParen, static_cast<std::int64_t>(position_), c);
    }
}

// The cursor must be on "(" or on the first byte of a keyword. On success one value is stored in
// `value` and the pool is back at the size it had before.
bool StepSyntax::ReadCompound(StepValue& value) {
    std::string_view name;
    if (data_[position_] == '(') {
        ++position_;
    } else {
        std::span<const std::uint8_t> keyword;
        if (!TryReadKeywordBytes(keyword)) return false;
        name = KeywordName(keyword);
        if (!TryExpect('(')) return false;
    }
    // Kept as an index, since nested reads can grow the pool and move its entries.
    const std::size_t base = pool_.size();
    if (!ReadItems(pool_)) {
        DropPooled(base);
        return false;
    }
    const std::size_t count = pool_.size() - base;
    // A name without data marks a plain list, as only the keyword branch sets one.
    if (name.data() == nullptr) {
        value = MakePooledList(base, count);
    } else {
        // A typed value holds its single argument, or a list of all of them.
        value = StepValue::MakeTyped(name, count == 1 ? std::move(pool_[base]) : MakePooledList(base, count));
    }
    DropPooled(base);
    return true;
}

bool StepSyntax::TryReadValue(StepValue& value) {
    SkipSpace();
    const std::uint8_t c = Current();
    if (c == '(' || detail::IsKeywordStartByte(c)) return ReadCompound(value);
    // ReadScalar leaves the value untouched for "$" and relies on being given a fresh one, so an
    // old value has to be cleared first.
    value = StepValue();
    return ReadScalar(value);
}

bool StepSyntax::ReadScalar(StepValue& value) {
    if (AtEnd()) return Fail(StepSyntaxReason::UnexpectedCharacter, static_cast<std::int64_t>(position_), 0);
    const std::uint8_t c = data_[position_];
    // The short reading moves the cursor only when it succeeds, so ReadNumber can start again from
    // the same digit.
    if (detail::IsDigit(c)) return ReadPlainNumber(false, value) || ReadNumber(value);
    switch (c) {
        case '"':
            return ReadBinary(value);
        case '#': {
            const std::size_t start = ++position_;
            std::int32_t number = 0;
            if (!ReadDecimal32(data_, size_, position_, number)) {
                return Fail(StepSyntaxReason::BadInstanceName, static_cast<std::int64_t>(start));
            }
            value.SetNumber(StepValueKind::Reference, number);
            return true;
        }
        case '$':
            ++position_;
            return true;
        case '\'':
            ReadString(value);
            return true;
        case '*':
            ++position_;
            value.SetNumber(StepValueKind::Derived, 0.0);
            return true;
        case '+':
        case '-':
            // A sign right before the digits, the usual form, takes the short reading too.
            if (position_ + 1 < size_ && detail::IsDigit(data_[position_ + 1])) {
                ++position_;
                if (ReadPlainNumber(c == '-', value)) return true;
                // Goes back to the sign, because ReadNumber reads it itself.
                --position_;
            }
            return ReadNumber(value);
        case '.':
            // A point followed by a digit starts a number such as ".5"; any other point opens an
            // enumeration such as ".T.".
            if (position_ + 1 < size_ && detail::IsDigit(data_[position_ + 1])) return ReadNumber(value);
            return ReadEnumeration(value);
        case '@': {
            ++position_;
            std::int32_t number = 0;
            // Unlike "#", an "@" without a readable number is no error but gives the null value.
            value = ReadDecimal32(data_, size_, position_, number) ? StepValue::MakeReference(number) : StepValue::Null;
            return true;
        }
        default:
            break;
    }
    return Fail(StepSyntaxReason::UnexpectedCharacter, static_cast<std::int64_t>(position_), c);
}

// Reads the common short forms without the general conversion and declines the rest by returning
// false, with cursor and value untouched. The sign has been consumed by the caller. For "12.5E2"
// the mantissa is 125 and one digit follows the point, so the exponent 2 becomes 1 and the result
// is 125 * 10 = 1250.
bool StepSyntax::ReadPlainNumber(bool negative, StepValue& value) noexcept {
    // Exact powers of ten: a product or quotient of two exact doubles is rounded once.
    static constexpr double kPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                         1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    const std::uint8_t* p = data_ + position_;
    const std::uint8_t* end = data_ + size_;
    std::uint64_t mantissa = 0;
    int digits = 0;
    p = detail::AddDigits(p, end, mantissa, digits);
    const int integerDigits = digits;
    bool real = false;
    if (p < end && *p == '.') {
        real = true;
        p = detail::AddDigits(p + 1, end, mantissa, digits);
    }
    // Up to 18 digits cannot overflow 64 bits; longer runs take the general path.
    if (digits == 0 || digits > 18) return false;
    int exponent = 0;
    if (p < end && (*p == 'E' || *p == 'e')) {
        real = true;
        ++p;
        bool negativeExponent = false;
        if (p < end && (*p == '+' || *p == '-')) negativeExponent = *p++ == '-';
        std::uint64_t magnitude = 0;
        int exponentDigits = 0;
        p = detail::AddDigits(p, end, magnitude, exponentDigits);
        if (exponentDigits == 0 || exponentDigits > 4) return false;
        exponent = negativeExponent ? -static_cast<int>(magnitude) : static_cast<int>(magnitude);
    }
    // The run must end here as the general scan would see it.
    if (p < end && (detail::ByteClasses[*p] & detail::kNumberRun) != 0) return false;
    double number = static_cast<double>(mantissa);
    if (real) {
        exponent -= digits - integerDigits;
        // Up to 2^53 the mantissa converts without rounding, and powers of ten up to 10^22 are
        // exact doubles. Beyond either bound the result could be rounded twice and differ from the
        // exact conversion.
        if (mantissa > (std::uint64_t{1} << 53) || exponent < -22 || exponent > 22) return false;
        number = exponent < 0 ? number / kPowers[-exponent] : number * kPowers[exponent];
    }
    position_ = static_cast<std::size_t>(p - data_);
    value.SetNumber(real ? StepValueKind::Real : StepValueKind::Integer, negative ? -number : number);
    return true;
}

bool StepSyntax::ReadNumber(StepValue& value) {
    bool negative = false;
    if (Current() == '+' || Current() == '-') {
        negative = Current() == '-';
        ++position_;
        // White space may stand between the sign and the digits, so "- 5" reads as -5.
        SkipSpace();
    }
    const std::size_t start = position_;
    if (ReadPlainNumber(negative, value)) return true;
    bool real = false;
    while (position_ < size_ && (detail::ByteClasses[data_[position_]] & detail::kNumberRun) != 0) {
        const std::uint8_t b = data_[position_];
        if (b == 'E' || b == 'e') {
            real = true;
            // A sign belongs to the run only directly after the exponent letter; elsewhere it ends
            // the run. This step passes the letter and the common one below passes the sign.
            if (position_ + 1 < size_ && (data_[position_ + 1] == '+' || data_[position_ + 1] == '-')) ++position_;
        } else if (b == '.') {
            real = true;
        }
        ++position_;
    }
    if (position_ == start) return Fail(StepSyntaxReason::ExpectedNumber, static_cast<std::int64_t>(start));
    const char* begin = reinterpret_cast<const char*>(data_ + start);
    const char* end = reinterpret_cast<const char*>(data_ + position_);
    if (!real && position_ - start <= 18) {
        // Up to 18 digits cannot overflow 64 bits.
        std::uint64_t integer = 0;
        for (std::size_t i = start; i < position_; ++i) integer = integer * 10 + (data_[i] - '0');
        const double number = static_cast<double>(integer);
        value = StepValue::MakeInteger(negative ? -number : number);
        return true;
    }
    if (!real) {
        // Runs of 19 or 20 digits may still fit: 18446744073709551615 is the largest that does and
        // stays an integer, though its value is rounded to a double. Anything larger goes on below
        // and becomes a real.
        std::uint64_t integer = 0;
        auto result = std::from_chars(begin, end, integer);
        if (result.ec == std::errc() && result.ptr == end) {
            const double number = static_cast<double>(integer);
            value = StepValue::MakeInteger(negative ? -number : number);
            return true;
        }
        // Too large for 64 bits: read as a real.
    }
    double number = 0;
    bool ok = ParseDouble(begin, end, number);
    const std::size_t length = position_ - start;
    if (!ok && length <= 255) {
        // A second chance with a "0" after the first point ("1.E3" and the like).
        if (const void* point = std::memchr(begin, '.', length)) {
            // The text is at most 255 bytes and grows by one, so it fits. For "1.E3" the head is
            // "1.", then comes the added zero, then "E3", which makes "1.0E3".
            char buffer[257];
            const std::size_t head = static_cast<std::size_t>(static_cast<const char*>(point) - begin) + 1;
            std::memcpy(buffer, begin, head);
            buffer[head] = '0';
            std::memcpy(buffer + head + 1, begin + head, length - head);
            ok = ParseDouble(buffer, buffer + length + 1, number);
        }
    }
    if (!ok) return Fail(StepSyntaxReason::BadNumber, static_cast<std::int64_t>(start));
    value = StepValue::MakeReal(negative ? -number : number);
    return true;
}

// Takes the bytes between two points, so ".T." gives "T". The name goes through the same table as
// keywords do.
bool StepSyntax::ReadEnumeration(StepValue& value) {
    const std::size_t start = position_ + 1;
    const std::size_t end = FindByte(data_, start, size_, '.');
    const std::string_view name = KeywordName(std::span<const std::uint8_t>(data_ + start, end - start));
    value.SetText(StepValueKind::Enumeration, name.data(), name.size());
    position_ = end < size_ ? end + 1 : size_;
    return true;
}

bool StepSyntax::ReadBinary(StepValue& value) {
    const std::size_t start = position_ + 1;
    const std::size_t end = FindByte(data_, start, size_, '"');
    if (end >= size_) return Fail(StepSyntaxReason::UnterminatedBinary, static_cast<std::int64_t>(start));
    std::string text(reinterpret_cast<const char*>(data_ + start), end - start);
    // The contents are not interpreted. Replacing bytes above 127 keeps the text pure ASCII.
    for (char& ch : text) {
        if (static_cast<unsigned char>(ch) > 127) ch = '?';
    }
    value = StepValue::MakeBinary(std::move(text));
    position_ = end + 1;
    return true;
}

void StepSyntax::ReadString(StepValue& value) {
    SkipSpace();
    const std::size_t open = position_;
    // The empty string, the usual name of an item, needs no scan.
    if (open + 2 < size_ && data_[open + 1] == '\'' && data_[open + 2] != '\'') {
        position_ = open + 2;
        value.SetText(StepValueKind::String, "", 0);
        return;
    }
    SkipString();
    const std::size_t first = open + 1;
    // For 'ab' opened at 0 the cursor is at 4, so the text runs from 1 up to 3. The lower bound
    // keeps the length from going below zero when the opening quote is the last byte.
    const std::size_t last = position_ - 1 > first ? position_ - 1 : first;
    // Plain text is what Decode would return unchanged, so with shareBytes_ set the value is given
    // the buffer's own bytes and the decoding is spared.
    if (shareBytes_ && detail::IsPlainText(data_ + first, last - first)) {
        value.SetText(StepValueKind::String, reinterpret_cast<const char*>(data_ + first), last - first);
        return;
    }
    value = StepValue::MakeString(Decode(std::span<const std::uint8_t>(data_ + first, last - first)));
}

namespace {

// Appends the code points of the UTF-16 units of one X2 run: pairs join, a lone surrogate
// becomes U+FFFD.
class Utf16Run {
public:
    explicit Utf16Run(std::string& out) noexcept : out_(out) {}

    // Takes the units in file order and holds a high surrogate back until the next unit shows
    // whether it has a pair. D83D then DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
    void Unit(std::uint32_t u) {
        if (u >= 0xD800 && u <= 0xDBFF) {
            // Two high surrogates in a row: the first can no longer be paired and is replaced,
            // while the new one waits in its place.
            if (pendingHigh_ != 0) common::utf8::Append(out_, 0xFFFD);
            pendingHigh_ = u;
            return;
        }
        if (u >= 0xDC00 && u <= 0xDFFF) {
            if (pendingHigh_ != 0) {
                common::utf8::Append(out_, 0x10000 + ((pendingHigh_ - 0xD800) << 10) + (u - 0xDC00));
                pendingHigh_ = 0;
            } else {
                common::utf8::Append(out_, 0xFFFD);
            }
            return;
        }
        // Comes before the append, so that the replacement for a waiting surrogate keeps its place
        // in the text.
        EndPair();
        common::utf8::Append(out_, u);
    }
    // A high surrogate still waiting for its pair becomes U+FFFD.
    void EndPair() {
        if (pendingHigh_ == 0) return;
        common::utf8::Append(out_, 0xFFFD);
        pendingHigh_ = 0;
    }

private:
    std::string& out_;
    // Zero means that none is waiting, which is unambiguous because high surrogates start at
    // 0xD800.
    std::uint32_t pendingHigh_ = 0;
};

// Steps over the "\X0\" that ends a hexadecimal run, when it is there.
void SkipHexEnd(const std::uint8_t* p, std::size_t n, std::size_t& i) noexcept {
    // The end mark may be absent, as when another escape follows at once or the string ends; then
    // `i` stays where it is.
    if (n - i >= 4 && p[i] == '\\' && p[i + 1] == 'X' && p[i + 2] == '0' && p[i + 3] == '\\') i += 4;
}

// The groups of `digits` hexadecimal digits of a run, from i (after its "\X2\" or "\X4\") to its
// "\X0\"; groups that are not hexadecimal are skipped.
template <typename Code>
void ReadHexRun(const std::uint8_t* p, std::size_t n, std::size_t& i, int digits, Code&& code) {
    const auto width = static_cast<std::size_t>(digits);
    // Stops at a backslash or when less than a whole group is left. Digits of such a short rest
    // are not consumed, and Decode takes them as ordinary text.
    while (n - i >= width && p[i] != '\\') {
        std::uint32_t value;
        if (ReadHex(p + i, digits, value)) code(value);
        i += width;
    }
    SkipHexEnd(p, n, i);
}

// Decodes the escape at p[i] (a backslash) into `out` and returns the position after it; a
// backslash that starts no escape stands for itself.
std::size_t DecodeEscape(const std::uint8_t* p, std::size_t n, std::size_t i, std::string& out) {
    const std::size_t left = n - i;
    if (left >= 2 && p[i + 1] == '\\') {
        out += '\\';
        return i + 2;
    }
    if (left >= 4 && p[i + 1] == 'S' && p[i + 2] == '\\') {
        // The escape sets the high bit of the byte after it: "\S\i" gives 0x69 + 0x80 = 0xE9, a
        // small e with an acute accent.
        common::utf8::Append(out, static_cast<std::uint32_t>(p[i + 3]) + 128);
        return i + 4;
    }
    if (left >= 4 && p[i + 1] == 'X' && p[i + 2] == '2' && p[i + 3] == '\\') {
        i += 4;
        Utf16Run run(out);
        ReadHexRun(p, n, i, 4, [&](std::uint32_t u) { run.Unit(u); });
        // A high surrogate left at the end of the run has no pair.
        run.EndPair();
        return i;
    }
    if (left >= 4 && p[i + 1] == 'X' && p[i + 2] == '4' && p[i + 3] == '\\') {
        i += 4;
        ReadHexRun(p, n, i, 8, [&](std::uint32_t cp) {
            // Surrogates and values above 0x10FFFF are not characters and are left out without a
            // replacement.
            if (cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF)) common::utf8::Append(out, cp);
        });
        return i;
    }
    // An end mark outside a run carries no text and is swallowed.
    if (left >= 4 && p[i + 1] == 'X' && p[i + 2] == '0' && p[i + 3] == '\\') return i + 4;
    if (left >= 5 && p[i + 1] == 'X' && p[i + 2] == '\\') {
        std::uint32_t code;
        // Two digits give one character of ISO 8859-1, as in "\X\E9". When they are not
        // hexadecimal nothing is added, but the five bytes are still passed.
        if (ReadHex(p + i + 3, 2, code)) common::utf8::Append(out, code);
        return i + 5;
    }
    // The choice of a code page is passed over and not remembered, so a later "\S\" is read as ISO
    // 8859-1 in any case.
    if (left >= 4 && p[i + 1] == 'P' && p[i + 3] == '\\') return i + 4;
    if (left >= 3 && p[i + 1] == 'N' && p[i + 2] == '\\') {
        out += '\n';
        return i + 3;
    }
    out += '\\';
    // Moves by one byte, so the bytes after the backslash are looked at as usual and the loop in
    // Decode makes progress on any input.
    return i + 1;
}

}  // namespace

std::string StepSyntax::Decode(std::span<const std::uint8_t> bytes) {
    const std::uint8_t* p = bytes.data();
    const std::size_t n = bytes.size();
    if (detail::IsPlainText(p, n)) return std::string(reinterpret_cast<const char*>(p), n);

    std::string out;
    out.reserve(n);
    // Runs of plain bytes between escapes: UTF-8 when valid, else ISO 8859-1.
    std::size_t runStart = 0;
    // Judging each run by itself limits the fallback: a lone byte E9 is read as ISO 8859-1 while
    // valid UTF-8 in another run of the same string stays as it is.
    auto flush = [&](std::size_t end) {
        if (end <= runStart) return;
        if (detail::IsValidUtf8(p + runStart, end - runStart)) {
            out.append(reinterpret_cast<const char*>(p + runStart), end - runStart);
        } else {
            detail::AppendLatin1(out, p + runStart, end - runStart);
        }
    };
    std::size_t i = 0;
    while (i < n) {
        const std::uint8_t c = p[i];
        if (c == '\'' && i + 1 < n && p[i + 1] == '\'') {
            flush(i);
            out += '\'';
            i += 2;
            runStart = i;
            continue;
        }
        if (c != '\\') {
            ++i;
            continue;
        }
        // The plain bytes before the escape have to go out first, or the decoded character would
        // land in front of them.
        flush(i);
        i = DecodeEscape(p, n, i, out);
        runStart = i;
    }
    // Writes the plain bytes after the last escape, which the loop has passed but not yet copied.
    flush(n);
    return out;
}

// This method and those below it wrap the Try methods for callers that prefer an exception. They
// read the same syntax and throw with the reason and offset recorded by the failed reader.
void StepSyntax::Expect(std::uint8_t c) {
    if (!TryExpect(c)) ThrowLastError();
}

std::span<const std::uint8_t> StepSyntax::ReadKeywordBytes() {
    std::span<const std::uint8_t> keyword;
    if (!TryReadKeywordBytes(keyword)) ThrowLastError();
    return keyword;
}

std::int32_t StepSyntax::ReadInstanceName() {
    std::int32_t number = 0;
    if (!TryReadInstanceName(number)) ThrowLastError();
    return number;
}

std::vector<StepEntityPart> StepSyntax::ReadEntityBody() {
    // A fresh vector here means that a throw discards any parts read before the error.
    std::vector<StepEntityPart> parts;
    if (!TryReadEntityBody(parts)) ThrowLastError();
    return parts;
}

StepEntityPart StepSyntax::ReadEntityPart() {
    StepEntityPart part;
    if (!TryReadEntityPart(part)) ThrowLastError();
    return part;
}

std::vector<StepValue> StepSyntax::ReadArguments() {
    // An empty vector has no room yet, so ReadList gathers the items on the pool and allocates
    // once at their final number.
    std::vector<StepValue> arguments;
    if (!TryReadArguments(arguments)) ThrowLastError();
    return arguments;
}

StepValue StepSyntax::ReadValue() {
    StepValue value;
    if (!TryReadValue(value)) ThrowLastError();
    return value;
}

}  // namespace tessaly::step
