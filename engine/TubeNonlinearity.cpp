#include "engine/TubeNonlinearity.h"

#include <algorithm>
#include <cmath>

namespace
{
// The logistic function, the derivative of softplus. Written with exp(-x) so that it saturates to
// 1 instead of turning into inf / inf where exp(x) overflows.
float logistic(float x)
{
    return 1.0f / (1.0f + std::exp(-x));
}

// Also sends a NaN to lo.
float clampVoltage(float x, float lo, float hi)
{
    return std::max(lo, std::min(x, hi));
}

// SPICE's limit on a MOSFET's drain voltage, for a port whose law is flat at and below zero volts
// (no current, no slope), as a plate or a screen in cut-off. A step from above 3.5 V ends no lower
// than 2 V, one from between zero and 3.5 V no lower than -0.5 V, so that Newton does not leap
// over a root near the knee into the flat region; upward steps grow at most threefold (plus
// 2 V), and from below 3.5 V to at most 4 V, so that from the flat region it climbs rather than
// leaping far up the characteristic. Below zero the law is linear and steps down are exact.
float limitCutoffStep(float proposed, float previous)
{
    if (proposed > previous)
        return std::min(proposed, previous >= 3.5f ? 3.0f * previous + 2.0f : 4.0f);
    if (previous >= 3.5f)
        return proposed < 3.5f ? std::max(proposed, 2.0f) : proposed;
    if (previous > 0.0f)
        return std::max(proposed, -0.5f);
    return proposed;
}

// Below the voltage cutOff at which a tube's softplus argument is zero its current dies away
// exponentially, over scale volts per e-fold, and far below it is flat in float: the law gives
// Newton no hint of the current that a step up into conduction turns on. As SPICE limits a
// MOSFET's gate from below its threshold, such a step ends one e-fold above cutOff.
float limitControlStep(float proposed, float previous, float cutOff, float scale)
{
    const float ceiling = cutOff + scale;
    return previous < cutOff && proposed > ceiling ? ceiling : proposed;
}

void limitTriodeSteps(const TubeCurrentProvider& provider, int tubes, const CircuitVector& from,
                      CircuitVector& to)
{
    for (int t = 0; t < tubes; ++t)
    {
        const int g = 2 * t, p = 2 * t + 1;
        const float S = std::sqrt(provider.kVB + from[p] * from[p]);
        to[g] = limitControlStep(to[g], from[g], -S / provider.mu, S / provider.kP);
        to[p] = limitCutoffStep(to[p], from[p]);
    }
}

// The tubes' ports in order, then the block-diagonal Jacobian; J is sized within its capacity.
void evaluateTriodes(const TubeCurrentProvider& provider, int tubes, const CircuitVector& v, CircuitVector& i,
                     CircuitMatrix& J)
{
    J.setZero(2 * tubes, 2 * tubes);

    for (int t = 0; t < tubes; ++t)
    {
        const int g = 2 * t, p = 2 * t + 1;
        float byVpk = 0.0f;
        gridCurrent(v[g], i[g], J(g, g), byVpk);
        provider.triodeCurrent(v[g], v[p], i[p], J(p, g), J(p, p));
    }
}

struct TriodeTables
{
    std::vector<TriodeTableEntry> grid;
    std::vector<TriodeTableEntry> plate;
};

TriodeTables buildTriodeTables()
{
    using namespace TriodeTableGrid;
    TriodeTables tables;

    tables.grid.resize(size_t(gridEntries));
    for (int k = 0; k < gridEntries; ++k)
    {
        // The grid point exactly as the interpolation places it.
        const float Vgk = float(k) * (1.0f / gridStepsPerVolt) + gridVgkMin;
        auto& entry = tables.grid[size_t(k)];
        gridCurrent(Vgk, entry[0], entry[1], entry[2]);
        entry[3] = 0.0f;
    }

    const TubeCurrentProvider triode;
    tables.plate.resize(size_t(plateRows) * size_t(plateRowLength));
    for (int r = 0; r < plateRows; ++r)
    {
        const float Vgk = float(r) * (1.0f / plateStepsPerVolt) + plateVgkMin;
        auto* row = tables.plate.data() + size_t(r) * size_t(plateRowLength);

        for (int c = 0; c < plateRowLength; ++c)
        {
            const float Vpk = float(c) * (1.0f / plateStepsPerVolt) + plateVpkMin;
            auto& entry = row[c];
            triode.triodeCurrent(Vgk, Vpk, entry[0], entry[1], entry[2]);
            entry[3] = 0.0f;
        }
    }

    return tables;
}

// Built on first use; the initialisation of a function-local static is thread-safe, and later
// calls cost one already-initialised check.
const TriodeTables& triodeTables()
{
    static const TriodeTables tables = buildTriodeTables();
    return tables;
}

inline TriodeTableEntry blend(const TriodeTableEntry& a, const TriodeTableEntry& b, float t)
{
    TriodeTableEntry result;
    for (size_t lane = 0; lane < 4; ++lane)
        result[lane] = (1.0f - t) * a[lane] + t * b[lane];
    return result;
}
} // namespace

