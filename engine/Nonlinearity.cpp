#include "engine/Nonlinearity.h"

#include <cmath>
#include <cstdio>

namespace
{
void reportMissingLaw()
{
    std::puts("Implement your own :(");
}

// SPICE's limit on a junction's forward voltage, for emission voltage vt (n Vt) and saturation
// current Is. A Newton step that would carry the junction far up its exponential ends instead
// where the junction carries the current its linearisation predicts there; a step down that the
// linearisation would switch the junction off with ends at the critical voltage, where the
// exponential begins to dominate, instead of crawling down the exponential by vt a step.
float limitJunction(float proposed, float previous, float vt, float saturationCurrent)
{
    const float step = proposed - previous;
    // The limits only move steps longer than vt (and NaN passes through).
    if (!(std::abs(step) > vt))
        return proposed;

    const float critical = vt * std::log(vt / (std::sqrt(2.0f) * saturationCurrent));
    if (!(proposed > critical))
        return proposed;
    if (!(previous > 0.0f))
        return vt * std::log(proposed / vt);
    if (step < 0.0f)
        return critical;
    if (step > 2.0f * vt)
        return previous + vt * std::log1p(step / vt);
    return proposed;
}
} // namespace

void Nonlinearity::evaluateFixed4(const Eigen::Vector4f&, Eigen::Vector4f&, Eigen::Matrix4f&)
{
    reportMissingLaw();
}

void Nonlinearity::evaluate(const CircuitVector&, CircuitVector&, CircuitMatrix&)
{
    reportMissingLaw();
}

void Nonlinearity::limitStep(const CircuitVector&, CircuitVector&) const
{
}

void DefaultNonlinearity::evaluate(const CircuitVector&, CircuitVector& i, CircuitMatrix& J)
{
    i.setZero();
    J.setZero();
}

void DoubleDiodeNonlinearity::evaluate(const CircuitVector& v, CircuitVector& i, CircuitMatrix& J)
{
    const float a = 1.0f / (thermalVoltage * emissionCoefficient);
    const float x = a * v[0];
    i[0] = -2.0f * saturationCurrent * std::sinh(x);
    J.resize(1, 1);
    J(0, 0) = -2.0f * saturationCurrent * std::cosh(x) * a;
}

void TripleDiodeNonlinearity::evaluate(const CircuitVector& v, CircuitVector& i, CircuitMatrix& J)
{
    const float e1 = std::exp(19.230768f * v[0]);
    const float e2 = std::exp(-38.461536f * v[0]);
    i[0] = -8e-14f * (e1 - e2);
    J.resize(1, 1);
    J(0, 0) = static_cast<float>(-1.5384615384615385e-12 * static_cast<double>(e1) -
                                 3.076923076923077e-12 * static_cast<double>(e2));
}

void DoubleDiodeNonlinearity::limitStep(const CircuitVector& from, CircuitVector& to) const
{
    // The diode that conducts at the proposed voltage.
    const float vt = thermalVoltage * emissionCoefficient;
    const float sign = to[0] < 0.0f ? -1.0f : 1.0f;
    to[0] = sign * limitJunction(sign * to[0], sign * from[0], vt, saturationCurrent);
}

void TripleDiodeNonlinearity::limitStep(const CircuitVector& from, CircuitVector& to) const
{
    // Forward the two diodes in series, 0.052 V; backward the single one, 0.026 V.
    if (to[0] < 0.0f)
        to[0] = -limitJunction(-to[0], -from[0], 0.026f, 8e-14f);
    else
        to[0] = limitJunction(to[0], from[0], 0.052f, 8e-14f);
}
