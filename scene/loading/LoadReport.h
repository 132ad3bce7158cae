#pragma once
// The per-thread problem collector of a load. Scopes nest per thread; problems filed on a
// thread without an open report are dropped.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "scene/loading/LoadProblem.h"

namespace tessaly::scene {

class LoadReport {
public:
    using LoadFunction = std::function<std::shared_ptr<MeshScene>()>;

    // Opens a report that becomes the thread's current one until it is destroyed.
    static std::unique_ptr<LoadReport> Begin();
    // Restores the enclosing report when this one is still current.
    ~LoadReport();
    LoadReport(const LoadReport&) = delete;
    LoadReport& operator=(const LoadReport&) = delete;

    // Files a problem in the current report; blank details and threads without a report are
    // ignored. Equal problems are kept once but counted each time.
    static void Add(LoadProblemCode code, std::string_view detail);
    // Sets the current report's reader name and returns the previous one.
    static std::string SetReader(std::string name);
    // The current report's count of non-blank Add calls, 0 without a report.
    static std::int32_t Reported();
    // Counts faces of the model that could not be drawn in the current report (none without one).
    static void AddFacesLost(std::int64_t count);
    static std::int64_t FacesLost();
    // Counts solids and assembly components that were lost before their faces were known.
    static void AddSolidsLost(std::int64_t count);
    // Counts faces narrower than the drawing tolerance, drawn as a strip or left out unreported.
    static void AddSlivers(std::int64_t count);
    // Runs load inside a new report; an exception becomes an Error problem and no scene.
    static LoadResult Run(const LoadFunction& load);

    static LoadReport* Current();
    const std::vector<LoadProblem>& Problems() const { return problems_; }

private:
    LoadReport() = default;

    LoadReport* enclosing_ = nullptr;
    std::vector<LoadProblem> problems_;
    std::unordered_set<std::string> keys_;  // code, reader and detail of each kept problem
    std::string reader_;
    std::int32_t reported_ = 0;
    std::int64_t facesLost_ = 0;
    std::int64_t solidsLost_ = 0;
    std::int64_t slivers_ = 0;
};

// Restores the report's reader name on scope exit.
class ReaderNameScope {
public:
    explicit ReaderNameScope(std::string name) : previous_(LoadReport::SetReader(std::move(name))) {}
    ~ReaderNameScope() { LoadReport::SetReader(std::move(previous_)); }
    ReaderNameScope(const ReaderNameScope&) = delete;
    ReaderNameScope& operator=(const ReaderNameScope&) = delete;

private:
    std::string previous_;
};

}  // namespace tessaly::scene