float softplus(float x)
{
    // Past 88 exp(x) overflows single precision; log(1 + e^x) has rounded to x long before that.
    if (x > 88.0f)
        return x;
    return std::log(1.0f + std::exp(x));
}

void gridCurrent(float Vgk, float& current, float& dCurrentByVgk, float& dCurrentByVpk)
{
    dCurrentByVpk = 0.0f;

    if (Vgk > 0.85f)
    {
        current = -(Vgk - 0.35f) / 1300.0f;
        dCurrentByVgk = -1.0f / 1300.0f;
    }
    else if (Vgk >= -0.15f)
    {
        const float d = Vgk + 0.15f;
        current = -(d * d) / 2600.0f;
        dCurrentByVgk = -d / 1300.0f;
    }
    else
    {
        // Below the knee, and NaN.
        current = 0.0f;
        dCurrentByVgk = 0.0f;
    }
}

void TubeCurrentProvider::triodeCurrent(float Vgk, float Vpk, float& current, float& dCurrentByVgk,
                                        float& dCurrentByVpk) const
{
    const double S = std::sqrt(double(kVB) + double(Vpk) * double(Vpk));
    const float x = float(double(kP) * (1.0 / double(mu) + double(Vgk) / S));
    const float s = softplus(x);
    const float E1 = (Vpk / kP) * s;

    current = E1 >= 0.0f ? -(2.0f * std::pow(E1, ex) / kG1) : 0.0f;

    if (Vpk >= 0.0f)
    {
        const double sigma = logistic(x);
        const double scale = double(2.0f * ex * std::pow(E1, ex - 1.0f));
        const double byVgk = scale * double(Vpk) * sigma / (double(kG1) * S);
        const double byVpk =
            scale / double(kG1) *
            (double(s) / double(kP) - double(Vgk) * double(Vpk) * double(Vpk) * sigma / (S * S * S));
        dCurrentByVgk = float(-byVgk);
        dCurrentByVpk = float(-byVpk);
    }
    else
    {
        // Negative plate voltage, and NaN.
        dCurrentByVgk = 0.0f;
        dCurrentByVpk = 0.0f;
    }
}

PentodeCurrentProvider::PentodeCurrentProvider(float kneeVoltage, float resistance, float kneeWidth,
                                               float muValue, float kPValue, float exValue, float kG1Value,
                                               float kG2Value, float kVBValue)
    : gridKneeVoltage(kneeVoltage)
    , gridResistance(resistance)
    , gridKneeWidth(kneeWidth)
    , mu(muValue)
    , kP(kPValue)
    , ex(exValue)
    , kG1(kG1Value)
    , kG2(kG2Value)
    , kVB(kVBValue)
{
}

void PentodeCurrentProvider::pentodeCurrent(float Vg1k, float Vg2k, float Vpk, float& current, float& dByVg1k,
                                            float& dByVg2k, float& dByVpk) const
{
    const float x = float(double(kP) * (double(Vg1k) / double(Vg2k) + 1.0 / double(mu)));
    const float s = softplus(x);
    const float E1 = (Vg2k / kP) * s;

    // Also catches the NaN of a zero screen voltage.
    if (!(E1 > 0.0f))
    {
        current = dByVg1k = dByVg2k = dByVpk = 0.0f;
        return;
    }

    const float sigma = logistic(x);
    const float A = std::atan(Vpk / kVB);
    const float power = std::pow(E1, ex);
    const float slope = ex * std::pow(E1, ex - 1.0f);

    current = power / kG1 * A;
    dByVg1k = slope * A * sigma / kG1;
    dByVg2k = slope * A * (s / kP - Vg1k * sigma / Vg2k) / kG1;
    dByVpk = power * kVB / ((kVB * kVB + Vpk * Vpk) * kG1);
}

