#pragma once
// The syntax layer of the IGES reader: the fixed 80-column form cut into its sections, the
// directory read eagerly, the parameter data of an entry tokenized on first use, the first errors.
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "brep/Vector3D.h"
#include "iges/IgesGlobal.h"
#include "iges/IgesToken.h"
#include "platform/SharedBytes.h"

namespace tessaly::iges {

class IgesFile;

// One directory entry (two Directory Entry lines).
struct IgesEntity {
    std::int32_t Index = 0;
    std::int32_t Type = 0;
    std::int32_t ParameterPointer = 0;
    std::int32_t Matrix = -1;         // entry index of the transformation matrix, -1 for none
    std::int32_t DanglingMatrix = 0;  // the matrix pointer when it leads past the entries, else 0
    std::int32_t BlankStatus = 0;
    std::int32_t SubordinateSwitch = 0;
    std::int32_t UseFlag = 0;
    std::int32_t Color = 0;
    std::int32_t ParameterLineCount = 0;
    std::int32_t Form = 0;
    std::int32_t Sequence = 0;  // sequence number of the first line (columns 74-80), 0 when unreadable

    std::int32_t DePointer() const noexcept { return 2 * Index + 1; }
    // "144.0 D17".
    std::string ToString() const;
};

// The tokens of one entity: token 0 is the type number, token n is parameter n.
class IgesParameters {
public:
    IgesParameters() = default;

    std::size_t Count() const noexcept { return tokens_.size(); }
    bool Empty() const noexcept { return tokens_.empty(); }
    // Token i, or the empty token outside the list.
    IgesToken operator[](std::int64_t i) const;
    bool IsNumber(std::int64_t i) const;
    bool IsText(std::int64_t i) const;
    // The token's number when it is a finite number, else the default.
    double Real(std::int64_t i, double defaultValue = 0) const;
    // Real rounded half to even and saturated to the 32-bit range, else the default.
    std::int32_t Int(std::int64_t i, std::int32_t defaultValue = 0) const;
    brep::Vector3D Point(std::int64_t i) const { return {Real(i), Real(i + 1), Real(i + 2)}; }
    // Tokens left from i on (0 when i is past the list).
    std::int64_t Remaining(std::int64_t i) const noexcept {
        return i >= static_cast<std::int64_t>(tokens_.size()) || i < 0 ? 0
                                                                       : static_cast<std::int64_t>(tokens_.size()) - i;
    }

    // Appends the tokens of text from start on; stops at the record delimiter.
    void Tokenize(std::string_view text, std::size_t start, char parameterDelimiter, char recordDelimiter);

private:
    // Text index: -1 a number, -2 the empty token, else the position in texts_.
    struct Stored {
        double Number;
        std::int32_t Text;
    };
    const Stored* At(std::int64_t i) const {
        return i < 0 || i >= static_cast<std::int64_t>(tokens_.size()) ? nullptr
                                                                       : &tokens_[static_cast<std::size_t>(i)];
    }
    std::vector<Stored> tokens_;
    std::vector<std::string> texts_;
};

using IgesParametersPtr = std::shared_ptr<const IgesParameters>;

class IgesFile {
public:
    struct LineSpan {
        std::int64_t Start = 0;
        std::int32_t Length = 0;
    };

    // Most error texts kept.
    static constexpr std::size_t MaximumErrorTexts = 20;

    // The fixed 80-column form: a first line of more than 72 bytes with "S" or "G" in column 73.
    static bool IsIges(std::span<const std::uint8_t> data);
    // Called every MiB of the file that the lines and sections are read from; it may throw to end
    // the load (the load deadline).
    using Checkpoint = std::function<void()>;
    static std::unique_ptr<IgesFile> Load(platform::SharedBytes data, const Checkpoint& checkpoint = {});

