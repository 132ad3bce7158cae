#pragma once
// The cursor that reads the clear-text encoding of ISO 10303-21 from the bytes of a file.
// Every read has a throwing form (StepFormatException) and a Try form that returns false and
// leaves the failure in LastError(), which the record index uses so that a file full of bad
// records costs no exception per record.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "step/StepEntity.h"
#include "step/StepNames.h"
#include "step/StepValue.h"
#include "step/detail/StepChars.h"

namespace tessaly::step {

enum class StepSyntaxReason : std::uint8_t {
    None,
    ExpectedByte,          // "expected 'c'"
    ExpectedKeyword,       // "expected a keyword"
    BadInstanceName,       // "bad instance name"
    UnterminatedComplex,   // "unterminated complex instance"
    ExpectedCommaOrParen,  // "expected ',' or ')'"
    UnexpectedCharacter,   // "unexpected character 'c'"
    ExpectedNumber,        // "expected a number"
    BadNumber,             // "bad number"
    UnterminatedBinary,    // "unterminated binary"
    NotStep,               // "not an ISO 10303-21 file"
    TooDeep,               // "lists nest too deeply"
};

struct StepSyntaxError {
    StepSyntaxReason Reason = StepSyntaxReason::None;
    std::uint8_t Byte = 0;  // the byte of ExpectedByte and UnexpectedCharacter
    std::int64_t Offset = 0;

    // The reason alone, e.g. "expected ';'".
    std::string ReasonText() const;
    // The reason, " at offset " and the offset.
    std::string Message() const;
};

// What a record skip ran into.
enum class StepSkipEnd : std::uint8_t {
    Semicolon,   // stopped after the ";"
    End,         // the end of the bytes
    NextRecord,  // stopped on the "#" of a following "#n=" (a missing ";")
};

class StepSyntax {
public:
    // Lists, typed values and complex instances nest at most this deep.
    static constexpr int MaximumDepth = 64;

    StepSyntax(std::span<const std::uint8_t> bytes, StepNames& names, std::size_t position = 0) noexcept
        : data_(bytes.data()), size_(bytes.size()), names_(&names), position_(position) {}

    std::size_t Position() const noexcept { return position_; }
    void SetPosition(std::size_t position) noexcept { position_ = position; }
    std::size_t Size() const noexcept { return size_; }
    bool AtEnd() const noexcept { return position_ >= size_; }
    // The byte at the position, or 0 at or after the end.
    std::uint8_t Current() const noexcept { return position_ < size_ ? data_[position_] : 0; }
    StepNames& Names() const noexcept { return *names_; }
    // Strings without escapes then point into the bytes instead of copying them: only for bytes
    // that outlive every value read from them.
    void ShareBytes(bool share) noexcept { shareBytes_ = share; }

    static bool IsKeywordStart(std::uint8_t c) noexcept;
    static bool IsKeywordPart(std::uint8_t c) noexcept;

    // Skips white space (NUL, 9 to 13, blank) and comments.
    void SkipSpace() noexcept {
        while (position_ < size_) {
            const std::uint8_t c = data_[position_];
            if (detail::IsSpace(c)) {
                ++position_;
            } else if (c == '/' && position_ + 1 < size_ && data_[position_ + 1] == '*') {
                SkipComment();
            } else {
                break;
            }
        }
    }
    // Steps over the rest of a record, to after its ";", skipping strings and comments whole.
    void SkipRecord() noexcept { SkipRecordTo(false, position_); }
    // The same; when watchFrom is set, also stops on the "#" of a "#n=" found after that
    // position outside strings and comments (a record that lost its ";").
    StepSkipEnd SkipRecordTo(bool watch, std::size_t watchFrom) noexcept;

    void Expect(std::uint8_t c);
    std::span<const std::uint8_t> ReadKeywordBytes();
    std::int32_t ReadInstanceName();
    std::vector<StepEntityPart> ReadEntityBody();
    StepEntityPart ReadEntityPart();
    std::vector<StepValue> ReadArguments();
    StepValue ReadValue();