void PentodeCurrentProvider::softKneeCurrent(float v, float& current, float& slope) const
{
    const float lo = gridKneeVoltage - gridKneeWidth;
    const float hi = gridKneeVoltage + gridKneeWidth;

    if (v > hi)
    {
        current = (v - gridKneeVoltage) / gridResistance;
        slope = 1.0f / gridResistance;
    }
    else if (v >= lo)
    {
        const float d = v - lo;
        current = d * d / (4.0f * gridKneeWidth * gridResistance);
        slope = d / (2.0f * gridKneeWidth * gridResistance);
    }
    else
    {
        current = 0.0f;
        slope = 0.0f;
    }
}

void PentodeCurrentProvider::powerLawCurrent(float Vg1k, float Vg2k, float& current, float& dByVg1k,
                                             float& dByVg2k) const
{
    const float b = Vg1k + Vg2k / mu;
    current = std::exp(ex * std::log(b)) / kG2;

    // log of a negative base.
    if (std::isnan(current))
    {
        current = dByVg1k = dByVg2k = 0.0f;
        return;
    }

    const double slope = double(ex) * std::pow(double(b), double(ex) - 1.0);
    dByVg1k = float(slope / double(kG2));
    dByVg2k = float(slope / (double(kG2) * double(mu)));
}

_6L6CurrentProvider::_6L6CurrentProvider()
    : PentodeCurrentProvider(13.0f, 6000.0f, 3.0f, 8.7f, 48.0f, 1.35f, 1460.0f, 4500.0f, 12.0f)
{
}

void SingleTriodeNonlinearity::evaluate(const CircuitVector& v, CircuitVector& i, CircuitMatrix& J)
{
    evaluateTriodes(*this, 1, v, i, J);
}

void TripleTriodeNonlinearity::evaluate(const CircuitVector& v, CircuitVector& i, CircuitMatrix& J)
{
    evaluateTriodes(*this, 3, v, i, J);
}

void QuadTriodeNonlinearity::evaluate(const CircuitVector& v, CircuitVector& i, CircuitMatrix& J)
{
    evaluateTriodes(*this, 4, v, i, J);
}

void SingleTriodeNonlinearity::limitStep(const CircuitVector& from, CircuitVector& to) const
{
    limitTriodeSteps(*this, 1, from, to);
}

void DoubleTriodeNonlinearity::limitStep(const CircuitVector& from, CircuitVector& to) const
{
    limitTriodeSteps(*this, 2, from, to);
}

void TripleTriodeNonlinearity::limitStep(const CircuitVector& from, CircuitVector& to) const
{
    limitTriodeSteps(*this, 3, from, to);
}

void QuadTriodeNonlinearity::limitStep(const CircuitVector& from, CircuitVector& to) const
{
    limitTriodeSteps(*this, 4, from, to);
}

void Double6l6Nonlinearity::limitStep(const CircuitVector& from, CircuitVector& to) const
{
    for (int q = 0; q < 2; ++q)
    {
        const int g1 = 3 * q, g2 = 3 * q + 1, p = 3 * q + 2;
        if (from[g2] > 0.0f)
            to[g1] = limitControlStep(to[g1], from[g1], -from[g2] / mu, from[g2] / kP);
        to[g2] = limitCutoffStep(to[g2], from[g2]);

        // The plate current follows atan(Vpk / kVB) and is flat far from zero on either side.
        if ((to[p] < 0.0f) != (from[p] < 0.0f) && std::abs(to[p]) > kVB)
            to[p] = std::copysign(kVB, to[p]);
    }
}

const std::vector<TriodeTableEntry>& triodeTable1D()
{
    return triodeTables().grid;
}

const std::vector<TriodeTableEntry>& triodeTable2D()
{
    return triodeTables().plate;
}

TriodeTableEntry interpolateTriodeTable2D(float x, float y, float xMin, float yMin, int rowLength)
{
    const auto& table = triodeTable2D();
    const int rows = rowLength > 1 ? int(table.size() / size_t(rowLength)) : 0;
    if (rows < 2)
        return {};

    // Within the table the clamps change nothing; outside it they keep the reads in bounds.
    const float xc = clampVoltage(x, xMin, xMin + float(rows - 1) * 0.25f);
    const float yc = clampVoltage(y, yMin, yMin + float(rowLength - 1) * 0.25f);
    const int ix = std::min(int((xc - xMin) * 4.0f), rows - 2);
    const int iy = std::min(int((yc - yMin) * 4.0f), rowLength - 2);
    const float tx = (xc - (float(ix) * 0.25f + xMin)) * 4.0f;
    const float ty = (yc - (float(iy) * 0.25f + yMin)) * 4.0f;

    const auto at = [&](int r, int c) -> const TriodeTableEntry&
    { return table[size_t(r) * size_t(rowLength) + size_t(c)]; };
    const auto a0 = blend(at(ix, iy), at(ix + 1, iy), tx);
    const auto a1 = blend(at(ix, iy + 1), at(ix + 1, iy + 1), tx);
    return blend(a0, a1, ty);
}

