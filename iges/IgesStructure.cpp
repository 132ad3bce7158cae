/*
 * Walks the entity directory twice: once to mark what other entities draw, then to build what is
 * left. Surfaces and solids standing on their own become one part placed at identity, while each
 * subfigure instance places the part of its definition, which is built once and shared, and then
 * descends into the instances nested in that definition. Failures are recorded on the file and the
 * walk goes on. The visit count, the losses and the cached definitions are never reset, so an
 * object serves one Build.
 */
#include "iges/IgesStructure.h"

#include <algorithm>
#include <cmath>

#include "common/Format.h"
#include "common/Utf8.h"
#include "scene/loading/LoadProgress.h"
#include "scene/loading/Mesh3DLimits.h"

namespace tessaly::iges {

using brep::Transform3D;

template <typename Step>
void IgesStructure::Guarded(std::int32_t index, Step&& step) {
    try {
        step();
    } catch (const std::exception& e) {
        const IgesEntity* entity = file_.Entry(index);
        file_.AddError((entity ? entity->ToString() : std::string("entity")) + ": " + e.what(), index);
    }
}

std::vector<bool> IgesStructure::Used() {
    const auto& directory = file_.Directory();
    std::vector<bool> used(directory.size());
    auto mark = [&](std::int32_t index) {
        if (index >= 0) used[static_cast<std::size_t>(index)] = true;
    };
    for (const auto& entity : directory) {
        auto p = [&] { return file_.Parameters(entity.Index); };
        switch (entity.Type) {
            case 140:
                mark(file_.PointerToIndex(p()->Int(5)));
                break;
            case 141:
                mark(file_.PointerToIndex(p()->Int(3)));
                break;
            case 142:
            case 143:
                mark(file_.PointerToIndex(p()->Int(2)));
                break;
            case 144:
            case 510:
                mark(file_.PointerToIndex(p()->Int(1)));
                break;
            case 308: {
                auto q = p();
                // The declared count is clamped between zero and what the record still holds: a
                // count of 10 with 3 parameters left reads 3, a negative one reads none.
                std::int64_t n = std::min<std::int64_t>(std::max(0, q->Int(3)), q->Remaining(4));
                for (std::int64_t i = 0; i < n; ++i) mark(file_.PointerToIndex(q->Int(4 + i)));
                break;
            }
            default:
                break;
        }
    }
    return used;
}

std::shared_ptr<brep::BrepModel> IgesStructure::Build() {
    auto model = std::make_shared<brep::BrepModel>();
    const IgesGlobal& global = file_.Global();
    model->Unit = global.SceneUnit();
    // The marks are needed in full before the walk, since an entity can stand in the directory
    // ahead of the one that refers to it.
    auto used = Used();
    auto part = std::make_shared<brep::BrepPart>();
    part->Name = global.Text(3);
    if (!part->Name) part->Name = global.Text(4);
    std::vector<brep::BrepFacePtr> faces;
    std::vector<brep::BrepPlacement> instances;
    // The entries gone through are the building's progress.
    const auto entries = static_cast<std::int64_t>(file_.Directory().size());
    std::int64_t visited = 0;
    for (const auto& entity : file_.Directory()) {
        if (scene::Mesh3DLimits::IsPastDeadline()) {
            deadlineStopped_ = true;
            break;
        }
        scene::LoadProgress::Report(scene::LoadStage::Building, visited++, entries);
        // Hidden entities, physically dependent ones (switch 1 or 3) and those of a use other than
        // geometry are passed over; a merely logical dependence, 2, does not stop drawing. The
        // marks catch members whose own switch does not say that they are used.
        if (entity.BlankStatus == 1 || entity.SubordinateSwitch == 1 || entity.SubordinateSwitch == 3 ||
            entity.UseFlag != 0 || used[static_cast<std::size_t>(entity.Index)])
            continue;
        // Add appends its face or body as its last act, so an entity that throws leaves nothing
        // half built in the part. An instance that throws keeps the copies already placed.
        Guarded(entity.Index, [&] {
            if (entity.Type == 408)
                Instance(entity.Index, Transform3D::Identity(), instances, 0);
            else
                Add(entity.Index, Transform3D::Identity(), *part, faces);
        });
    }
    // The loop reports counts up to entries - 1, so completion needs this call, and a stopped walk
    // must not claim it.
    if (!deadlineStopped_) scene::LoadProgress::Report(scene::LoadStage::Building, entries, entries);
    if (!faces.empty()) {
        auto body = std::make_shared<brep::BrepBody>();
        body->Faces = std::move(faces);
        body->Name = part->Name;
        part->Bodies.push_back(body);
    }
    if (!part->Bodies.empty()) model->Placements.push_back({part, part->Name, Transform3D::Identity()});
    for (auto& placement : instances) model->Placements.push_back(std::move(placement));
    return model;
}

void IgesStructure::Add(std::int32_t index, const Transform3D& placement, brep::BrepPart& part,
                        std::vector<brep::BrepFacePtr>& faces) {
    brep::BrepFacePtr face;
    switch (file_.TypeOf(index)) {
        case 118:
        case 120:
        case 122:
        case 128:
        case 140:
            face = topology_.UntrimmedSurface(index, placement);
            break;
        case 143:
            face = topology_.BoundedSurface(index, placement);
            break;
        case 144:
            face = topology_.TrimmedSurface(index, placement);
            break;
        case 186:
            if (auto body = topology_.Solid(index, placement)) part.Bodies.push_back(body);
            return;
        default:
            return;
    }
    if (face) faces.push_back(face);
}

void IgesStructure::Instance(std::int32_t index, const Transform3D& placement,
                             std::vector<brep::BrepPlacement>& placements, int depth) {
    if (depth > MaximumInstanceDepth) return;
    // A definition that instances itself (or its siblings) several times multiplies the
    // placements by each level; both the placements and the visits are bounded.
    if (++visits_ > MaximumInstanceVisits || static_cast<std::int64_t>(placements.size()) >= MaximumPlacements) {
        // The limits hold across the whole file, as visits_ and placements run on from one
        // top-level instance to the next, and the flag keeps it to one error.
        if (!placementsReported_) {
            placementsReported_ = true;
            file_.AddError(
                file_.Directory()[static_cast<std::size_t>(index)].ToString() +
                common::Format(": the subfigure instances place more than {0:N0} copies, the rest are left out",
                               MaximumPlacements));
        }
        return;
    }
    if (scene::Mesh3DLimits::IsPastDeadline()) {
        deadlineStopped_ = true;
        return;
    }
    auto p = file_.Parameters(index);
    // An instance of a definition the file does not hold places nothing.
    if (geometry_.Dangles(p->Int(1))) {
        ++lost_.Components;
        return;
    }
    std::int32_t definition = file_.PointerToIndex(p->Int(1));
    if (file_.TypeOf(definition) != 308) return;
    const double mm = geometry_.MillimetresPerUnit();
    brep::Vector3D translation = p->Point(2) * mm;
    double scale = p->Real(5, 1);
    // A scale of zero would collapse the copy to a point, so it is read as the default 1.
    if (scale == 0) scale = 1;
    const std::int64_t before = geometry_.Defaulted();
    Transform3D t = geometry_.Placed(index, placement) * Transform3D({1, 0, 0}, {0, 1, 0}, {0, 0, 1}, translation) *
                    Transform3D::Scale(scale);
    if (geometry_.Defaulted() > before) ++lost_.PlacedComponents;
    auto part = Definition(definition);
    // A definition holding just nested instances has no bodies and gets no placement, yet the walk
    // below still goes through it.
    if (!part->Bodies.empty()) placements.push_back({part, part->Name, t});
    auto q = file_.Parameters(definition);
    std::int64_t n = std::min<std::int64_t>(std::max(0, q->Int(3)), q->Remaining(4));
    for (std::int64_t i = 0; i < n; ++i) {
        std::int32_t member = file_.PointerToIndex(q->Int(4 + i));
        // The child starts from the whole of t, so scales compound: 2 inside 3 draws at 6. Other
        // members are already in the definition's part.
        if (file_.TypeOf(member) == 408) Instance(member, t, placements, depth + 1);
    }
}

brep::BrepPartPtr IgesStructure::Definition(std::int32_t index) {
    if (auto hit = definitions_.find(index); hit != definitions_.end()) return hit->second;
    auto part = std::make_shared<brep::BrepPart>();
    auto p = file_.Parameters(index);
    if (p->IsText(2)) {
        part->Name = std::string(common::utf8::TrimWhiteSpace(*(*p)[2].Text));
    }
    // Cached while still empty and filled through the shared pointer. Later instances skip the
    // members, so their errors and losses count once however many copies there are.
    definitions_.emplace(index, part);
    std::vector<brep::BrepFacePtr> faces;
    std::int64_t n = std::min<std::int64_t>(std::max(0, p->Int(3)), p->Remaining(4));
    for (std::int64_t i = 0; i < n; ++i) {
        // A member the file does not hold: what it was is not known.
        if (geometry_.Dangles(p->Int(4 + i))) {
            ++lost_.Solids;
            continue;
        }
        std::int32_t member = file_.PointerToIndex(p->Int(4 + i));
        if (member < 0 || file_.TypeOf(member) == 408) continue;
        // Members are built at identity, since the part is shared and each placement brings its
        // own transform.
        Guarded(member, [&] { Add(member, Transform3D::Identity(), *part, faces); });
    }
    if (!faces.empty()) {
        auto body = std::make_shared<brep::BrepBody>();
        body->Faces = std::move(faces);
        body->Name = part->Name;
        part->Bodies.push_back(body);
    }
    return part;
}

}  // namespace tessaly::iges
