#pragma once
// Writes an exact model as an IGES file: each face a trimmed surface (144) over an IGES surface,
// bounded by curves on it (142), each placement a transformation matrix (124) on its faces.
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <unordered_map>
#include <vector>

#include "brep/BrepModel.h"
#include "brep/Frame3D.h"
#include "brep/TessellationTolerance.h"
#include "export/base/IgesFileWriter.h"
#include "export/base/MeshExportMetadata.h"

namespace tessaly::brep {
class BSplineCurve;
class BSplineSurface;
class CompositeCurve;
}  // namespace tessaly::brep

namespace tessaly::iges {

class IgesBrepWriter {
public:
    // Writes the whole file to the stream; the stream stays the caller's. Returns the number of
    // faces that could not be written (left out of the file).
    static std::int32_t Write(const brep::BrepModel& model, std::ostream& stream, const std::string& name,
                              const std::optional<exporting::MeshExportMetadata>& metadata);

    struct FaceEntities {
        std::int32_t Surface = 0;
        std::int32_t Outer = 0;
        std::vector<std::int32_t> Inner;
    };

private:
    IgesBrepWriter(exporting::IgesFileWriter& writer, const brep::BrepModel& model);

    void Face(const brep::BrepFace& face, const brep::BrepColor& color, std::int32_t matrix);
    std::optional<FaceEntities> Entities(const brep::BrepFace& face);
    std::int32_t Boundary(const brep::BrepLoop& loop, std::int32_t surface, const brep::BSplineSurface* spline,
                          bool reversed);
    std::optional<std::vector<std::int32_t>> ParameterPieces(const brep::BrepLoop& loop,
                                                             const brep::BSplineSurface& surface, bool reversed);
    double Extent(const brep::BrepLoop& loop);

    std::vector<std::int32_t> Pieces(const brep::BrepCoedge& coedge);
    // The pieces of an edge over its range from t0 to t1 on the curve (the edge's own, or the one
    // standing for it in parameter space). A range that runs backwards on a curve that closes on
    // itself goes over the seam, as the edge is drawn.
    std::vector<std::int32_t> Travel(const brep::BrepEdge& edge, const brep::BrepCurve& curve, double t0, double t1,
                                     bool reversed, const brep::Vector3D* from = nullptr,
                                     const brep::Vector3D* to = nullptr);
    // From and to, when given, are the vertices where the pieces are to start and end, in the
    // direction of travel.
    std::vector<std::int32_t> Pieces(const brep::BrepCurve& curve, double t0, double t1, bool reversed,
                                     const brep::Vector3D* from = nullptr, const brep::Vector3D* to = nullptr);
    std::vector<std::int32_t> Composite(const brep::CompositeCurve& curve, double t0, double t1, bool reversed,
                                        const brep::Vector3D* from, const brep::Vector3D* to);
    std::int32_t Joined(const std::vector<std::int32_t>& pointers);
    std::int32_t Line(const brep::Vector3D& start, const brep::Vector3D& end);
    std::int32_t Arc(const brep::Frame3D& frame, double a, double b, double t0, double t1, bool reversed, bool circle);
    std::int32_t Spline(const brep::BSplineCurve& curve, double t0, double t1, bool reversed);
    // Whether a curve end is to be moved onto its vertex: farther than the tessellation tells points
    // apart, yet within the chord.
    bool Moves(const brep::Vector3D& end, const brep::Vector3D* vertex) const;
    // A clamped B-spline written from end to end with its end points moved onto the vertices.
    std::int32_t Snapped(const brep::BSplineCurve& curve, bool reversed, const brep::Vector3D* from,
                         const brep::Vector3D* to);

    std::int32_t Surface(const brep::BrepSurfacePtr& surface, const std::vector<brep::Vector3D>& points, bool reversed);
    std::int32_t Plane(const brep::Frame3D& frame, const std::vector<brep::Vector3D>& points, bool reversed);
    std::pair<double, double> Heights(const brep::Frame3D& frame, const std::vector<brep::Vector3D>& points) const;
    std::int32_t Revolved(const brep::Vector3D& origin, const brep::Vector3D& direction, std::int32_t generatrix);
    std::int32_t SplineSurface(const brep::BSplineSurface& surface, bool reversed);
    std::pair<double, double> Range(double a, double b, const std::vector<double>& values) const;
    static std::pair<double, double> Turn(const std::vector<double>& values, double period);
    static brep::Frame3D Profile(const brep::Frame3D& frame, const brep::Vector3D& local);
    static bool IsInnerSheet(double major, double minor, const brep::Frame3D& frame,
                             const std::vector<brep::Vector3D>& points);

    // Number texts; a non-finite value marks the face being written as unusable.
    std::string Real(double value);
    void Coordinates(std::vector<std::string>& parameters, const brep::Vector3D& point);

    exporting::IgesFileWriter& writer_;
    std::unordered_map<const brep::BrepFace*, std::optional<FaceEntities>> faces_;
    brep::TessellationTolerance tolerance_;
    brep::TessellationTolerance fine_;
    std::int32_t failedFaces_ = 0;
    bool nonFinite_ = false;
};

}  // namespace tessaly::iges
