#pragma once
// A point of the exchange frame (Z up, world space, double precision).
#include <cmath>
#include <cstddef>
#include <string>

namespace tessaly::exporting {

struct ExchangePoint {
    double X = 0, Y = 0, Z = 0;

    // Component-wise equality under which two NaNs are equal, so a point equals itself.
    friend bool operator==(const ExchangePoint& a, const ExchangePoint& b) noexcept {
        return Same(a.X, b.X) && Same(a.Y, b.Y) && Same(a.Z, b.Z);
    }
    // Consistent with ==: zeros of either sign hash alike, every NaN hashes alike.
    std::size_t Hash() const noexcept;
    bool IsFinite() const noexcept { return std::isfinite(X) && std::isfinite(Y) && std::isfinite(Z); }
    // "ExchangePoint { X = 1, Y = -3, Z = 2 }".
    std::string ToString() const;

private:
    static bool Same(double a, double b) noexcept { return a == b || (a != a && b != b); }
};

struct ExchangePointHash {
    std::size_t operator()(const ExchangePoint& p) const noexcept { return p.Hash(); }
};

}  // namespace tessaly::exporting
