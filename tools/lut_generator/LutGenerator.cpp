#include "LutGenerator.h"

#include "engine/Model.h"
#include "pedal/VelmoraDriveNetlist.h"

#include <cmath>
#include <cstring>
#include <memory>

namespace lut
{
namespace
{
// The antiparallel diode pair in double precision: Is 2.52e-9 A, n 1.752, Vt 0.026 V. The port
// current is the negative of the current the diodes conduct.
double diodePairCurrent(double v)
{
    constexpr double saturationCurrent = 2.52e-9;
    constexpr double a = 1.0 / (0.026 * 1.752);
    return -2.0 * saturationCurrent * std::sinh(a * v);
}

// g(v) = v - p - K i(v) rises strictly with v and changes sign between 0 and p.
double solvePortVoltage(double p, double K)
{
    double lo = std::min(0.0, p), hi = std::max(0.0, p);
    for (int iteration = 0; iteration < 200 && lo < hi; ++iteration)
    {
        const double mid = 0.5 * (lo + hi);
        if (mid <= lo || mid >= hi)
            break;
        if (mid - p - K * diodePairCurrent(mid) < 0.0)
            lo = mid;
        else
            hi = mid;
    }
    return 0.5 * (lo + hi);
}

void appendWord(std::vector<std::uint8_t>& out, std::uint32_t word)
{
    for (int b = 0; b < 4; ++b)
        out.push_back(static_cast<std::uint8_t>(word >> (8 * b)));
}

void appendFloats(std::vector<std::uint8_t>& out, const std::vector<float>& values)
{
    for (float value : values)
    {
        std::uint32_t bits;
        std::memcpy(&bits, &value, sizeof bits);
        appendWord(out, bits);
    }
}
} // namespace

std::vector<float> makeAxis()
{
    std::vector<float> axis(gridSize);
    for (int k = 0; k < gridSize; ++k)
        axis[size_t(k)] = static_cast<float>(-400.0 + 0.05 * k);
    return axis;
}

double portResistance(double sampleRate)
{
    auto model = std::make_unique<Model>(velmoraDriveNetlist(), sampleRate, 3, 0, true);
    return static_cast<double>(model->K(0, 0));
}

std::vector<float> solveTable(const std::vector<float>& axis, double K)
{
    const int n = static_cast<int>(axis.size());
    const int middle = n / 2;
    std::vector<float> table(static_cast<size_t>(n));

    for (int k = 0; k < middle; ++k)
    {
        const double p = axis[size_t(k)];
        const float current = static_cast<float>(diodePairCurrent(solvePortVoltage(p, K)));
        table[size_t(k)] = current;
        table[size_t(n - 1 - k)] = -current;
    }
    table[size_t(middle)] = -0.0f;
    return table;
}

std::vector<std::uint8_t> encodeAxis(const std::vector<float>& axis)
{
    std::vector<std::uint8_t> out;
    appendWord(out, static_cast<std::uint32_t>(axis.size()));
    appendFloats(out, axis);
    return out;
}

std::vector<std::uint8_t> encodeTable(const std::vector<float>& table)
{
    std::vector<std::uint8_t> out;
    appendWord(out, static_cast<std::uint32_t>(table.size()));
    appendWord(out, 1);
    appendFloats(out, table);
    return out;
}
} // namespace lut