    const std::vector<IgesEntity>& Directory() const noexcept { return directory_; }
    const IgesGlobal& Global() const noexcept { return global_; }
    // Entry index of a DE pointer, or -1 (0 or less, even, or past the directory).
    std::int32_t PointerToIndex(std::int64_t pointer) const noexcept;
    // The entry's parameters; empty outside the directory and after Release.
    IgesParametersPtr Parameters(std::int32_t index);
    const IgesEntity* Entry(std::int32_t index) const noexcept {
        return index < 0 || index >= static_cast<std::int32_t>(directory_.size())
                   ? nullptr
                   : &directory_[static_cast<std::size_t>(index)];
    }
    // Type number of an entry, 0 for none.
    std::int32_t TypeOf(std::int32_t index) const noexcept {
        const IgesEntity* e = Entry(index);
        return e ? e->Type : 0;
    }

    // Counts an error; its text is kept while fewer than 20 are. With an entry index, an entry is
    // recorded at most once.
    void AddError(std::string text, std::int32_t index = -1);
    std::int64_t ErrorCount() const noexcept { return errorCount_; }
    const std::vector<std::string>& Errors() const noexcept { return errors_; }

    std::int32_t DeclaredParameterLines() const noexcept { return declaredLines_; }
    std::int32_t PresentParameterLines() const noexcept { return presentLines_; }
    std::size_t ByteCount() const noexcept { return data_.size(); }

    // Drops the bytes, the parameter cache and the line list; the rest stays.
    void Release();
    bool Released() const noexcept { return released_; }

    // Helpers of the syntax, public for tests.
    static std::vector<LineSpan> Lines(std::span<const std::uint8_t> data, const Checkpoint& checkpoint = {});
    // The integer of an 8-column field from column 8n+1; 0 when it does not parse; saturated.
    static std::int32_t Field(std::string_view line, int n);
    // Status digits pair k (0 blank, 1 subordinate, 2 use) of a first directory line.
    static std::int32_t Status(std::string_view line, int k);
    // The declared parameter line count of a Terminate line, or none.
    static std::optional<std::int32_t> ReadTerminate(std::string_view line);
    // Parses an integer with optional blanks around and a sign; saturated to 32 bits.
    static std::optional<std::int32_t> ParseInteger(std::string_view text);

private:
    IgesFile() = default;
    std::string_view Line(const LineSpan& span) const {
        return {reinterpret_cast<const char*>(data_.data()) + span.Start, static_cast<std::size_t>(span.Length)};
    }
    // Entry i from its two directory lines (independent of every other entry).
    void ReadEntry(const std::vector<LineSpan>& directoryLines, std::size_t i);
    IgesParametersPtr ReadParameters(std::int32_t index);
    static bool Cached(std::int32_t type) noexcept;
    bool PointsInside(const IgesEntity& entity) const noexcept;
    // Appends the parameter text of an entry whose pointer is inside the file and returns the
    // lines taken; after `budget` lines it stops and sets cut.
    std::int64_t ParameterText(const IgesEntity& entity, std::int64_t budget, std::string& text, bool& cut) const;
    void CheckType(const IgesParameters& parameters, std::int32_t index);
    // The parameters of an entry tokenized ahead on the thread pool, counted as if read here; none
    // when they must be read here (not ahead, or over the line budget).
    IgesParametersPtr TakeAhead(std::int32_t index);
    void ReadAhead(std::int32_t index);

    // Entries tokenized ahead at a time, from a little before the one asked for.
    static constexpr std::int32_t AheadEntries = 2048;
    struct Ahead {
        IgesParametersPtr Parameters;
        std::int64_t Lines = 0;
    };
    std::vector<Ahead> ahead_;
    std::int32_t aheadStart_ = 0;
    std::int64_t aheadRead_ = 0;

    platform::SharedBytes data_;
    std::vector<LineSpan> parameterLines_;
    std::vector<IgesEntity> directory_;
    std::vector<IgesParametersPtr> cache_;
    IgesGlobal global_;
    std::int32_t declaredLines_ = 0;
    std::int32_t presentLines_ = 0;
    std::int64_t errorCount_ = 0;
    std::vector<std::string> errors_;
    std::vector<bool> erred_;
    std::int64_t linesRead_ = 0;
    std::int64_t lineBudget_ = 0;
    bool released_ = false;
};

}  // namespace tessaly::iges
