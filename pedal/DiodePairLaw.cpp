#include "pedal/DiodePairLaw.h"

#include <algorithm>
#include <cmath>

namespace diodePair
{
namespace
{
constexpr double saturationCurrent = 2.52e-9;
constexpr double inverseSlopeVoltage = 1.0 / (0.026 * 1.752);

// g(v) = v - p - K i(v) rises strictly with v and changes sign between 0 and p.
double bisectPortVoltage(double p, double K)
{
    double lo = std::min(0.0, p), hi = std::max(0.0, p);
    for (int iteration = 0; iteration < 200 && lo < hi; ++iteration)
    {
        const double mid = 0.5 * (lo + hi);
        if (mid <= lo || mid >= hi)
            break;
        if (mid - p - K * portCurrent(mid) < 0.0)
            lo = mid;
        else
            hi = mid;
    }
    return 0.5 * (lo + hi);
}

// For p <= 0 the root lies in [p, 0], where g is concave: Newton's steps from any v below the
// root climb to it without passing it, and stop where rounding leaves nothing to climb.
double climbToPortVoltage(double p, double K, double v)
{
    for (int iteration = 0; iteration < 100; ++iteration)
    {
        const double g = v - p - K * portCurrent(v);
        const double slope =
            1.0 + K * 2.0 * saturationCurrent * inverseSlopeVoltage * std::cosh(inverseSlopeVoltage * v);
        const double next = std::min(0.0, v - g / slope);
        if (!(next > v))
            break;
        v = next;
    }
    return v;
}
} // namespace

double portCurrent(double v)
{
    return -2.0 * saturationCurrent * std::sinh(inverseSlopeVoltage * v);
}

std::vector<double> solvePortCurrents(const std::vector<double>& axis, double K)
{
    const size_t n = axis.size();
    const size_t middle = n / 2;
    std::vector<double> currents(n);

    // The lower half in ascending order: each root lies above the last one, which is where the
    // climb starts; the first is bracketed between 0 and p.
    double v = 0.0;
    for (size_t k = 0; k < middle; ++k)
    {
        v = k == 0 ? bisectPortVoltage(axis[k], K) : climbToPortVoltage(axis[k], K, v);
        currents[k] = portCurrent(v);
        currents[n - 1 - k] = -currents[k];
    }
    if (n > 0)
        currents[middle] = -0.0;
    return currents;
}
} // namespace diodePair
