/*
 * Describes an exception with the ones nested in it and saves the description as a JSON text file
 * on the desktop. WriteErrorReport builds an ErrorTrace from FullText and the caller's facts, then
 * tries numbered names until CreateNew gets one that is free. A standard exception raised on the
 * way is traced and becomes an empty result.
 */
#include "common/ErrorUtilities.h"

#include <cerrno>
#include <cstdio>
#include <memory>

#include "common/Diagnostics.h"
#include "common/ErrorTrace.h"
#include "common/Format.h"
#include "common/ProductInfo.h"
#include "common/detail/SettingsFile.h"
#include "platform/Exceptions.h"
#include "platform/XdgPaths.h"

namespace tessaly::common {

namespace {

constexpr int MaximumSuffix = 1000;

// unique_ptr calls its deleter for non-null pointers only, so fclose is not reached when opening
// failed.
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// Creates the file only when no file of that name exists yet.
std::unique_ptr<std::FILE, FileCloser> CreateNew(const std::filesystem::path& path) {
    // The x flag makes creation fail if the name exists, so checking and creating are one step and
    // two processes cannot take the same name.
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "wxe"));
    // A taken name comes back as null so the caller can try the next one; other errors throw.
    if (!file && errno != EEXIST) ThrowLastErrno("Cannot create '" + path.string() + "'");
    return file;
}

// Recurses through the nested chain; rethrow_if_nested does nothing at its end. The depth limit
// allows 16 nested descriptions, and a nested object that is not a std::exception ends the text.
void AppendNested(std::string& text, const std::exception& error, int depth) {
    try {
        std::rethrow_if_nested(error);
    } catch (const std::exception& inner) {
        if (depth >= 16) return;
        text += "\n ---> " + DescribeException(inner);
        AppendNested(text, inner, depth + 1);
    } catch (...) {
        text += "\n ---> unknown error";
    }
}

}  // namespace

// Rethrows the pointer to reach the typed exception, so it must not be null.
std::string ErrorUtilities::FullText(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        std::string text = DescribeException(e);
        AppendNested(text, e, 0);
        return text;
    } catch (...) {
        return "unknown error";
    }
}

std::optional<std::filesystem::path> ErrorUtilities::WriteErrorReport(std::exception_ptr error,
                                                                      std::span<const Fact> values) {
    // Checked outside the try, so this error reaches the caller instead of becoming an empty
    // result.
    if (!error) throw ArgumentNullError("error");
    try {
        ErrorTrace trace(TraceLevel::Error, DateTime::UtcNow());
        trace.Message = FullText(error);
        for (const auto& [name, value] : values) trace.SetValue(name, value);
        const std::string text = detail::DumpSettings(trace.ToJson());

        const std::string stem =
            ProductInfo::Current()->ProductId() + "_ErrorReport_" + Format("{0:yyyyMMdd_HHmmss}", DateTime::Now());
        const std::filesystem::path desktop = platform::DesktopDir();
        for (int suffix = 1; suffix <= MaximumSuffix; ++suffix) {
            std::string name = stem;
            if (suffix > 1) name.append("_").append(std::to_string(suffix));
            name.append(".txt");
            std::filesystem::path path = desktop / name;
            auto file = CreateNew(path);
            if (!file) continue;  // a report of the same second
            // The flush brings out write errors held back by buffering, such as a full disk, while
            // the file can still be removed.
            if (std::fwrite(text.data(), 1, text.size(), file.get()) != text.size() || std::fflush(file.get()) != 0) {
                // Saved first, because closing and removing the file may change errno.
                int code = errno;
                file.reset();
                std::filesystem::remove(path);
                throw IoError::FromErrno("Cannot write '" + path.string() + "'", code);
            }
            return path;
        }
        throw IoError("Too many error reports in one second.");
    } catch (const std::exception& e) {
        TESSALY_TRACE_ERROR("Error: " + DescribeException(e));
        return std::nullopt;
    }
}

}  // namespace tessaly::common
