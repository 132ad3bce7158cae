/*
 * Parses settings text so that a damaged file still yields its intact part, and reads and replaces
 * settings files that another process may hold open. The parser feeds events to a builder that
 * grows the document in place and notes each finished top-level member. Reading and replacing
 * share one retry scheme: a sharing violation is waited out, another failure is thrown at once,
 * and running out of attempts is reported through the return value.
 */
#include "common/detail/SettingsFile.h"

#include <cerrno>
#include <chrono>
#include <fstream>
#include <thread>

#include "common/ProductInfo.h"
#include "platform/AtomicFile.h"
#include "platform/Exceptions.h"

namespace tessaly::common::detail {

namespace {

constexpr int MaximumAttempts = 10;
// The wait follows every failed attempt, the last included, so a file that stays in use blocks the
// calling thread for at least 10 x 100 ms, one second.
constexpr auto RetryDelay = std::chrono::milliseconds(100);
constexpr std::size_t MaximumDepth = 256;

// Builds the document like the library's own DOM parser, and remembers which top-level
// members were complete, so that a syntax error keeps everything before it.
class TolerantBuilder {
public:
    using string_t = Json::string_t;
    using number_integer_t = Json::number_integer_t;
    using number_unsigned_t = Json::number_unsigned_t;
    using number_float_t = Json::number_float_t;
    using binary_t = Json::binary_t;

    bool null() { return Value(nullptr); }
    bool boolean(bool value) { return Value(value); }
    bool number_integer(number_integer_t value) { return Value(value); }
    bool number_unsigned(number_unsigned_t value) { return Value(value); }
    bool number_float(number_float_t value, const string_t&) { return Value(value); }
    bool string(string_t& value) { return Value(std::move(value)); }
    bool binary(binary_t& value) { return Value(Json::binary(std::move(value))); }

    bool start_object(std::size_t) { return Open(Json::object()); }
    bool start_array(std::size_t) { return Open(Json::array()); }
    bool end_object() { return Close(); }
    bool end_array() { return Close(); }

    bool key(string_t& name) {
        key_ = std::move(name);
        // A stack of one means that the key belongs to the root. It is kept apart because nested
        // keys overwrite key_: in {"a":{"b":1}}, key_ is "b" when the value of "a" closes.
        if (stack_.size() == 1) topKey_ = key_;
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) {
        error_ = error.what();
        return false;
    }

    ParsedSettings Result(bool parsed) {
        ParsedSettings result;
        if (parsed && error_.empty()) {
            result.Root = std::move(root_);
            return result;
        }
        // Open stops the parse without a parse_error event, so a failed parse with no message can
        // only be the depth limit.
        result.Error =
            error_.empty() ? "The JSON nests deeper than " + std::to_string(MaximumDepth) + " levels." : error_;
        // For {"a":1,"b":[2, cut off there, only "a" was completed and is kept. An array or scalar
        // root has no named members to save, so Root stays empty.
        if (root_.is_object() && !complete_.empty()) {
            Json kept = Json::object();
            for (const std::string& name : complete_) kept[name] = root_[name];
            result.Root = std::move(kept);
        }
        return result;
    }

private:
    // Returns where the value now lives, for Open to push on the stack. Those pointers stay valid
    // because only the innermost open container grows: a parent gets its next element, which may
    // move the earlier ones, only after the child has been popped.
    Json* Insert(Json value) {
        if (stack_.empty()) {
            root_ = std::move(value);
            return &root_;
        }
        Json& parent = *stack_.back();
        if (parent.is_array()) {
            parent.push_back(std::move(value));
            return &parent.back();
        }
        Json& slot = parent[key_];
        slot = std::move(value);
        return &slot;
    }

    bool Value(Json value) {
        Insert(std::move(value));
        if (stack_.size() == 1) MemberComplete();
        return true;
    }

