#include "brep/KnotVector.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "platform/Exceptions.h"

namespace tessaly::brep {

namespace {
// Scratch rows of the basis recurrence: on the stack for the usual degrees, on the heap above.
class Scratch {
public:
    explicit Scratch(int size) {
        if (size > static_cast<int>(small_.size())) {
            large_.resize(static_cast<std::size_t>(size));
            data_ = large_.data();
        } else {
            data_ = small_.data();
        }
    }
    double& operator[](int i) { return data_[i]; }
    double* Data() { return data_; }

private:
    std::array<double, 16> small_;
    std::vector<double> large_;
    double* data_;
};
// The triangular recurrence; lower (when given) receives the degree p - 1 functions. Inlined
// with a constant degree it unrolls completely.
[[gnu::always_inline]] inline void RecurrenceSteps(const double* knots, int p, int span, double t, double* output,
                                                   double* lower, double* left, double* right) {
    output[0] = 1;
    for (int j = 1; j <= p; ++j) {
        if (lower && j == p)
            for (int r = 0; r < p; ++r) lower[r] = output[r];
        left[j] = t - knots[span + 1 - j];
        right[j] = knots[span + j] - t;
        double saved = 0;
        for (int r = 0; r < j; ++r) {
            double d = right[r + 1] + left[j - r];
            double temp = d == 0 ? 0 : output[r] / d;
            output[r] = saved + right[r + 1] * temp;
            saved = left[j - r] * temp;
        }
        output[j] = saved;
    }
}

template <int P>
void FixedRecurrence(const double* knots, int span, double t, double* output) {
    double left[P + 1], right[P + 1];
    RecurrenceSteps(knots, P, span, t, output, nullptr, left, right);
}
}  // namespace

KnotVector::KnotVector(int degree, std::vector<double> knots)
    : values_(std::move(knots)),
      degree_(degree),
      controlPointCount_(static_cast<int>(std::min<std::size_t>(values_.size(), 0x7fffffff)) - degree - 1) {
    if (degree < 1 || degree > MaxDegree)
        throw ArgumentOutOfRangeError("degree", "The degree must be between 1 and " + std::to_string(MaxDegree) + ".");
    if (controlPointCount_ > degree_) {
        int breaks = 0;
        for (int i = degree_; i <= controlPointCount_; ++i)
            if (i == degree_ || values_[i] != values_[i - 1]) ++breaks;
        spanCount_ = std::max(1, breaks - 1);
    }
}

KnotVector KnotVector::FromMultiplicities(int degree, std::span<const int> multiplicities,
                                          std::span<const double> knots) {
    std::size_t count = std::min(multiplicities.size(), knots.size());
    std::int64_t total = 0;
    for (std::size_t i = 0; i < count; ++i) total += std::max(0, multiplicities[i]);
    if (total > MaxKnotCount) throw ArgumentOutOfRangeError("multiplicities", "Too many knots.");
    std::vector<double> values;
    values.reserve(static_cast<std::size_t>(total));
    for (std::size_t i = 0; i < count; ++i)
        for (int k = 0; k < multiplicities[i]; ++k) values.push_back(knots[i]);
    return KnotVector(degree, std::move(values));
}

bool KnotVector::IsNonDecreasing() const noexcept {
    for (std::size_t i = 0; i < values_.size(); ++i) {
        if (!std::isfinite(values_[i])) return false;
        if (i > 0 && values_[i] < values_[i - 1]) return false;
    }
    return true;
}

std::vector<double> KnotVector::Breaks() const {
    std::vector<double> breaks;
    for (int i = degree_; i <= controlPointCount_; ++i)
        if (i == degree_ || values_[i] != values_[i - 1]) breaks.push_back(values_[i]);
    return breaks;
}

int KnotVector::FindSpan(double t) const {
    if (std::isnan(t)) throw ArgumentError("The parameter is not a number.", "t");
    int p = degree_, n = controlPointCount_;
    if (n <= p) throw InvalidOperationError("The knot vector has too few knots for its degree.");
    const double* knots = values_.data();
    if (t >= knots[n]) return n - 1;
    if (t <= knots[p]) return p;
    // The last knot in [p, n - 1] not above t, by halving without branches (a mispredicted branch
    // per step cost more than the rest of an evaluation). The step count depends only on n - p, so
    // unsorted knots end the search too.
    int lo = p, length = n - p;
    while (length > 1) {
        int half = length / 2;
        lo = knots[lo + half] <= t ? lo + half : lo;
        length -= half;
    }
    return lo;
}

void KnotVector::Basis(int span, double t, double* output) const {
    // Cubic and quadratic splines are nearly all of what files hold.
    if (degree_ == 3)
        FixedRecurrence<3>(values_.data(), span, t, output);
    else if (degree_ == 2)
        FixedRecurrence<2>(values_.data(), span, t, output);
    else
        Recurrence(span, t, output, nullptr);
}

void KnotVector::Recurrence(int span, double t, double* output, double* lower) const {
    int p = degree_;
    Scratch left(p + 1), right(p + 1);
    RecurrenceSteps(values_.data(), p, span, t, output, lower, left.Data(), right.Data());
}

void KnotVector::BasisWithDerivatives(int span, double t, double* output, double* derivative) const {
    // The basis of degree p - 1 gives the derivatives: N'_{i,p} = p (N_{i,p-1} / (u_{i+p} - u_i)
    // - N_{i+1,p-1} / (u_{i+p+1} - u_{i+1})).
    int p = degree_;
    Scratch lower(p + 1);
    Recurrence(span, t, output, lower.Data());
    const double* knots = values_.data();
    // lower[r] is N_{span-p+1+r, p-1} for r = 0 .. p-1.
    for (int k = 0; k <= p; ++k) {
        int i = span - p + k;
        double value = 0;
        if (k >= 1) {
            double d = knots[i + p] - knots[i];
            if (d != 0) value += lower[k - 1] / d;
        }
        if (k < p) {
            double d = knots[i + p + 1] - knots[i + 1];
            if (d != 0) value -= lower[k] / d;
        }
        derivative[k] = p * value;
    }
}

}  // namespace tessaly::brep
