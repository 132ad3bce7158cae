#include "brep/MissingRecords.h"

#include <algorithm>

#include "common/Format.h"
#include "scene/loading/LoadReport.h"
#include "scene/loading/Mesh3DTrace.h"

namespace tessaly::brep {

namespace {

// "a face", "3 faces".
std::string Counted(std::int64_t count, std::string_view one, std::string_view many) {
    return count == 1 ? std::string(one) : common::FormatCount(count, one, many);
}

// "a, b and c".
std::string Listed(const std::vector<std::string>& items) {
    std::string text;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) text += i + 1 == items.size() ? " and " : ", ";
        text += items[i];
    }
    return text;
}

}  // namespace

std::string MissingRecords::Text(const std::vector<MissingRecordsPart>& parts) {
    if (parts.empty()) return {};
    MissingRecordsPart all;
    for (const auto& part : parts) all += part;
    std::string name = parts.front().Name;
    if (parts.size() == 2) name += " and one other part";
    if (parts.size() > 2) name += " and " + std::to_string(parts.size() - 1) + " other parts";

    std::vector<std::string> notDrawn;
    std::int64_t lost = 0;
    auto add = [&](std::int64_t count, std::string_view one, std::string_view many) {
        if (count <= 0) return;
        notDrawn.push_back(Counted(count, one, many));
        lost += count;
    };
    add(all.Faces, "a face", "faces");
    add(all.Solids, "a solid", "solids");
    add(all.Shells, "a shell", "shells");
    std::vector<std::string> clauses;
    if (!notDrawn.empty()) clauses.push_back(Listed(notDrawn) + (lost == 1 ? " is not drawn" : " are not drawn"));
    if (all.Components > 0)
        clauses.push_back(Counted(all.Components, "an assembly component", "assembly components") +
                          (all.Components == 1 ? " is not placed" : " are not placed"));
    if (all.Edges > 0)
        clauses.push_back(Counted(all.Edges, "an edge", "edges") +
                          (all.Edges == 1 ? " is drawn straight" : " are drawn straight"));
    if (clauses.empty()) clauses.push_back("some of it may be missing");
    return "some of the geometry of " + name + " refers to " +
           common::FormatCount(std::max<std::int64_t>(1, all.Records), "record", "records") +
           " the file does not hold, so " + Listed(clauses);
}

void MissingRecords::Report(const std::vector<MissingRecordsPart>& parts) {
    const std::string text = Text(parts);
    if (text.empty()) return;
    std::int64_t faces = 0, solids = 0;
    for (const auto& part : parts) {
        faces += part.Faces;
        solids += part.Solids + part.Shells + part.Components;
    }
    scene::LoadReport::AddFacesLost(faces);
    scene::LoadReport::AddSolidsLost(solids);
    scene::Mesh3DTrace::Warning(text, "Report");
}

}  // namespace tessaly::brep
