/*
 * Settles which authoring system a model names and which up axis follows from it, lists the
 * distinct parts, and hands the release of large models to a parallel helper. The up axis comes
 * from the chosen name alone, by a substring match against a fixed list.
 */
#include "brep/BrepModel.h"

#include <algorithm>
#include <cctype>
#include <unordered_set>

#include "brep/ParallelRelease.h"

namespace tessaly::brep {

namespace {

// An empty string counts as blank, since all_of holds for an empty range.
bool IsBlank(const std::optional<std::string>& name) {
    return !name || std::all_of(name->begin(), name->end(), [](unsigned char c) { return std::isspace(c) != 0; });
}

bool ContainsIgnoringCase(std::string_view text, std::string_view word) {
    if (word.size() > text.size()) return false;
    for (std::size_t i = 0; i + word.size() <= text.size(); ++i) {
        bool match = true;
        for (std::size_t j = 0; j < word.size() && match; ++j)
            match = std::tolower(static_cast<unsigned char>(text[i + j])) ==
                    std::tolower(static_cast<unsigned char>(word[j]));
        if (match) return true;
    }
    return false;
}

}  // namespace

BrepPart::~BrepPart() {
    detail::ReleaseInParallel(Bodies);
}

BrepModel::~BrepModel() {
    // Resetting the last reference to a part runs ~BrepPart, which calls the same helper for its
    // bodies, so the helper must cope with nested calls.
    detail::ReleaseInParallel(Placements, [](BrepPlacement& placement) { placement.Part.reset(); });
}

const std::vector<std::string_view>& BrepModel::YUpSystems() {
    static const std::vector<std::string_view> systems = {"SolidWorks", "Inventor", "Creo", "Pro/ENGINEER"};
    return systems;
}

std::vector<BrepPartPtr> BrepModel::Parts() const {
    std::vector<BrepPartPtr> parts;
    std::unordered_set<const BrepPart*> seen;
    // Parts are compared by address, so equal copies stay separate; placements without a part are
    // skipped.
    for (const auto& placement : Placements)
        if (placement.Part && seen.insert(placement.Part.get()).second) parts.push_back(placement.Part);
    return parts;
}

bool BrepModel::IsYUp(const std::optional<std::string>& name) {
    if (!name) return false;
    for (auto system : YUpSystems())
        if (ContainsIgnoringCase(*name, system)) return true;
    return false;
}

std::optional<std::string> BrepModel::AuthoringSystemOf(const std::vector<std::optional<std::string>>& names) {
    // A recognised Y-up name wins even if another name precedes it; only then does the first
    // non-blank name count.
    for (const auto& name : names)
        if (!IsBlank(name) && IsYUp(name)) return name;
    for (const auto& name : names)
        if (!IsBlank(name)) return name;
    return std::nullopt;
}

scene::UpAxis BrepModel::AuthoringUpAxis(const std::vector<std::optional<std::string>>& names) {
    // Without a usable name the result is Z-up.
    return IsYUp(AuthoringSystemOf(names)) ? scene::UpAxis::YUp : scene::UpAxis::ZUp;
}

}  // namespace tessaly::brep
