/*
 * Turns STEP shell, face and tessellation records into B-rep bodies and triangle meshes. Body and
 * Meshes run inside Tracked, which gathers the records found missing and what was lost with them.
 * A body goes down through AddShell, Face, Loop, Edge and Vertex, while the elements of a
 * geometric set go through SurfaceFace. Edges and vertices are cached, so faces that name the same
 * record share one object. Missing records travel upward through the member faceMissing_, which
 * each face clears at its start and tests before it is built. Budgets for faces and mesh data
 * limit how often a file can reuse its records.
 */
#include "step/StepTopology.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <optional>
#include <span>
#include <string_view>
#include <string>

#include "brep/BSplineSurface.h"
#include "brep/ConeSurface.h"
#include "brep/CylinderSurface.h"
#include "brep/ExtrusionSurface.h"
#include "brep/SphereSurface.h"
#include "brep/TorusSurface.h"
#include "common/Diagnostics.h"
#include "scene/loading/Mesh3DTrace.h"
#include "step/StepParallelBodies.h"
#include "step/detail/StepCoordinates.h"

namespace tessaly::step {

using brep::BrepCoedge;
using brep::BrepEdge;
using brep::BrepFace;
using brep::BrepFacePtr;
using brep::BrepLoop;
using brep::BrepLoopPtr;
using brep::BrepSurfacePtr;
using brep::BrepVertex;
using brep::Vector2D;
using brep::Vector3D;

using detail::IsNotFalse;
using detail::IsTrue;

namespace {

// Appended rather than concatenated: g++ 12 misreads the short literal plus a temporary.
std::string Label(std::int32_t number) {
    // Used as the name of a face, so record 57 becomes "#57".
    std::string label = "#";
    label += std::to_string(number);
    return label;
}

// The parameter range [low, high] between two trim values; on a periodic direction the range runs
// from the first value to the second in the direction the sense flag gives.
bool TrimRange(double first, double second, double period, bool sense, double& low, double& high) {
    // Non-finite trims are turned down first, so the arithmetic below works on finite values.
    if (!std::isfinite(first) || !std::isfinite(second)) return false;
    if (period > 0) {
        if (sense) {
            // The second value moves up by whole turns until it lies past the first. With a period
            // of 360, the trims 350 and 10 give ceil(340 / 360) = 1 turn, hence the range 350 to
            // 370. Equal trims would give no turns, so 1 is added and they mean one full turn.
            if (second <= first) second += period * std::ceil((first - second) / period + (first == second ? 1 : 0));
            low = first;
            high = second;
        } else {
            // Against the sense the roles swap and the first value moves up. With a period of 360,
            // the trims 10 and 350 become 370 and 350, hence the range 350 to 370.
            if (first <= second) first += period * std::ceil((second - first) / period + (first == second ? 1 : 0));
            low = second;
            high = first;
        }
        // A range wider than one turn covers the whole turn once.
        if (high - low > period) high = low + period;
    } else {
        // Without a period the sense has no effect and the trims are merely sorted, so 5 and 2
        // give 2 to 5.
        low = std::min(first, second);
        high = std::max(first, second);
    }
    // An empty range is refused, and so is one whose width overflows to infinity although both
    // ends are finite.
    return high > low && std::isfinite(high - low);
}

}  // namespace

namespace {
// The number of faces one reader may take: eight per record, but at least 1048576. The floor rules
// up to 131072 records; a file of 200000 records gets 1600000. CanTakeOver and TakeOver call this
// again to work out what another reader spent, so the result must depend on the file alone.
std::int64_t FaceBudgetOf(const StepFile& file) {
    return std::max<std::int64_t>(std::int64_t{8} * static_cast<std::int64_t>(file.RecordCount()),
                                  std::int64_t{1} << 20);
}
}  // namespace

// The total counts face records, whereas TakeFace calls FaceRead for every use of a face and for
// bare surfaces too, so the two counts need not meet.
StepFaceProgress::StepFaceProgress(const StepFile& file) : scope_(scene::LoadProgress::Current()) {
    for (std::string_view type : {"ADVANCED_FACE", "FACE_SURFACE", "FACE"})
        total_ += static_cast<std::int64_t>(file.OrdinalsOfType(type).size());
    scene::LoadProgress::Report(scope_, scene::LoadStage::Building, 0, total_);
}

void StepFaceProgress::FaceRead() {
    scene::LoadProgress::Step(scope_, scene::LoadStage::Building, read_, total_);
}

// Reads the records through the file itself and reserves the caches for every vertex and edge
// record, which spares rehashing while they fill.
StepTopology::StepTopology(StepFile& file, StepGeometry& geometry, const StepStyles& styles)
    : file_(file),
      records_(file),
      geometry_(geometry),
      styles_(styles),
      faceBudget_(FaceBudgetOf(file)),
      meshBudget_(detail::ReadingBudget(file.Bytes().size())) {
    vertices_.reserve(file.OrdinalsOfType("VERTEX_POINT").size());
    edges_.reserve(file.OrdinalsOfType("EDGE_CURVE").size());
}

// Reads through a given record reader and reserves nothing for the caches. Both budgets start at
// their full size here too, which the subtraction in CanTakeOver and TakeOver relies on.
StepTopology::StepTopology(StepRecordReader& reader, StepGeometry& geometry, const StepStyles& styles)
    : file_(reader.File()),
      records_(reader),
      geometry_(geometry),
      styles_(styles),
      faceBudget_(FaceBudgetOf(reader.File())),
      meshBudget_(detail::ReadingBudget(reader.File().Bytes().size())) {}

// Lists the record numbers in both caches, including those cached as null because they could not
// be read. A number appears once for each length scale it was read under.
void StepTopology::AddNumbers(std::vector<std::int32_t>& numbers) const {
    for (const auto& entry : vertices_) numbers.push_back(entry.first.Number);
    for (const auto& entry : edges_) numbers.push_back(entry.first.Number);
}

// Tells whether what the other reader spent still fits in what is left here. Spending is the full
// budget less the remainder: with a budget of 1048576 and 1048000 left, the body took 576 faces.
// Both readers must have started from the same file for this to hold.
bool StepTopology::CanTakeOver(const StepTopology& body) const {
    return FaceBudgetOf(file_) - body.faceBudget_ <= faceBudget_ &&
           detail::ReadingBudget(file_.Bytes().size()) - body.meshBudget_ <= meshBudget_;
}

// Books another reader's work as if it had been done here. CanTakeOver should have agreed first,
// since nothing here stops the budgets from going below zero. The cached edges and vertices are
// not copied; Edge and Vertex look them up through bodies_ instead.
void StepTopology::TakeOver(const StepTopology& body) {
    lastMissing_ = body.lastMissing_;
    faceBudget_ -= FaceBudgetOf(file_) - body.faceBudget_;
    meshBudget_ -= detail::ReadingBudget(file_.Bytes().size()) - body.meshBudget_;
    facesRead_ += body.facesRead_;
    facesWithoutSurface_ += body.facesWithoutSurface_;
    edgesWithoutCurve_ += body.edgesWithoutCurve_;
    hiddenItems_ += body.hiddenItems_;
    cycles_ += body.cycles_;
}

// Runs one read with a fresh record of losses and leaves the outcome in lastMissing_. Calls must
// not nest, because the inner one would clear what the outer had gathered.
template <typename Read>
auto StepTopology::Tracked(Read&& read) {
    missing_ = {};
    faceMissing_ = false;
    auto result = read();
    auto& records = missing_.Records;
    // A record can be missed from several places, so the list is sorted before unique, which
    // removes only neighbouring duplicates: 9, 4, 9 becomes 4, 9.
    std::sort(records.begin(), records.end());
    records.erase(std::unique(records.begin(), records.end()), records.end());
    lastMissing_ = std::move(missing_);
    missing_ = {};
    return result;
}

// Guards the recursion through oriented shells and faces. The path holds the numbers being read at
// the moment, so using a record again after its Leave is no cycle. Each call that returns true
// needs exactly one Leave, and a call that returns false needs none.
bool StepTopology::Enter(std::int32_t number) {
    if (path_.size() >= static_cast<std::size_t>(MaximumDepth) ||
        std::find(path_.begin(), path_.end(), number) != path_.end()) {
        // When Defer answers true, the refusal is neither counted nor reported here. Otherwise
        // every refusal counts, but only the first one warns.
        if (records_.Defer()) return false;
        if (cycles_++ == 0)
            scene::Mesh3DTrace::Warning(
                "the file holds oriented faces or shells that refer to themselves or nest "
                "too deep; they are left out",
                "Enter");
        return false;
    }
    path_.push_back(number);
    return true;
}

void StepTopology::Leave() {
    path_.pop_back();
}

// ---- bodies and shells ----

bool StepTopology::IsBody(const StepEntity& instance) {
    const std::string_view type = instance.Type();
    return type == "MANIFOLD_SOLID_BREP" || type == "FACETED_BREP" || type == "BREP_WITH_VOIDS" ||
           type == "SHELL_BASED_SURFACE_MODEL" || type == "GEOMETRIC_SET" || type == "CLOSED_SHELL" ||
           type == "OPEN_SHELL" || type == "ORIENTED_CLOSED_SHELL" || type == "ORIENTED_OPEN_SHELL";
}

// ---- tessellated items ----

namespace {

// Attribute positions of the four triangulated types; -1 where the type has no such list.
struct MeshLayout {
    // Positions count from 0, where the name is 0, the coordinates list is 1 and the normals are
    // 3.
    int PointIndex, Triangles, Strips, Fans;
};

std::optional<MeshLayout> LayoutOf(std::string_view type) {
    if (type == "TRIANGULATED_FACE") return MeshLayout{5, 6, -1, -1};
    if (type == "COMPLEX_TRIANGULATED_FACE") return MeshLayout{5, -1, 6, 7};
    if (type == "TRIANGULATED_SURFACE_SET") return MeshLayout{4, 5, -1, -1};
    if (type == "COMPLEX_TRIANGULATED_SURFACE_SET") return MeshLayout{4, -1, 5, 6};
    return std::nullopt;
}

// An empty name counts as none, so that ReadMeshes can fill in the name of the enclosing item.
std::optional<std::string> NameOf(const StepValue& value) {
    const auto text = value.String();
    if (!text || text->empty()) return std::nullopt;
    return std::string(*text);
}

// Normals, one per point, from a list of n entries or of one entry for all; none for any other
// length, or when an entry has no direction (zero or not finite), so that they are computed.
std::vector<Vector3D> NormalsOf(std::span<const StepValue> entries, std::size_t n) {
    if (entries.empty() || (entries.size() != n && entries.size() != 1)) return {};
    std::vector<Vector3D> directions;
    directions.reserve(entries.size());
    for (const StepValue& entry : entries) {
        // An entry with fewer than three components keeps this default direction instead of
        // discarding the whole list.
        Vector3D direction(0, 0, 1);
        if (entry.List().size() >= 3) {
            if (!detail::ReadCoordinate(entry, 3, 1, direction)) return {};
            const double length = direction.Length();
            // Written as a negated comparison so that a NaN length is refused together with zero.
            if (!(length > 0) || !std::isfinite(length)) return {};
            direction = direction / length;
        }
        directions.push_back(direction);
    }
    if (directions.size() == 1) directions.assign(n, directions.front());
    return directions;
}

}  // namespace

bool StepTopology::IsMesh(const StepEntity& instance) const {
    const std::string_view type = instance.Type();
    return type == "TESSELLATED_SOLID" || type == "TESSELLATED_SHELL" || LayoutOf(type).has_value();
}

std::vector<brep::BrepMeshPtr> StepTopology::Meshes(const StepEntity& item) {
    return Tracked([&] { return ReadMeshes(item); });
}

// Reads a solid or shell as one mesh for each readable member, and any other item as a single
// mesh. The result may be empty.
std::vector<brep::BrepMeshPtr> StepTopology::ReadMeshes(const StepEntity& item) {
    std::vector<brep::BrepMeshPtr> meshes;
    if (styles_.IsInvisible(item.Id)) {
        ++hiddenItems_;
        return meshes;
    }
    const std::string_view type = item.Type();
    if (type != "TESSELLATED_SOLID" && type != "TESSELLATED_SHELL") {
        if (auto mesh = Mesh(item)) meshes.push_back(std::move(mesh));
        return meshes;
    }
    // Colour and name of the enclosing item serve only as defaults; a member's own values win.
    const brep::BrepColor color = styles_.ColorOf(item.Id);
    const std::optional<std::string> name = NameOf(item.Item(0));
    for (const StepValue& entry : item.Item(1).List()) {
        const auto member = Find(entry);
        if (!member) {
            // Only a member the file lacks counts as a lost face. One that cannot be resolved for
            // another reason is passed over without being counted.
            if (IsMissing(entry, false)) ++missing_.Lost.Faces;
            continue;
        }
        auto mesh = Mesh(*member);
        if (!mesh) continue;
        if (!mesh->Color) mesh->Color = color;
        if (!mesh->Name) mesh->Name = name;
        meshes.push_back(std::move(mesh));
    }
    return meshes;
}

// Takes corners counted from 0 and drops a triangle that repeats a corner or points outside the n
// vertices. The casts to int lose nothing because Mesh refuses point counts above half the range
// of int.
void StepTopology::AddTriangle(std::vector<int>& triangles, std::int64_t a, std::int64_t b, std::int64_t c,
                               std::int64_t n) {
    if (a == b || b == c || a == c) return;
    if (a < 0 || b < 0 || c < 0 || a >= n || b >= n || c >= n) return;
    triangles.insert(triangles.end(), {static_cast<int>(a), static_cast<int>(b), static_cast<int>(c)});
}

brep::BrepMeshPtr StepTopology::Mesh(const StepEntity& instance) {
    if (styles_.IsInvisible(instance.Id)) return nullptr;
    const auto layout = LayoutOf(instance.Type());
    if (!layout) return nullptr;
    const auto list = Find(instance.Item(1));
    if (!list && IsMissing(instance.Item(1), false)) ++missing_.Lost.Faces;
    if (!list || list->Type() != "COORDINATES_LIST") return nullptr;

    const auto index = instance.Item(layout->PointIndex).List();
    // The cost is known before any coordinate is converted, so a mesh over the budget is turned
    // away cheaply. A list of 1000 points with 200 index entries costs 1200, and the full 1000 are
    // charged again for each mesh that names the list.
    const auto cost = static_cast<std::int64_t>(list->Item(2).List().size() + index.size());
    if (cost > meshBudget_) {
        if (records_.Defer()) return nullptr;
        if (!meshBudgetReported_)
            scene::Mesh3DTrace::Warning(
                "the file's tessellated items share more points than it holds; the rest "
                "are left out",
                "Mesh");
        meshBudgetReported_ = true;
        return nullptr;
    }
    meshBudget_ -= cost;
    detail::StepCoordinates points = detail::ReadCoordinates(list->Item(2).List(), 3, geometry_.Scale().Length);
    // With an index the mesh gets its own point list, and the corners below refer to positions in
    // that list. Without one they refer directly to the coordinates list.
    if (!index.empty()) points = detail::Indexed(points, index);
    // The mesh's vertices are addressed with int.
    if (points.Count() == 0 || points.Count() > static_cast<std::size_t>(std::numeric_limits<int>::max() / 2))
        return nullptr;
    const auto n = static_cast<std::int64_t>(points.Count());

    std::vector<int> triangles;
    // A triangle naming an entry that could not be read is left out, like an invalid one.
    auto add = [&](std::int64_t a, std::int64_t b, std::int64_t c) {
        if (points.IsGood(a) && points.IsGood(b) && points.IsGood(c)) AddTriangle(triangles, a, b, c, n);
    };
    // The file counts corners from 1 and the mesh from 0, so corner 1 becomes 0.
    auto corner = [](const StepValue& value) { return value.Integer() - 1; };
    if (layout->Triangles >= 0) {
        for (const StepValue& triangle : instance.Item(layout->Triangles).List()) {
            const auto k = triangle.List();
            if (k.size() >= 3) add(corner(k[0]), corner(k[1]), corner(k[2]));
        }
    }
    if (layout->Strips >= 0) {
        // The strip 1 2 3 4 gives the triangles (0, 1, 2) and (2, 1, 3). The swap goes by the
        // position in the strip, not by the triangles kept, so a dropped degenerate triangle does
        // not upset the winding of those after it.
        for (const StepValue& strip : instance.Item(layout->Strips).List()) {
            const auto k = strip.List();
            // Odd steps swap their first two corners so the whole strip keeps one winding.
            for (std::size_t i = 0; i + 2 < k.size(); ++i) {
                if (i % 2 == 0)
                    add(corner(k[i]), corner(k[i + 1]), corner(k[i + 2]));
                else
                    add(corner(k[i + 1]), corner(k[i]), corner(k[i + 2]));
            }
        }
    }
    if (layout->Fans >= 0) {
        // Every triangle of a fan shares its first corner: 1 2 3 4 gives (0, 1, 2) and (0, 2, 3).
        for (const StepValue& fan : instance.Item(layout->Fans).List()) {
            const auto k = fan.List();
            for (std::size_t i = 1; i + 1 < k.size(); ++i) add(corner(k[0]), corner(k[i]), corner(k[i + 1]));
        }
    }
    // Triangles are charged after they are built, one unit per corner, so 12 triangles cost 36.
    // This may push the budget below zero, after which the test above refuses every further mesh.
    meshBudget_ -= static_cast<std::int64_t>(triangles.size());
    if (triangles.empty()) return nullptr;

    auto mesh = std::make_shared<brep::BrepMesh>();
    mesh->Name = NameOf(instance.Item(0));
    mesh->Color = styles_.ColorOf(instance.Id);
    // The normals are matched against the full point count, before the points are moved out and
    // before bad ones are removed. Both lists therefore start with the same numbering.
    mesh->Normals = NormalsOf(instance.Item(3).List(), points.Count());
    mesh->Points = std::move(points.Points);
    mesh->Triangles = std::move(triangles);
    // Bad entries stay out of the vertices, so they neither draw nor widen the bounds.
    if (std::find(points.Bad.begin(), points.Bad.end(), true) != points.Bad.end()) {
        // Closes the gaps in place and remembers where each point went. With the second of three
        // points bad, the map is 0, -1, 1 and two points remain. The write position never passes
        // the read position, so no point is overwritten before it has moved.
        std::vector<int> remap(mesh->Points.size(), -1);
        std::size_t kept = 0;
        for (std::size_t i = 0; i < mesh->Points.size(); ++i) {
            if (points.Bad[i]) continue;
            remap[i] = static_cast<int>(kept);
            mesh->Points[kept] = mesh->Points[i];
            if (!mesh->Normals.empty()) mesh->Normals[kept] = mesh->Normals[i];
            ++kept;
        }
        mesh->Points.resize(kept);
        if (!mesh->Normals.empty()) mesh->Normals.resize(kept);
        // No corner can map to -1, because the triangles with a bad corner were left out when they
        // were gathered.
        for (int& k : mesh->Triangles) k = remap[static_cast<std::size_t>(k)];
    }
    return mesh;
}

// Separates a record the file lacks from a value that failed for another reason; only the first is
// noted and returns true. Callers use the answer to decide what to count as lost.
bool StepTopology::IsMissing(const StepValue& value, bool losesFace) {
    if (!file_.Lacks(value)) return false;
    NoteMissing(value.Reference(), losesFace);
    return true;
}

// With losesFace set, the whole face being read is given up once its reader tests faceMissing_.
// Otherwise only the record number is kept.
void StepTopology::NoteMissing(std::int32_t number, bool losesFace) {
    missing_.Records.push_back(number);
    if (losesFace) faceMissing_ = true;
}

// Notes the records the geometry reader has missed since a mark taken with MissedCount. The mark
// must be taken before the geometry call it is meant to cover. The result tells whether there were
// any, whatever losesFace says.
bool StepTopology::GeometryMissed(std::size_t before, bool losesFace) {
    const auto missed = geometry_.MissedSince(before);
    if (missed.empty()) return false;
    for (std::int32_t number : missed) NoteMissing(number, losesFace);
    return true;
}

brep::BrepBodyPtr StepTopology::Body(const StepEntity& item) {
    return Tracked([&] { return ReadBody(item); });
}

// Returns null for a hidden item and for one that yields no face. What was lost on the way is
// still kept by Tracked.
brep::BrepBodyPtr StepTopology::ReadBody(const StepEntity& item) {
    if (styles_.IsInvisible(item.Id)) {
        ++hiddenItems_;
        return nullptr;
    }
    const std::string_view type = item.Type();
    std::vector<BrepFacePtr> faces;
    bool solid = false;
    // Shells are recognised as repeated only within one body, so two bodies may both use the same
    // shell.
    bodyShells_.clear();
    // A shell that is not in the file loses faces no one can count.
    auto addShell = [&](const StepValue& value) {
        const auto shell = Find(value);
        if (!shell && IsMissing(value, false)) ++missing_.Lost.Shells;
        AddShell(shell.get(), false, faces);
    };
    if (type == "MANIFOLD_SOLID_BREP" || type == "FACETED_BREP" || type == "BREP_WITH_VOIDS") {
        solid = true;
        const auto outer = Find(item.Item(1));
        if (!outer && IsMissing(item.Item(1), false)) {
            // Voids without their solid are nothing to draw.
            ++missing_.Lost.Solids;
            return nullptr;
        }
        AddShell(outer.get(), false, faces);
        if (type == "BREP_WITH_VOIDS")
            for (const StepValue& shell : item.Item(2).List()) addShell(shell);
    } else if (type == "SHELL_BASED_SURFACE_MODEL") {
        for (const StepValue& shell : item.Item(1).List()) addShell(shell);
    } else if (type == "GEOMETRIC_SET") {
        for (const StepValue& element : item.Item(1).List()) {
            const auto record = Find(element);
            if (!record) {
                if (IsMissing(element, false)) ++missing_.Lost.Faces;
                continue;
            }
            // Elements that are not surfaces, such as the curves and points of a set, come back
            // null and are left out without being counted.
            if (auto face = SurfaceFace(*record)) faces.push_back(std::move(face));
        }
    } else if (IsBody(item)) {
        // Covers the plain and the oriented closed shell; the two open kinds stay non-solid.
        solid = type.find("CLOSED") != std::string_view::npos;
        AddShell(&item, false, faces);
    }
    if (faces.empty()) {
        // A solid whose every shell is missing is one solid lost.
        if (solid && missing_.Lost.Shells > 0 && missing_.Lost.Faces == 0)
            missing_.Lost.Shells = 0, missing_.Lost.Solids = 1;
        return nullptr;
    }
    auto body = std::make_shared<brep::BrepBody>();
    body->Faces = std::move(faces);
    body->IsSolid = solid;
    // Unlike NameOf, this keeps an empty string as the name.
    if (item.Item(0).Kind() == StepValueKind::String) body->Name = std::string(*item.Item(0).String());
    body->Color = styles_.ColorOf(item.Id);
    return body;
}

// Appends the faces of a shell to the list. Oriented shells are followed down to the shell they
// wrap, with the direction carried along in `reversed`.
void StepTopology::AddShell(const StepEntity* shell, bool reversed, std::vector<BrepFacePtr>& faces) {
    if (!shell) return;
    const std::string_view type = shell->Type();
    if (type == "ORIENTED_CLOSED_SHELL" || type == "ORIENTED_OPEN_SHELL") {
        if (!Enter(shell->Id)) return;
        const auto element = Find(shell->Item(2));
        if (!element && IsMissing(shell->Item(2), false)) ++missing_.Lost.Shells;
        // A flag that is not true flips the direction, so two such wrappers cancel out: false
        // becomes true and then false again.
        AddShell(element.get(), IsTrue(shell->Item(3)) ? reversed : !reversed, faces);
        Leave();
        return;
    }
    // A shell named twice in one body adds its faces once.
    const std::int64_t key = (std::int64_t{shell->Id} << 1) | (reversed ? 1 : 0);
    // The key holds the shell number and the direction, so shell 12 is 24 forwards and 25
    // reversed. The same shell used in both directions therefore adds its faces once for each.
    if (!bodyShells_.insert(key).second) return;
    const brep::BrepColor color = styles_.ColorOf(shell->Id);
    for (const StepValue& entry : shell->Item(1).List()) {
        const auto record = Find(entry);
        if (!record && IsMissing(entry, false)) ++missing_.Lost.Faces;
        auto face = Face(record.get(), reversed);
        if (!face) continue;
        // The colour of the shell applies only to faces without one of their own.
        if (!face->Color) face->Color = color;
        faces.push_back(std::move(face));
    }
}

// ---- faces ----

BrepFacePtr StepTopology::Face(const StepEntity* face, bool reversed) {
    if (!face || styles_.IsInvisible(face->Id)) return nullptr;
    if (face->Type() == "ORIENTED_FACE") {
        if (!Enter(face->Id)) return nullptr;
        const auto element = Find(face->Item(2));
        if (!element && IsMissing(face->Item(2), false)) ++missing_.Lost.Faces;
        BrepFacePtr result = Face(element.get(), IsTrue(face->Item(3)) ? reversed : !reversed);
        Leave();
        return result;
    }
    // Only a visible face that is not a mere wrapper is charged, and it is charged before its
    // bounds are read, so that refused faces cost little.
    if (!TakeFace()) return nullptr;
    ++facesRead_;
    // Clears what an earlier face may have left behind. Everything read from here to the test
    // below can set the flag again.
    faceMissing_ = false;
    std::vector<BrepLoopPtr> loops;
    for (const StepValue& entry : face->Item(1).List()) {
        const auto bound = Find(entry);
        if (!bound) {
            // Reading goes on after a missing bound, so that the other missing records of the face
            // are noted too.
            IsMissing(entry);
            continue;
        }
        if (auto loop = Loop(*bound)) loops.push_back(std::move(loop));
    }
    BrepSurfacePtr surface;
    bool sameSense = true;
    bool shaped = false;
    const std::string_view type = face->Type();
    if (type == "ADVANCED_FACE" || type == "FACE_SURFACE") {
        const std::size_t before = geometry_.MissedCount();
        surface = geometry_.Surface(face->Item(2));
        // A surface made without a record it refers to loses the face, or may shape it wrongly.
        shaped = GeometryMissed(before, !surface) && surface;
        sameSense = IsTrue(face->Item(3));
    } else {
        // Other face types name no surface, so the plane is worked out from the loops, which must
        // have been read by now.
        surface = PlaneOf(loops);
    }
    // Drawn without a bound or an edge the file does not hold, the face would be filled wrongly.
    if (faceMissing_) {
        faceMissing_ = false;
        ++missing_.Lost.Faces;
        return nullptr;
    }
    // Faces that lost their surface to a missing record have already left above, so this counter
    // holds only the other failures.
    if (!surface) {
        ++facesWithoutSurface_;
        return nullptr;
    }
    if (shaped) ++missing_.Lost.ShapedFaces;
    // A face used the other way round runs its loops the other way round too.
    if (reversed)
        for (auto& loop : loops) loop->Coedges = Reverse(loop->Coedges);
    // Reversing the face flips its sense: true stays true when used forwards and becomes false
    // when reversed.
    auto result = std::make_shared<BrepFace>(std::move(surface), Label(face->Id), sameSense != reversed);
    result->Loops = std::move(loops);
    result->Color = styles_.ColorOf(face->Id);
    return result;
}

// Charges one face to this reader's own budget and to the shared one. The shared budget is not
// asked once the own one is used up. The warning is given once, and not at all when Defer answers
// true.
bool StepTopology::TakeFace() {
    if (faceBudget_ > 0 && records_.Take(&StepSharedBudget::Faces, 1)) {
        --faceBudget_;
        if (progress_) progress_->FaceRead();
        return true;
    }
    if (records_.Defer()) return false;
    if (!budgetReported_) {
        budgetReported_ = true;
        scene::Mesh3DTrace::Warning("the file reuses its faces too often; the faces beyond the limit are left out",
                                    "Face");
    }
    return false;
}

// Makes a face from a bare surface, taking its boundaries from the trims or from the natural
// domain of the surface.
BrepFacePtr StepTopology::SurfaceFace(const StepEntity& element) {
    const std::string_view type = element.Type();
    const bool accepted = element.Is("B_SPLINE_SURFACE") || type == "PLANE" ||
                          (type.size() > 7 && type.ends_with("_SURFACE")) || StepGeometry::IsSurfaceType(element);
    if (!accepted || styles_.IsInvisible(element.Id)) return nullptr;
    if (!TakeFace()) return nullptr;
    ++facesRead_;
    const bool curveBounded = type == "CURVE_BOUNDED_SURFACE";
    const bool rectangular = type == "RECTANGULAR_TRIMMED_SURFACE";
    faceMissing_ = false;
    const std::size_t before = geometry_.MissedCount();
    // The two trimmed types name their underlying surface as attribute 1; any other element is
    // itself the surface.
    const BrepSurfacePtr surface =
        geometry_.Surface(curveBounded || rectangular ? element.Item(1) : StepValue::MakeReference(element.Id));
    if (!surface) GeometryMissed(before, true);
    std::vector<BrepLoopPtr> loops;
    if (surface) {
        if (curveBounded) {
            loops = CurveBounds(element, surface);
        } else if (rectangular) {
            loops = RectangleBounds(element, surface);
        } else {
            Vector2D min, max;
            if (Domain(*surface, min, max)) loops.push_back(BrepLoop::Natural(surface, min, max));
        }
    }
    if (faceMissing_) {
        faceMissing_ = false;
        ++missing_.Lost.Faces;
        return nullptr;
    }
    // A surface without a finite domain to draw ends up here too, since it yields no loop.
    if (!surface || loops.empty()) {
        ++facesWithoutSurface_;
        return nullptr;
    }
    // Its surface or its boundaries made with a default or without a piece the file does not hold.
    if (GeometryMissed(before, false)) ++missing_.Lost.ShapedFaces;
    auto face = std::make_shared<BrepFace>(surface, Label(element.Id), true);
    face->Loops = std::move(loops);
    face->Color = styles_.ColorOf(element.Id);
    // A trimmed surface without a colour takes the colour of the surface it trims.
    if (!face->Color && (curveBounded || rectangular) && element.Item(1).Kind() == StepValueKind::Reference)
        face->Color = styles_.ColorOf(element.Item(1).Reference());
    return face;
}

// Finds finite parameter bounds, or returns false when the surface has none, as with an untrimmed
// endless one.
bool StepTopology::Domain(const brep::BrepSurface& surface, Vector2D& min, Vector2D& max) {
    if (surface.TryGetDomain(min, max)) return true;
    // An extrusion of a bounded profile spans the profile's range and one length of its vector.
    if (const auto* extrusion = dynamic_cast<const brep::ExtrusionSurface*>(&surface)) {
        const brep::BrepCurve& profile = *extrusion->Profile;
        // A periodic profile is taken over one full turn from 0, whatever its own start and end
        // are.
        const double start = profile.Period() > 0 ? 0 : profile.Start();
        const double end = profile.Period() > 0 ? profile.Period() : profile.End();
        if (std::isfinite(start) && std::isfinite(end) && end > start && extrusion->Direction.LengthSquared() > 0) {
            min = {start, 0};
            max = {end, 1};
            return true;
        }
    }
    return false;
}

// Gathers the boundary curves as loops, preceded by the natural outline of the surface when the
// element asks for that as its outer boundary.
std::vector<BrepLoopPtr> StepTopology::CurveBounds(const StepEntity& element, const BrepSurfacePtr& surface) {
    std::vector<BrepLoopPtr> loops;
    const bool implicitOuter = IsTrue(element.Item(3));
    bool hasOuter = false;
    Vector2D min, max;
    if (implicitOuter && surface->TryGetDomain(min, max)) {
        loops.push_back(BrepLoop::Natural(surface, min, max));
        hasOuter = true;
    }
    for (const StepValue& entry : element.Item(2).List()) {
        const auto boundary = Find(entry);
        if (!boundary) {
            IsMissing(entry);
            continue;
        }
        const auto pieces = geometry_.CompositePieces(*boundary, surface);
        if (!pieces || pieces->empty()) continue;
        const bool outer = !implicitOuter && boundary->Type() == "OUTER_BOUNDARY_CURVE";
        try {
            // A boundary that cannot be chained throws and is left out alone; the others still
            // count.
            loops.push_back(BrepLoop::Chain(*pieces, outer));
        } catch (const std::exception& error) {
            if (!records_.Defer())
                TESSALY_TRACE_ERROR("Cannot chain the boundary #" + std::to_string(boundary->Id) + ": " + error.what());
        }
    }
    // Without the outline it relies on, the element would have inner boundaries only, so no loop
    // is returned. This comes after the loop above, so missing boundaries have been noted by then.
    if (implicitOuter && !hasOuter) return {};
    return loops;
}

std::vector<BrepLoopPtr> StepTopology::RectangleBounds(const StepEntity& element, const BrepSurfacePtr& surface) {
    const double u1 = element.Item(2).Number(), u2 = element.Item(3).Number();
    const double v1 = element.Item(4).Number(), v2 = element.Item(5).Number();
    Vector2D min, max;
    if (dynamic_cast<const brep::BSplineSurface*>(surface.get())) {
        // These trims are used unscaled and without a period, so the sense flags are not read.
        if (TrimRange(u1, u2, 0, true, min.X, max.X) && TrimRange(v1, v2, 0, true, min.Y, max.Y))
            return {BrepLoop::Natural(surface, min, max)};
    } else {
        // Elementary surfaces are bounded by their trims too, in the file's length and angle units.
        const StepUnitScale& scale = geometry_.Scale();
        // Factors left at 0 mark a surface of another kind, which skips the trims. With a length
        // scale of 25.4 a plane trim of 2 becomes 50.8; with an angle scale of 0.0174533 a
        // cylinder's u trim of 90 becomes about 1.5708.
        double uFactor = 0, vFactor = 0;
        if (surface->IsPlanar() && dynamic_cast<const brep::PlaneSurface*>(surface.get())) {
            uFactor = vFactor = scale.Length;
        } else if (dynamic_cast<const brep::CylinderSurface*>(surface.get()) ||
                   dynamic_cast<const brep::ConeSurface*>(surface.get())) {
            uFactor = scale.Angle;
            vFactor = scale.Length;
        } else if (dynamic_cast<const brep::SphereSurface*>(surface.get()) ||
                   dynamic_cast<const brep::TorusSurface*>(surface.get())) {
            uFactor = vFactor = scale.Angle;
        }
        if (uFactor != 0 &&
            TrimRange(u1 * uFactor, u2 * uFactor, surface->UPeriod(), IsNotFalse(element.Item(6)), min.X, max.X) &&
            TrimRange(v1 * vFactor, v2 * vFactor, surface->VPeriod(), IsNotFalse(element.Item(7)), min.Y, max.Y))
            return {BrepLoop::Natural(surface, min, max)};
    }
    // Trims that give no usable range fall back to the whole domain of the surface.
    if (Domain(*surface, min, max)) return {BrepLoop::Natural(surface, min, max)};
    return {};
}

// ---- loops, edges, vertices ----

BrepLoopPtr StepTopology::Loop(const StepEntity& bound) {
    const auto loopRecord = Find(bound.Item(1));
    if (!loopRecord) {
        IsMissing(bound.Item(1));
        return nullptr;
    }
    const bool orientation = IsNotFalse(bound.Item(2));
    const bool outer = bound.Type() == "FACE_OUTER_BOUND";
    const std::string_view type = loopRecord->Type();
    auto loop = std::make_shared<BrepLoop>();
    if (type == "VERTEX_LOOP") {
        // A loop that is a single point has a vertex and no coedges, so direction and outer flag
        // do not matter to it.
        loop->Vertex = Vertex(loopRecord->Item(1));
        if (!loop->Vertex) return nullptr;
        return loop;
    }
    std::vector<BrepCoedge> coedges;
    if (type == "POLY_LOOP") {
        std::vector<brep::BrepVertexPtr> vertices;
        const std::size_t before = geometry_.MissedCount();
        for (const StepValue& entry : loopRecord->Item(1).List())
            if (auto point = geometry_.Point(entry)) vertices.push_back(std::make_shared<BrepVertex>(*point));
        // Comes before the test for three points, so that a missing point costs the face instead
        // of merely dropping this loop.
        GeometryMissed(before, true);
        if (vertices.size() < 3) return nullptr;
        coedges.reserve(vertices.size());
        // Straight edges without a curve join neighbouring points, and the remainder closes the
        // ring: four points give 0-1, 1-2, 2-3 and 3-0.
        for (std::size_t i = 0; i < vertices.size(); ++i)
            coedges.emplace_back(
                std::make_shared<BrepEdge>(nullptr, vertices[i], vertices[(i + 1) % vertices.size()], true), true);
    } else if (type == "EDGE_LOOP") {
        for (const StepValue& entry : loopRecord->Item(1).List()) {
            const auto record = Find(entry);
            if (!record) {
                IsMissing(entry);
                continue;
            }
            // An entry may name an edge directly, which is then run forwards; an oriented edge
            // replaces both values below.
            StepValue edgeValue = StepValue::MakeReference(record->Id);
            bool sense = true;
            if (record->Type() == "ORIENTED_EDGE") {
                edgeValue = record->Item(3);
                sense = IsTrue(record->Item(4));
            }
            if (auto edge = Edge(edgeValue)) coedges.emplace_back(std::move(edge), sense);
        }
        // Edges that could not be read leave the bound empty; it stays, so that the face can say
        // its boundary shrank to nothing.
        if (coedges.empty()) {
            loop->IsOuter = outer;
            return loop;
        }
        // A lone edge whose ends are two vertices at most 0.0001 apart is meant to be closed. It
        // is replaced by a new edge that starts and ends at the same vertex, because the cached
        // one may serve other faces.
        if (coedges.size() == 1) {
            const BrepCoedge& only = coedges.front();
            const BrepEdge& edge = *only.Edge;
            if (edge.Start && edge.End && edge.Start != edge.End &&
                (edge.Start->Point - edge.End->Point).Length() <= 0.0001) {
                auto closed = std::make_shared<BrepEdge>(edge.Curve, edge.Start, edge.Start, edge.SameSense);
                coedges.front() = BrepCoedge(std::move(closed), only.Sense);
            }
        }
    } else {
        return nullptr;
    }
    loop->Coedges = orientation ? std::move(coedges) : Reverse(coedges);
    loop->IsOuter = outer;
    return loop;
}

// Running a loop backwards needs both the order and each sense turned: a forwards, b backwards, c
// forwards becomes c backwards, b forwards, a backwards.
std::vector<BrepCoedge> StepTopology::Reverse(const std::vector<BrepCoedge>& coedges) {
    std::vector<BrepCoedge> result;
    result.reserve(coedges.size());
    for (auto it = coedges.rbegin(); it != coedges.rend(); ++it) result.emplace_back(it->Edge, !it->Sense);
    return result;
}

// Returns the shared edge for a record, reading it at most once per length scale. Looks in this
// reader's cache first, then in that of a reader whose work was taken over, and only then reads
// the record.
brep::BrepEdgePtr StepTopology::Edge(const StepValue& value) {
    if (value.Kind() != StepValueKind::Reference) return nullptr;
    // The scale is part of the key because the same record read under another unit has its points
    // elsewhere.
    const Key key{geometry_.Scale().Length, value.Reference()};
    // A cached failure that a missing record caused loses this face too.
    auto cached = [&](const StepTopology& reader, const brep::BrepEdgePtr& edge) {
        if (!edge && reader.lostToMissing_.contains(key.Number)) faceMissing_ = true;
        return edge;
    };
    if (auto found = edges_.find(key); found != edges_.end()) return cached(*this, found->second);
    if (bodies_) {
        if (const StepTopology* taken = bodies_->TakenTopology(key.Number))
            if (auto found = taken->edges_.find(key); found != taken->edges_.end())
                return cached(*taken, found->second);
    }
    brep::BrepEdgePtr edge;
    // The flag is set aside so that after reading it speaks for this edge alone. Otherwise an
    // earlier loss in the same face would mark a merely unreadable edge as lost to a missing
    // record.
    const bool outside = faceMissing_;
    faceMissing_ = false;
    const auto record = records_.Find(key.Number);
    if (!record) IsMissing(value);
    if (record && record->Type() == "EDGE_CURVE") {
        // Both ends are read before either is tested, so that two missing vertices are both noted.
        auto start = Vertex(record->Item(1));
        auto end = Vertex(record->Item(2));
        if (start && end) {
            std::size_t before = geometry_.MissedCount();
            brep::BrepCurvePtr curve = geometry_.MasterParameterCurve(record->Item(3));
            // Without a master parameter curve the edge is what its own curve makes of it.
            if (!curve) {
                // The mark is taken anew, so records missed by the first attempt are not held
                // against an edge whose own curve can be read.
                before = geometry_.MissedCount();
                curve = geometry_.Curve(record->Item(3));
            }
            // A curve the file does not hold leaves the edge straight, as an unreadable one does; one
            // made without a record it refers to may run wrongly.
            if (GeometryMissed(before, false))
                ++(curve ? missing_.Lost.ShapedEdges : missing_.Lost.Edges);
            else if (!curve)
                ++edgesWithoutCurve_;
            edge = std::make_shared<BrepEdge>(std::move(curve), std::move(start), std::move(end),
                                              IsNotFalse(record->Item(4)));
        }
    }
    // Later faces that find the null edge in the cache learn from this set that they are damaged
    // as well.
    if (!edge && faceMissing_) lostToMissing_.insert(key.Number);
    faceMissing_ = faceMissing_ || outside;
    // Failures are cached too, so a bad edge is read and counted once however many faces use it.
    edges_.emplace(key, edge);
    return edge;
}

// Works like Edge, with the same cache order and key. Edges that name the same vertex record get
// the same object, which Loop relies on when it compares the ends of an edge by pointer.
brep::BrepVertexPtr StepTopology::Vertex(const StepValue& value) {
    if (value.Kind() != StepValueKind::Reference) return nullptr;
    const Key key{geometry_.Scale().Length, value.Reference()};
    auto cached = [&](const StepTopology& reader, const brep::BrepVertexPtr& vertex) {
        if (!vertex && reader.lostToMissing_.contains(key.Number)) faceMissing_ = true;
        return vertex;
    };
    if (auto found = vertices_.find(key); found != vertices_.end()) return cached(*this, found->second);
    if (bodies_) {
        if (const StepTopology* taken = bodies_->TakenTopology(key.Number))
            if (auto found = taken->vertices_.find(key); found != taken->vertices_.end())
                return cached(*taken, found->second);
    }
    brep::BrepVertexPtr vertex;
    const auto record = records_.Find(key.Number);
    bool missing = !record && IsMissing(value);
    if (record && record->Type() == "VERTEX_POINT") {
        const std::size_t before = geometry_.MissedCount();
        if (auto point = geometry_.Point(record->Item(1)))
            vertex = std::make_shared<BrepVertex>(*point);
        else
            missing = GeometryMissed(before, true);
    }
    // A vertex that failed for any other reason is cached as null without this mark, so it costs
    // its edges but does not give up the whole face.
    if (missing) lostToMissing_.insert(key.Number);
    vertices_.emplace(key, vertex);
    return vertex;
}

// Finds the plane of a face without a surface from its first non-empty outer loop, or else from
// the first loop with more than two edges. Returns null when neither exists or the points span no
// area.
std::shared_ptr<const brep::PlaneSurface> StepTopology::PlaneOf(const std::vector<BrepLoopPtr>& loops) {
    const BrepLoop* chosen = nullptr;
    for (const auto& loop : loops)
        if (loop->IsOuter && !loop->Coedges.empty()) {
            chosen = loop.get();
            break;
        }
    if (!chosen)
        for (const auto& loop : loops)
            if (loop->Coedges.size() > 2) {
                chosen = loop.get();
                break;
            }
    if (!chosen || chosen->Coedges.empty()) return nullptr;
    std::vector<Vector3D> points;
    points.reserve(chosen->Coedges.size());
    // Only the first point of each edge counts, so a loop made of a single closed curve gives one
    // point and no plane.
    for (const BrepCoedge& coedge : chosen->Coedges) points.push_back(coedge.First()->Point);
    Vector3D normal, origin;
    for (std::size_t i = 0; i < points.size(); ++i) {
        const Vector3D& a = points[i];
        const Vector3D& b = points[(i + 1) % points.size()];
        // Summing over all sides (Newell's method) also works when the first corners lie on a line
        // or the loop is concave. The unit square (0,0), (1,0), (1,1), (0,1) at height 0 gives the
        // normal (0, 0, 2), so its direction follows the winding and its length is twice the area.
        normal.X += (a.Y - b.Y) * (a.Z + b.Z);
        normal.Y += (a.Z - b.Z) * (a.X + b.X);
        normal.Z += (a.X - b.X) * (a.Y + b.Y);
        origin = origin + a;
    }
    origin = origin / static_cast<double>(points.size());
    // Points on one line cancel to a zero normal; the negated test catches NaN as well.
    if (!(normal.Length() > 0)) return nullptr;
    // The origin is the average of the points, and the in-plane axis is arbitrary, so nothing
    // should depend on how the parameters of this plane are turned.
    return std::make_shared<brep::PlaneSurface>(brep::Frame3D(origin, normal, normal.AnyPerpendicular()));
}

std::shared_ptr<const StepEntity> StepTopology::Find(const StepValue& value) {
    return records_.Find(value);
}

}  // namespace tessaly::step
