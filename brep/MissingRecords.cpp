/*
 * Adds up the per-part counts of geometry lost or built on defaults into one English sentence,
 * then files it with the load report. Text does the summing and wording without side effects;
 * Report calls it, stops on an empty result and otherwise adds the losses to the report's totals
 * before giving the warning.
 */
#include "brep/MissingRecords.h"

#include <algorithm>
#include <initializer_list>
#include <string_view>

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
    // The last item is joined with " and ", earlier ones with commas: two items read "a and b".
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
    // The sum's own Name stays empty, so the sentence takes the first part's name.
    std::string name = parts.front().Name;
    if (parts.size() == 2) name += " and one other part";
    if (parts.size() > 2) name += " and " + std::to_string(parts.size() - 1) + " other parts";

    // "a face and 2 edges" and the verb in the number they take, for the counts that are there.
    struct Noun {
        std::int64_t Count;
        std::string_view One, Many;
    };
    std::vector<std::string> clauses;
    // Adds one clause for its nouns, or nothing when no count is positive. The verb follows the
    // total, not the number of nouns: one face and two edges make 3 and take the plural.
    auto clause = [&](std::initializer_list<Noun> nouns, std::string_view one, std::string_view many) {
        std::vector<std::string> things;
        std::int64_t total = 0;
        for (const Noun& noun : nouns) {
            if (noun.Count <= 0) continue;
            things.push_back(Counted(noun.Count, noun.One, noun.Many));
            total += noun.Count;
        }
        if (total > 0) clauses.push_back(Listed(things) + std::string(total == 1 ? one : many));
    };
    clause({{all.Faces, "a face", "faces"},
            {all.Solids, "a solid", "solids"},
            {all.Shells, "a shell", "shells"},
            {all.Parts, "a part", "parts"}},
           " is not drawn", " are not drawn");
    clause({{all.Components, "an assembly component", "assembly components"}}, " is not placed", " are not placed");
    clause({{all.Edges, "an edge", "edges"}}, " is drawn straight", " are drawn straight");
    clause({{all.ShapedFaces, "a face", "faces"}, {all.ShapedEdges, "an edge", "edges"}}, " may be shaped wrongly",
           " may be shaped wrongly");
    clause({{all.PlacedComponents, "an assembly component", "assembly components"},
            {all.PlacedSolids, "a solid", "solids"}},
           " may be placed wrongly", " may be placed wrongly");
    clause({{all.SizedSolids, "a solid", "solids"}}, " may be drawn at the wrong size",
           " may be drawn at the wrong size");
    // Parts with no positive count still yield a full sentence.
    if (clauses.empty()) clauses.push_back("some of it may be missing");
    // Records may be zero while other counts are not, so at least one record is named.
    return "some of the geometry of " + name + " refers to " +
           common::FormatCount(std::max<std::int64_t>(1, all.Records), "record", "records") +
           " the file does not hold, so " + Listed(clauses);
}

void MissingRecords::Report(const std::vector<MissingRecordsPart>& parts) {
    const std::string text = Text(parts);
    if (text.empty()) return;
    // Only geometry left out is totalled; straight edges and shapes built on defaults are still
    // drawn, so they appear in the text alone.
    std::int64_t faces = 0, solids = 0;
    for (const auto& part : parts) {
        faces += part.Faces;
        solids += part.Solids + part.Shells + part.Parts + part.Components;
    }
    scene::LoadReport::AddFacesLost(faces);
    scene::LoadReport::AddSolidsLost(solids);
    scene::Mesh3DTrace::Warning(text, "Report");
}

}  // namespace tessaly::brep
