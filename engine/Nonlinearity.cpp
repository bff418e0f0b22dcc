#include "engine/Nonlinearity.h"

#include <cmath>
#include <cstdio>

namespace
{
void reportMissingLaw()
{
    std::puts("Implement your own :(");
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
