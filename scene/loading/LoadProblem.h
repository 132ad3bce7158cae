#pragma once
// One problem of a load, and what a load ends in.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly::scene {

class MeshScene;

enum class LoadProblemCode : std::int32_t {
    NoReader = 0,           // no registered reader claims the file name
    NotRecognized = 1,      // a reader's format test failed on the content
    NotReadable = 2,        // a reader ran and produced nothing
    NoModelInArchive = 3,   // a container holds nothing that a reader loads
    LinkedFileMissing = 4,  // a file that the model refers to was not found
    Error = 5,              // an error trace during the load
    Warning = 6,            // a warning trace during the load
};

std::string_view ToString(LoadProblemCode code);

struct LoadProblem {
    LoadProblemCode Code = LoadProblemCode::Error;
    std::string Reader;  // the reader that was running; empty when none
    std::string Detail;

    bool IsError() const { return Code != LoadProblemCode::LinkedFileMissing && Code != LoadProblemCode::Warning; }
    // "LoadProblem { Code = ..., Reader = ..., Detail = ..., IsError = True }".
    std::string ToString() const;
    friend bool operator==(const LoadProblem&, const LoadProblem&) = default;
};

class LoadResult {
public:
    LoadResult() = default;
    LoadResult(std::shared_ptr<MeshScene> scene, std::vector<LoadProblem> problems)
        : Scene(std::move(scene)), Problems(std::move(problems)) {}

    std::shared_ptr<MeshScene> Scene;
    std::vector<LoadProblem> Problems;  // in filing order
    // Faces of the model that could not be drawn.
    std::int64_t FacesLost = 0;
    // Solids and assembly components lost before their faces were known.
    std::int64_t SolidsLost = 0;
    // Faces narrower than the drawing tolerance (drawn as a strip or left out, not a problem).
    std::int64_t Slivers = 0;

    // The load gave a scene with something to draw besides the model's own edge lines: the one
    // test of a load that worked.
    bool Draws() const;

    // The first error problem, else the first problem, else none.
    std::optional<LoadProblem> FirstProblem() const;
    // A plain text block for a support request (lines end in CR LF). product is the first
    // line; the file lines follow when filePath is not empty.
    std::string DescribeForSupport(std::string_view product, std::string_view filePath) const;
};

}  // namespace tessaly::scene
