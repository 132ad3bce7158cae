/*
 * Spans straight lines between two rails and finds the parameters of a point by refining from
 * starting guesses. The guesses are the caller's hint, if given, and the nearest point of a grid
 * that is evaluated once and kept for later projections.
 */
#include "brep/RuledSurface.h"

#include <limits>

#include "platform/Exceptions.h"

namespace tessaly::brep {

RuledSurface::RuledSurface(BrepCurvePtr firstRail, BrepCurvePtr secondRail)
    : FirstRail(std::move(firstRail)), SecondRail(std::move(secondRail)) {
    if (!FirstRail) throw ArgumentNullError("firstRail");
    if (!SecondRail) throw ArgumentNullError("secondRail");
}

Vector3D RuledSurface::Evaluate(double u, double v) const {
    // Each rail is walked over its own range, so rails with different ranges still pair up: u =
    // 0.25 on a range of 2 to 6 gives 3.
    Vector3D a = FirstRail->Evaluate(Along(*FirstRail, u));
    Vector3D b = SecondRail->Evaluate(Along(*SecondRail, u));
    return a + (b - a) * v;
}

bool RuledSurface::TryGetDomain(Vector2D& min, Vector2D& max) const {
    min = {0, 0};
    max = {1, 1};
    return true;
}

const RuledSurface::GridPoints& RuledSurface::Grid() const {
    // Filled once even under concurrent projections, and row by row in u; Project must index it
    // the same way.
    std::call_once(gridOnce_, [this] {
        for (int i = 0; i <= GridSize; ++i)
            for (int j = 0; j <= GridSize; ++j)
                grid_[i * (GridSize + 1) + j] =
                    Evaluate(static_cast<double>(i) / GridSize, static_cast<double>(j) / GridSize);
    });
    return grid_;
}

Vector2D RuledSurface::Project(const Vector3D& point, std::optional<Vector2D> hint) const {
    Vector2D min{0, 0}, max{1, 1};
    Vector2D fromHint;
    double best = std::numeric_limits<double>::max();
    if (hint) {
        // A hint does not replace the grid search, because refining from it may settle on a
        // farther spot.
        fromHint = RefineProjection(point, *hint, min, max);
        best = (Evaluate(fromHint.X, fromHint.Y) - point).LengthSquared();
    }
    const GridPoints& grid = Grid();
    double nearest = std::numeric_limits<double>::infinity();
    int bestI = 0, bestJ = 0;
    for (int i = 0; i <= GridSize; ++i) {
        for (int j = 0; j <= GridSize; ++j) {
            double d = (grid[i * (GridSize + 1) + j] - point).LengthSquared();
            if (d < nearest) nearest = d, bestI = i, bestJ = j;
        }
    }
    Vector2D fromGrid = RefineProjection(
        point, {static_cast<double>(bestI) / GridSize, static_cast<double>(bestJ) / GridSize}, min, max);
    // The grid's result must be strictly closer to win, so a tie keeps the hint's.
    if (best > (Evaluate(fromGrid.X, fromGrid.Y) - point).LengthSquared()) return fromGrid;
    return fromHint;
}

}  // namespace tessaly::brep
