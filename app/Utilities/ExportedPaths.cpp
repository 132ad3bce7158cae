/*
 * Keeps one process-wide set of paths behind a mutex; Add and Contains pass their argument through
 * the same normalising step, so two spellings of one path match.
 */
#include "app/Utilities/ExportedPaths.h"

#include <filesystem>
#include <mutex>
#include <set>

namespace tessaly::app {

namespace {

std::string Normal(const std::string& path) {
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(path, error);
    if (error) return {};
    // Works on the text alone, without resolving links: from /home/u, "out/../a/" becomes
    // "/home/u/a/" and then loses its end slash.
    std::string text = absolute.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

struct Record {
    std::mutex Lock;
    std::set<std::string> Paths;
};

Record& Written() {
    static Record record;
    return record;
}

}  // namespace

void ExportedPaths::Add(const std::string& path) {
    std::string normal = Normal(path);
    // A path that cannot be made absolute is never stored, so Contains is false for it.
    if (normal.empty()) return;
    Record& record = Written();
    const std::lock_guard lock(record.Lock);
    record.Paths.insert(std::move(normal));
}

bool ExportedPaths::Contains(const std::string& path) {
    if (path.empty()) return false;
    const std::string normal = Normal(path);
    Record& record = Written();
    const std::lock_guard lock(record.Lock);
    return record.Paths.count(normal) != 0;
}

}  // namespace tessaly::app
