#pragma once
// Bodies of a STEP file read ahead on the thread pool. Each body is read by readers of its own,
// which change nothing in the file. The product structure takes a body over when its walk reaches
// it, provided no other body read ahead and nothing the load read itself shares a vertex, edge,
// curve or surface with it, and it fits the load's budgets: the load's readers then find what the
// body read as if they had read it themselves, so the model does not depend on the number of
// threads. Any other body (one that failed, met a warning, or shares something) is read again by
// the walk, in its order, which reports what it meets as a single thread would.
#include <cstdint>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "brep/BrepModel.h"
#include "step/StepFile.h"
#include "step/StepUnits.h"

namespace tessaly::step {

class StepFaceProgress;
class StepGeometry;
class StepStyles;
class StepTopology;

class StepParallelBodies {
public:
    StepParallelBodies();
    ~StepParallelBodies();
    StepParallelBodies(const StepParallelBodies&) = delete;
    StepParallelBodies& operator=(const StepParallelBodies&) = delete;

    // Reads every body item of the representations of these types, under the units of its
    // representation, on the thread pool; reads nothing on a pool of one thread. The budgets are
    // what the load's readers may still read: the reading ahead as a whole takes no more. Every
    // face read counts in the progress.
    void Read(const StepFile& file, const StepStyles& styles, const std::vector<std::string_view>& representationTypes,
              std::int64_t faceBudget, std::int64_t piecesBudget, StepFaceProgress* progress = nullptr);

    // Hands the body read ahead for this item under this scale over to the load's readers: true
    // with the body (none for an invisible or empty item) when it could be taken over, false when
    // the load must read the item itself. Each body is handed out at most once.
    bool Take(std::int32_t item, const StepUnitScale& scale, StepGeometry& geometry, StepTopology& topology,
              brep::BrepBodyPtr& body);

    // The readers of the taken-over body that read this instance, or none. An instance of a body
    // not taken over yet is about to be read by the load itself, so that body is never taken.
    const StepGeometry* TakenGeometry(std::int32_t number);
    const StepTopology* TakenTopology(std::int32_t number);

    // Bodies read ahead, and how many of them were taken over.
    std::size_t Count() const noexcept { return bodies_.size(); }
    std::size_t TakenCount() const noexcept { return taken_; }

private:
    struct Body;
    Body* Owner(std::int32_t number);

    const StepFile* file_ = nullptr;
    std::vector<std::unique_ptr<Body>> bodies_;
    std::unordered_multimap<std::int32_t, std::size_t> byItem_;
    // Per ordinal: the body that alone read the instance, Shared when several did, None.
    static constexpr std::int32_t None = -1;
    static constexpr std::int32_t Shared = -2;
    std::vector<std::int32_t> owners_;
    std::size_t taken_ = 0;
};

}  // namespace tessaly::step
