/*
 * Reads candidate items in parallel, each with its own geometry and topology readers, then works
 * out which body alone read each instance. Read comes first and fills the body list, the owner
 * table and the item map; the walk then calls Take for an item and TakenGeometry or TakenTopology
 * for an instance. Those calls change the flags of a body without a lock, so they belong to one
 * thread.
 */
#include "step/StepParallelBodies.h"

#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <unordered_set>

#include "brep/ParallelRelease.h"
#include "brep/PoolThreads.h"
#include "scene/loading/Mesh3DLimits.h"
#include "step/StepGeometry.h"
#include "step/StepRecordReader.h"
#include "step/StepTopology.h"

namespace tessaly::step {

struct StepParallelBodies::Body {
    std::int32_t Item = 0;
    StepUnitScale Scale;
    brep::BrepBodyPtr Result;
    // The readers that read it, for what they hold and counted; their record reader is gone once
    // the reading ahead ends, and they read nothing more.
    std::unique_ptr<StepGeometry> Geometry;
    std::unique_ptr<StepTopology> Topology;
    // The instances their caches hold.
    std::vector<std::int32_t> Numbers;
    bool Alone = false;    // no other body read one of its instances
    bool Spoiled = false;  // the load read one of its instances itself, or declined it
    // Once set, Owner returns this body instead of spoiling it, so its two readers must stay here
    // after the handover.
    bool Taken = false;
};

StepParallelBodies::StepParallelBodies() = default;
// The readers of many bodies hold most of what was read: they are released on the pool.
StepParallelBodies::~StepParallelBodies() {
    brep::detail::ReleaseInParallel(bodies_);
}

void StepParallelBodies::Read(const StepFile& file, const StepStyles& styles,
                              const std::vector<std::string_view>& representationTypes, std::int64_t faceBudget,
                              std::int64_t piecesBudget, StepFaceProgress* progress) {
    // Returning here leaves the owner table and the item map empty, so Take answers false and
    // Owner finds nothing.
    if (brep::detail::PoolThreads() < 2) return;
    file_ = &file;
    // The items of every representation, with the context their units come from; read without
    // touching the file, so that a broken record is met (and counted) by the walk as usual.
    struct Candidate {
        std::int32_t Item;
        StepValue Context;
    };
    std::vector<Candidate> candidates;
    {
        StepRecordReader reader(file);
        std::unordered_set<std::uint64_t> seen;
        for (std::string_view type : representationTypes) {
            for (std::int32_t ordinal : file.OrdinalsOfType(type)) {
                const auto representation = reader.Entity(ordinal);
                if (!representation) continue;
                const StepValue& context = representation->Item(2);
                const std::int32_t contextNumber =
                    context.Kind() == StepValueKind::Reference ? context.Reference() : -1;
                // Whether an item is a body is found out on the pool.
                for (const StepValue& element : representation->Item(1).List()) {
                    if (element.Kind() != StepValueKind::Reference) continue;
                    const std::int32_t item = element.Reference();
                    // The item fills the upper half of the key and the context the lower, so an
                    // item is read once for each context it appears under. The inner casts to
                    // unsigned matter: a missing context is -1, and sign extension would overwrite
                    // the item's half with ones.
                    const std::uint64_t key = (static_cast<std::uint64_t>(static_cast<std::uint32_t>(item)) << 32) |
                                              static_cast<std::uint32_t>(contextNumber);
                    if (seen.insert(key).second) candidates.push_back({item, context});
                }
            }
        }
    }
    if (candidates.size() < 2) return;

    StepSharedBudget budget;
    budget.Faces = faceBudget;
    budget.Pieces = piecesBudget;
    tbb::enumerable_thread_specific<std::unique_ptr<StepRecordReader>> readers;
    std::vector<std::unique_ptr<Body>> read(candidates.size());
    const scene::LoadDeadline* deadline = scene::Mesh3DLimits::CurrentDeadline();
    tbb::parallel_for(std::size_t{0}, candidates.size(), [&](std::size_t i) {
        if (deadline && deadline->IsPast()) return;
        auto& reader = readers.local();
        if (!reader) reader = std::make_unique<StepRecordReader>(file, &budget);
        // The reader serves many bodies on its thread, and a failure left from the previous one
        // would discard this one.
        reader->ClearFailed();
        auto body = std::make_unique<Body>();
        body->Item = candidates[i].Item;
        try {
            const auto item = reader->Find(candidates[i].Item);
            if (!item || !StepTopology::IsBody(*item)) return;
            StepUnits units(*reader);
            body->Scale = units.Resolve(candidates[i].Context);
            body->Geometry = std::make_unique<StepGeometry>(*reader);
            body->Geometry->SetScale(body->Scale);
            body->Topology = std::make_unique<StepTopology>(*reader, *body->Geometry, styles);
            body->Topology->UseProgress(progress);
            body->Result = body->Topology->Body(*item);
            // The body outlives this call, so it must not keep the caller's progress pointer.
            body->Topology->UseProgress(nullptr);
        } catch (const std::exception&) {
            // Read again by the walk, which meets the failure in its own order.
            return;
        }
        // A failed record, a deferred warning or a spent budget does not throw but marks the
        // reader, so the result can only be judged once the body is finished.
        if (reader->Failed()) return;
        body->Geometry->AddNumbers(body->Numbers);
        body->Topology->AddNumbers(body->Numbers);
        // Each task writes only its own element, which needs no lock and keeps the bodies in
        // candidate order however the tasks are scheduled.
        read[i] = std::move(body);
    });
    {
        // Each reader holds the records its thread parsed.
        std::vector<std::unique_ptr<StepRecordReader>> spent;
        for (auto& reader : readers) spent.push_back(std::move(reader));
        brep::detail::ReleaseInParallel(spent, 2);
    }
    for (auto& body : read)
        if (body) bodies_.push_back(std::move(body));

    // Which body alone read each instance.
    owners_.assign(file.RecordCount(), None);
    tbb::parallel_for(std::size_t{0}, bodies_.size(), [&](std::size_t b) {
        for (std::int32_t number : bodies_[b]->Numbers) {
            const std::int32_t ordinal = file.OrdinalOf(number);
            if (ordinal < 0) continue;
            std::atomic_ref<std::int32_t> owner(owners_[static_cast<std::size_t>(ordinal)]);
            std::int32_t seen = None;
            // The first body to arrive replaces None with its index; a different one finds that
            // index and stores Shared. If bodies 0 and 3 read the same instance, the second finds
            // the other's index and the entry ends at -2, whichever came first. A body that lists
            // a number twice finds itself and changes nothing.
            if (!owner.compare_exchange_strong(seen, static_cast<std::int32_t>(b)) &&
                seen != static_cast<std::int32_t>(b))
                owner.store(Shared);
        }
    });
    // This needs a second pass: an entry can still turn Shared until the last body has been
    // entered above.
    tbb::parallel_for(std::size_t{0}, bodies_.size(), [&](std::size_t b) {
        Body& body = *bodies_[b];
        body.Alone = std::all_of(body.Numbers.begin(), body.Numbers.end(), [&](std::int32_t number) {
            const std::int32_t ordinal = file.OrdinalOf(number);
            return ordinal < 0 || owners_[static_cast<std::size_t>(ordinal)] == static_cast<std::int32_t>(b);
        });
        body.Numbers = {};
    });
    byItem_.reserve(bodies_.size());
    for (std::size_t b = 0; b < bodies_.size(); ++b) byItem_.emplace(bodies_[b]->Item, b);
}

bool StepParallelBodies::Take(std::int32_t item, const StepUnitScale& scale, StepGeometry& geometry,
                              StepTopology& topology, brep::BrepBodyPtr& body) {
    auto [first, last] = byItem_.equal_range(item);
    for (auto it = first; it != last; ++it) {
        Body& read = *bodies_[it->second];
        if (!(read.Scale == scale)) continue;
        // The entry goes before the checks, so a refused body is not offered again. The iterator
        // is invalid from here on, which is why both outcomes return.
        byItem_.erase(it);
        // Both readers are asked before either takes anything over, so a refusal cannot leave the
        // geometry handed over without its topology.
        if (!read.Alone || read.Spoiled || !geometry.CanTakeOver(*read.Geometry) ||
            !topology.CanTakeOver(*read.Topology)) {
            read.Spoiled = true;
            return false;
        }
        geometry.TakeOver(*read.Geometry);
        topology.TakeOver(*read.Topology);
        read.Taken = true;
        ++taken_;
        body = std::move(read.Result);
        return true;
    }
    return false;
}

// Not a plain query: asking about an instance of a body that is not taken yet rules that body out
// for good.
StepParallelBodies::Body* StepParallelBodies::Owner(std::int32_t number) {
    if (owners_.empty()) return nullptr;
    const std::int32_t ordinal = file_->OrdinalOf(number);
    if (ordinal < 0) return nullptr;
    const std::int32_t owner = owners_[static_cast<std::size_t>(ordinal)];
    // Covers None and Shared alike; a shared instance belongs to bodies that are not Alone, which
    // Take refuses anyway.
    if (owner < 0) return nullptr;
    Body& body = *bodies_[static_cast<std::size_t>(owner)];
    if (body.Taken) return &body;
    body.Spoiled = true;
    return nullptr;
}

// The pointer belongs to the stored body and stays valid as long as this object does.
const StepGeometry* StepParallelBodies::TakenGeometry(std::int32_t number) {
    const Body* body = Owner(number);
    return body ? body->Geometry.get() : nullptr;
}

const StepTopology* StepParallelBodies::TakenTopology(std::int32_t number) {
    const Body* body = Owner(number);
    return body ? body->Topology.get() : nullptr;
}

}  // namespace tessaly::step
