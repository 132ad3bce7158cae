#include "step/StepTopology.h"

namespace tessaly::step {

std::size_t StepTopology::KeyHash::operator()(const Key& key) const noexcept {
    return std::hash<double>()(key.Length) * 31 + std::hash<std::int32_t>()(key.Number);
}

StepTopology::StepTopology(StepFile& file, StepGeometry& geometry, StepStyles& styles)
    : file_(file), geometry_(geometry), styles_(styles) {}

bool StepTopology::IsBody(const StepEntity&) const { return false; }
brep::BrepBodyPtr StepTopology::Body(const StepEntity&) { return nullptr; }
bool StepTopology::IsMesh(const StepEntity&) const { return false; }
std::vector<brep::BrepMeshPtr> StepTopology::Meshes(const StepEntity&) { return {}; }
void StepTopology::AddShell(const StepEntity*, bool, std::vector<brep::BrepFacePtr>&) {}
brep::BrepFacePtr StepTopology::Face(const StepEntity*, bool) { return nullptr; }
brep::BrepFacePtr StepTopology::SurfaceFace(const StepEntity&) { return nullptr; }
std::vector<brep::BrepLoopPtr> StepTopology::CurveBounds(const StepEntity&, const brep::BrepSurfacePtr&) { return {}; }
std::vector<brep::BrepLoopPtr> StepTopology::RectangleBounds(const StepEntity&, const brep::BrepSurfacePtr&) {
    return {};
}
brep::BrepLoopPtr StepTopology::Loop(const StepEntity&) { return nullptr; }
std::vector<brep::BrepCoedge> StepTopology::Reverse(const std::vector<brep::BrepCoedge>& coedges) {
    std::vector<brep::BrepCoedge> result;
    result.reserve(coedges.size());
    for (auto it = coedges.rbegin(); it != coedges.rend(); ++it) result.emplace_back(it->Edge, !it->Sense);
    return result;
}
brep::BrepEdgePtr StepTopology::Edge(const StepValue&) { return nullptr; }
brep::BrepVertexPtr StepTopology::Vertex(const StepValue&) { return nullptr; }
std::shared_ptr<const brep::PlaneSurface> StepTopology::PlaneOf(const std::vector<brep::BrepLoopPtr>&) {
    return nullptr;
}
bool StepTopology::Enter(std::int32_t) { return false; }
void StepTopology::Leave() {}

}  // namespace tessaly::step
