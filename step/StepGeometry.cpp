#include "step/StepGeometry.h"

namespace tessaly::step {

std::size_t StepGeometry::KeyHash::operator()(const Key& key) const noexcept {
    return std::hash<double>()(key.Length) * 31 + std::hash<std::int32_t>()(key.Number);
}

StepGeometry::StepGeometry(StepFile& file) : file_(file) {}

std::optional<brep::Vector3D> StepGeometry::Point(const StepValue&) { return std::nullopt; }
std::optional<brep::Vector3D> StepGeometry::Direction(const StepValue&) { return std::nullopt; }
std::optional<brep::Vector3D> StepGeometry::Vector(const StepValue&) { return std::nullopt; }
std::optional<brep::Frame3D> StepGeometry::Frame(const StepValue&) { return std::nullopt; }
brep::BrepCurvePtr StepGeometry::Curve(const StepValue&) { return nullptr; }
std::optional<StepPieces> StepGeometry::Pieces(const StepEntity&, const brep::BrepSurfacePtr&) { return std::nullopt; }
std::optional<StepPieces> StepGeometry::CompositePieces(const StepEntity&, const brep::BrepSurfacePtr&) {
    return std::nullopt;
}
std::shared_ptr<const brep::ParameterCurve> StepGeometry::MasterParameterCurve(const StepValue&) { return nullptr; }
std::optional<brep::KnotVector> StepGeometry::Knots(const StepEntity&, std::string_view, int, int, int, std::int64_t,
                                                    std::int64_t) {
    return std::nullopt;
}
brep::BrepSurfacePtr StepGeometry::Surface(const StepValue&) { return nullptr; }
bool StepGeometry::IsSurfaceType(const StepEntity&) { return false; }
void StepGeometry::Count(std::string_view key) {
    auto [it, added] = unsupportedIndex_.try_emplace(std::string(key), unsupported_.size());
    if (added) unsupported_.emplace_back(std::string(key), 0);
    ++unsupported_[it->second].second;
}
bool StepGeometry::IsComposite(std::string_view type) {
    return type == "COMPOSITE_CURVE" || type == "COMPOSITE_CURVE_ON_SURFACE" || type == "BOUNDARY_CURVE" ||
           type == "OUTER_BOUNDARY_CURVE";
}
std::string_view StepGeometry::OnSurface(const StepEntity&) { return {}; }

}  // namespace tessaly::step