    bool Open(Json container) {
        // The root counts as a level: 256 nested containers pass and the 257th is refused. Scalars
        // add no level.
        if (stack_.size() >= MaximumDepth) return false;
        stack_.push_back(Insert(std::move(container)));
        return true;
    }

    bool Close() {
        stack_.pop_back();
        // One entry left means that a direct child of the root has closed. Closing the root itself
        // leaves none and records nothing.
        if (stack_.size() == 1) MemberComplete();
        return true;
    }

    void MemberComplete() {
        if (root_.is_object()) complete_.push_back(topKey_);
    }

    Json root_;
    std::vector<Json*> stack_;
    std::string key_;
    std::string topKey_;
    std::vector<std::string> complete_;
    std::string error_;
};

bool IsSharingViolation(const Exception& error) {
    return error.HResult() == hresults::E_SHARINGVIOLATION;
}

}  // namespace

ParsedSettings ParseSettingsText(std::string_view text) {
    TolerantBuilder builder;
    // The first flag makes text after the document an error, the second skips comments.
    bool parsed = Json::sax_parse(text.begin(), text.end(), &builder, Json::input_format_t::json, true, true);
    return builder.Result(parsed);
}

std::string ReadAllBounded(std::istream& stream) {
    std::string text;
    char buffer[4096];
    // The last, short chunk sets the fail state but still has bytes to take: 5000 bytes arrive as
    // 4096 and then 904. The size is tested before appending, so a stream of exactly the maximum
    // passes.
    while (stream.read(buffer, sizeof buffer) || stream.gcount() > 0) {
        if (text.size() + static_cast<std::size_t>(stream.gcount()) > MaximumSettingsBytes) {
            throw InvalidDataError("The settings are larger than " + std::to_string(MaximumSettingsBytes) + " bytes.");
        }
        text.append(buffer, static_cast<std::size_t>(stream.gcount()));
    }
    // A device error ends the loop just as the end of the stream does; without this test a partial
    // text would pass for the whole.
    if (stream.bad()) throw IoError("Cannot read the settings stream.");
    return text;
}

std::optional<std::string> ReadSettingsFile(const std::filesystem::path& path) {
    for (int attempt = 1; attempt <= MaximumAttempts; ++attempt) {
        try {
            std::ifstream file(path, std::ios::binary);
            if (!file) ThrowLastErrno("Cannot open '" + path.string() + "'");
            return ReadAllBounded(file);
        } catch (const Exception& error) {
            if (!IsSharingViolation(error)) throw;
            std::this_thread::sleep_for(RetryDelay);
        }
    }
    // None means that the file was in use at every attempt; an empty file gives an empty string
    // instead.
    return std::nullopt;
}

bool ReplaceSettingsFile(const std::filesystem::path& path, const std::string& text) {
    for (int attempt = 1; attempt <= MaximumAttempts; ++attempt) {
        try {
            platform::ReplaceFileAtomically(path, text, platform::TempPathFor(path));
            return true;
        } catch (const Exception& error) {
            if (!IsSharingViolation(error)) throw;
            std::this_thread::sleep_for(RetryDelay);
        }
    }
    return false;
}

// An earlier copy is replaced, and without a current product the copy is written. There is no
// retry here, so a sharing violation reaches the caller.
bool KeepUnreadableCopy(const std::filesystem::path& path, const std::string& bytes) {
    // Only the application writes next to the settings; the shell extension just reads.
    if (auto product = ProductInfo::TryCurrent(); product && !product->IsAllowedToWriteFiles()) return false;
    std::filesystem::path copy = path;
    copy += ".bad";
    std::filesystem::path temp = copy;
    temp += ".tmp";
    platform::ReplaceFileAtomically(copy, bytes, temp);
    return true;
}

std::string DumpSettings(const Json& root) {
    // Without the replacing handler, dump throws on a string that is not valid UTF-8.
    return root.dump(2, ' ', false, Json::error_handler_t::replace);
}

}  // namespace tessaly::common::detail
