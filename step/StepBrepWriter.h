#pragma once
// Writes an exact model as an ISO 10303-21 file: one shape representation per part, placements as
// an assembly (rigid) or mapped items (others), bodies as B-rep solids or surface models, and the
// curves and surfaces as ISO 10303-42 entities.
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "brep/BrepModel.h"
#include "brep/TessellationTolerance.h"
#include "export/base/MeshExportMetadata.h"
#include "export/base/StepPart21Writer.h"

namespace tessaly::brep {
class BSplineCurve;
class BSplineSurface;
class CompositeCurve;
class ParameterCurve;
class RuledSurface;
}  // namespace tessaly::brep

namespace tessaly::step {

class StepBrepWriter {
public:
    // Writes the model and finishes the file; the stream stays the caller's. Returns the number of
    // faces that could not be written (left out of the file).
    static std::int32_t Write(const brep::BrepModel& model, std::ostream& stream, const std::string& name,
                              const std::optional<exporting::MeshExportMetadata>& metadata);

private:
    struct PartShape {
        std::int32_t Representation = 0;
        std::int32_t Origin = 0;
        std::optional<exporting::StepProduct> Product;
    };

    StepBrepWriter(exporting::StepPart21Writer& writer, const brep::BrepModel& model);

    void WriteModel(const brep::BrepModel& model, const std::string& name);
    std::vector<exporting::StepItem> Items(const brep::BrepPart& part);
    exporting::StepItem Body(const brep::BrepBody& body);
    std::int32_t Face(const brep::BrepFace& face);
    std::int32_t Vertex(const brep::BrepVertexPtr& vertex);
    // The edge curves written for an edge, from its start to its end: one, or two that meet at the
    // seam for an edge that runs over the seam of a closed curve, so that no reader has to carry a
    // range over the end of a curve that is not periodic.
    std::vector<std::int32_t> Edges(const brep::BrepEdge& edge);
    std::int32_t Edge(const brep::BrepEdge& edge);
    std::vector<std::int32_t> OverSeam(const brep::BrepEdge& edge, double t0, double t1);
    // The curve an edge lies on; where only a part of it can be written, the part over the range
    // (the edge's own when none is given).
    std::int32_t Geometry(const brep::BrepEdge& edge, std::optional<std::pair<double, double>> range);
    // An edge on a B-spline surface known by its parameter-space curve alone.
    static bool IsSurfaceCurve(const brep::BrepEdge& edge);

    std::int32_t Curve(const brep::BrepCurvePtr& curve);
    std::int32_t Surface(const brep::BrepSurfacePtr& surface);
    std::int32_t SurfaceCurve(const brep::ParameterCurve& curve, double t0, double t1);
    std::int32_t Line(const brep::Vector3D& point, const brep::Vector3D& vector);
    std::int32_t Degenerate(const brep::Vector3D& point);
    std::int32_t BSpline(const brep::BSplineCurve& curve, bool planar = false);
    std::int32_t ParameterSpaceCurve(const brep::BrepCurvePtr& curve, double t0, double t1);
    std::int32_t Composite(const brep::CompositeCurve& curve);
    std::int32_t SweptCurve(const brep::BrepCurvePtr& profile);
    std::int32_t BSplineSurface(const brep::BSplineSurface& surface);
    std::shared_ptr<const brep::BSplineSurface> Ruled(const brep::RuledSurface& surface) const;
    std::int32_t Axis(const brep::Vector3D& origin, const brep::Vector3D& z, const brep::Vector3D& x);
    std::int32_t Point(const brep::Vector3D& point);
    std::int32_t Point2D(const brep::Vector3D& point);
    // A real number text; a non-finite value marks the geometry being written as unusable.
    std::string Real(double value);
    std::string Reals(const std::vector<double>& values);
    void Check(const brep::Vector3D& v);

    exporting::StepPart21Writer& writer_;
    std::unordered_map<const void*, std::int32_t> instances_;
    std::unordered_map<const void*, std::int32_t> parameterCurves_;
    std::unordered_map<const brep::BrepEdge*, std::vector<std::int32_t>> edges_;
    brep::TessellationTolerance tolerance_;
    brep::TessellationTolerance fine_;
    std::int32_t failedFaces_ = 0;
    // Set when a non-finite number was met; the face being written is then refused.
    bool nonFinite_ = false;
};

}  // namespace tessaly::step
