#pragma once
// Knots and degree of a B-spline, with the span search and the basis functions.
#include <cstdint>
#include <span>
#include <vector>

namespace tessaly::brep {

class KnotVector {
public:
    // Highest degree accepted; a file that asks for more is rejected for that entity, which keeps
    // every per-evaluation scratch array small.
    static constexpr int MaxDegree = 64;
    // Most knots FromMultiplicities will expand to.
    static constexpr std::int64_t MaxKnotCount = std::int64_t{1} << 22;

    // Argument-out-of-range error ("degree") for a degree below 1 or above MaxDegree.
    KnotVector(int degree, std::vector<double> knots);

    // Each knot repeated by its multiplicity (non-positive ones skipped), over the shorter list.
    static KnotVector FromMultiplicities(int degree, std::span<const int> multiplicities,
                                         std::span<const double> knots);

    const std::vector<double>& Values() const noexcept { return values_; }
    int Degree() const noexcept { return degree_; }
    // Knot count - degree - 1.
    int ControlPointCount() const noexcept { return controlPointCount_; }

    // count control points match and there are more of them than the degree.
    bool Fits(std::int64_t count) const noexcept { return count == controlPointCount_ && degree_ < controlPointCount_; }
    // Every knot finite and none below its predecessor.
    bool IsNonDecreasing() const noexcept;

    // The distinct knot values of the domain, in order.
    std::vector<double> Breaks() const;
    int SpanCount() const noexcept { return spanCount_; }

    double DomainStart() const { return values_[static_cast<std::size_t>(degree_)]; }
    double DomainEnd() const { return values_[static_cast<std::size_t>(controlPointCount_)]; }

    // The span index in [Degree, ControlPointCount - 1] whose interval holds t. Throws an argument
    // error for NaN and an invalid-operation error when there are too few knots for the degree; the
    // search takes a bounded number of steps even on unsorted knots.
    int FindSpan(double t) const;
    // The Degree + 1 non-zero basis functions at t, written to output[0 .. Degree].
    void Basis(int span, double t, double* output) const;
    // The basis functions (output[0 .. Degree]) and their first derivatives (derivative[0 .. Degree]).
    void BasisWithDerivatives(int span, double t, double* output, double* derivative) const;

private:
    // The recurrence at any degree; lower (when given) receives the degree p - 1 functions.
    void Recurrence(int span, double t, double* output, double* lower) const;

    std::vector<double> values_;
    int degree_;
    int controlPointCount_;
    int spanCount_ = 1;
};

}  // namespace tessaly::brep