TriodeTableEntry interpolateTriodeTable1D(float x, float xMin)
{
    const auto& table = triodeTable1D();
    const int size = int(table.size());
    if (size < 2)
        return {};

    const float xc = clampVoltage(x, xMin, xMin + float(size - 1) * 0.0125f);
    const int k = std::min(int((xc - xMin) * 80.0f), size - 2);
    const float t = (xc - (float(k) * 0.0125f + xMin)) * 80.0f;
    return blend(table[size_t(k)], table[size_t(k + 1)], t);
}

DoubleTriodeNonlinearity::DoubleTriodeNonlinearity()
    : tableRowLength(TriodeTableGrid::plateRowLength)
{
    triodeTables();
}

void DoubleTriodeNonlinearity::evaluate(const CircuitVector& v, CircuitVector& i, CircuitMatrix& J)
{
    evaluateTriodes(*this, 2, v, i, J);
}

void DoubleTriodeNonlinearity::evaluateFixed4(const Eigen::Vector4f& v, Eigen::Vector4f& i,
                                              Eigen::Matrix4f& J)
{
    using namespace TriodeTableGrid;

    scratchEntry = interpolateTriodeTable2D(clampVoltage(v[0], plateVgkMin, 199.5f),
                                            clampVoltage(v[1], plateVpkMin, 449.5f), plateVgkMin, plateVpkMin,
                                            tableRowLength);
    const TriodeTableEntry r1 = scratchEntry;
    scratchEntry = interpolateTriodeTable2D(clampVoltage(v[2], plateVgkMin, 199.5f),
                                            clampVoltage(v[3], plateVpkMin, 449.5f), plateVgkMin, plateVpkMin,
                                            tableRowLength);
    const TriodeTableEntry r2 = scratchEntry;
    scratchEntry = interpolateTriodeTable1D(clampVoltage(v[0], gridVgkMin, 299.5f), gridVgkMin);
    const TriodeTableEntry g1 = scratchEntry;
    scratchEntry = interpolateTriodeTable1D(clampVoltage(v[2], gridVgkMin, 299.5f), gridVgkMin);
    const TriodeTableEntry g2 = scratchEntry;

    i << g1[0], r1[0], g2[0], r2[0];

    // Beyond a grid the current is the edge's whatever the voltage: no slope there.
    const auto inside = [](float x, float lo, float hi) { return x >= lo && x <= hi ? 1.0f : 0.0f; };
    J.setZero();
    J(0, 0) = g1[1] * inside(v[0], gridVgkMin, 299.5f);
    J(1, 0) = r1[1] * inside(v[0], plateVgkMin, 199.5f);
    J(1, 1) = r1[2] * inside(v[1], plateVpkMin, 449.5f);
    J(2, 2) = g2[1] * inside(v[2], gridVgkMin, 299.5f);
    J(3, 2) = r2[1] * inside(v[2], plateVgkMin, 199.5f);
    J(3, 3) = r2[2] * inside(v[3], plateVpkMin, 449.5f);
}

void Double6l6Nonlinearity::evaluate(const CircuitVector& v, CircuitVector& i, CircuitMatrix& J)
{
    J.setZero(6, 6);

    for (int q = 0; q < 2; ++q)
    {
        const int g1 = 3 * q, g2 = 3 * q + 1, p = 3 * q + 2;
        float current = 0.0f, byVg1k = 0.0f, byVg2k = 0.0f, byVpk = 0.0f;

        softKneeCurrent(v[g1], current, byVg1k);
        i[g1] = -current;
        J(g1, g1) = -byVg1k;

        powerLawCurrent(v[g1], v[g2], current, byVg1k, byVg2k);
        i[g2] = -current;
        J(g2, g1) = -byVg1k;
        J(g2, g2) = -byVg2k;

        pentodeCurrent(v[g1], v[g2], v[p], current, byVg1k, byVg2k, byVpk);
        i[p] = -current;
        J(p, g1) = -byVg1k;
        J(p, g2) = -byVg2k;
        J(p, p) = -byVpk;
    }
}