    bool TryExpect(std::uint8_t c) noexcept;
    bool TryReadKeywordBytes(std::span<const std::uint8_t>& keyword) noexcept;
    bool TryReadInstanceName(std::int32_t& number) noexcept;
    bool TryReadEntityBody(std::vector<StepEntityPart>& parts);
    bool TryReadEntityPart(StepEntityPart& part);
    bool TryReadArguments(std::vector<StepValue>& arguments);
    bool TryReadValue(StepValue& value);

    const StepSyntaxError& LastError() const noexcept { return error_; }
    [[noreturn]] void ThrowLastError() const;
    // Records a failure (used by the index for its own reasons); returns false.
    bool Fail(StepSyntaxReason reason, std::int64_t offset, std::uint8_t byte = 0) noexcept;

    // The offset of a string or comment opening that ran to the end of the bytes, or -1.
    std::int64_t RunawayOffset() const noexcept { return runawayOffset_; }
    bool RunawayIsComment() const noexcept { return runawayComment_; }
    void ClearRunaway() noexcept { runawayOffset_ = -1; }

    // Decodes the bytes of a string (between its quotes) into UTF-8 text.
    static std::string Decode(std::span<const std::uint8_t> bytes);

private:
    bool ReadList(std::vector<StepValue>& items);
    // The interned name of a keyword or enumeration read from the bytes.
    [[gnu::always_inline]] inline std::string_view KeywordName(std::span<const std::uint8_t> keyword);
    // Reads the items of a list whose "(" was just passed, through its ")", appending them to `out`.
    bool ReadItems(std::vector<StepValue>& out);
    // A list or a typed value, at its "(" or keyword; its items gather on the pool.
    bool ReadCompound(StepValue& value);
    // Any other value, at its first byte, into a value that holds no storage.
    [[gnu::always_inline]] inline bool ReadScalar(StepValue& value);
    void DropPooled(std::size_t base) noexcept;
    bool ReadNumber(StepValue& value);
    // The usual short decimal forms, read exactly without a library call; false leaves the
    // position alone for the general reading.
    [[gnu::always_inline]] inline bool ReadPlainNumber(bool negative, StepValue& value) noexcept;
    [[gnu::always_inline]] inline bool ReadEnumeration(StepValue& value);
    bool ReadBinary(StepValue& value);
    void SkipString() noexcept;
    [[gnu::always_inline]] inline void ReadString(StepValue& value);
    void SkipComment() noexcept;

    const std::uint8_t* data_;
    std::size_t size_;
    StepNames* names_;
    std::size_t position_;
    int depth_ = 0;
    StepSyntaxError error_;
    std::int64_t runawayOffset_ = -1;
    bool runawayComment_ = false;
    bool shareBytes_ = false;
    // Pooled buffer that argument lists gather their values in; nested lists stack on it.
    std::vector<StepValue> pool_;

    // Storage of short lists that refilled argument vectors dropped, by length, for the next
    // lists of that length: records of one type repeat their list lengths.
    static constexpr std::size_t kSpareLength = 8;
    static constexpr std::size_t kSparePerLength = 32;
    struct FreeStorage {
        void operator()(void* storage) const noexcept { ::operator delete(storage); }
    };
    std::array<std::vector<std::unique_ptr<void, FreeStorage>>, kSpareLength + 1> spareLists_;
    void KeepLists(std::vector<StepValue>& items) noexcept;
    StepValue MakePooledList(std::size_t base, std::size_t count);
};

// Reads a run of decimal digits as a non-negative 32-bit number; false without digits or
// above 2147483647. The position moves over every digit of the run either way.
inline bool ReadDecimal32(const std::uint8_t* data, std::size_t size, std::size_t& position,
                          std::int32_t& number) noexcept {
    const std::size_t start = position;
    std::uint64_t value = 0;
    int count = 0;
    position = static_cast<std::size_t>(detail::AddDigits(data + start, data + size, value, count) - data);
    if (count > 10) {
        // Longer runs may still hold a small number behind leading zeros.
        value = 0;
        for (std::size_t i = start; i < position && value <= 2147483647; ++i) value = value * 10 + (data[i] - '0');
    }
    if (count == 0 || value > 2147483647) return false;
    number = static_cast<std::int32_t>(value);
    return true;
}

}  // namespace tessaly::step
