#pragma once

#include "engine/CircuitMatrix.h"

#include <Eigen/Core>

// Selects a Model's element law; values other than 2 to 8 give DefaultNonlinearity.
using NonlinearityKind = int;

// An element law: port currents i and their Jacobian J(r, c) = d i[r] / d v[c] from the port
// voltages v. A port voltage is first node minus second node; a port current is the negative of
// the current the element conducts from the first node to the second.
class Nonlinearity
{
public:
    // Four ports on fixed-size values; the base prints a diagnostic and writes nothing.
    virtual void evaluateFixed4(const Eigen::Vector4f& v, Eigen::Vector4f& i, Eigen::Matrix4f& J);
    // Any port count; the caller sizes i. The base prints a diagnostic and writes nothing.
    virtual void evaluate(const CircuitVector& v, CircuitVector& i, CircuitMatrix& J);
    virtual ~Nonlinearity() = default;

    // The number of ports the law reads and writes; a Model refuses a netlist with another count.
    virtual int portCount() const = 0;
    static constexpr int anyPortCount = -1; // a law that answers at whatever size it is given

    // Moves the end of a Newton step, to, proposed from the voltages from, back to where the law's
    // linearisation at from still holds, as circuit simulators limit junction voltages. A law
    // whose linearisation holds everywhere keeps the base, which leaves the step alone.
    virtual void limitStep(const CircuitVector& from, CircuitVector& to) const;
};

// Answers zero: fills i and J at their present sizes.
class DefaultNonlinearity : public Nonlinearity
{
public:
    void evaluate(const CircuitVector& v, CircuitVector& i, CircuitMatrix& J) override;
    int portCount() const override { return anyPortCount; }
};

// A symmetric antiparallel diode pair on port 0.
class DoubleDiodeNonlinearity : public Nonlinearity
{
public:
    void evaluate(const CircuitVector& v, CircuitVector& i, CircuitMatrix& J) override;
    int portCount() const override { return 1; }
    void limitStep(const CircuitVector& from, CircuitVector& to) const override;

    float saturationCurrent = 2.52e-9f;
    float emissionCoefficient = 1.752f;
    float thermalVoltage = 0.026f;
};

// An asymmetric clipper on port 0: two diodes in series one way, one diode the other way.
class TripleDiodeNonlinearity : public Nonlinearity
{
public:
    void evaluate(const CircuitVector& v, CircuitVector& i, CircuitMatrix& J) override;
    int portCount() const override { return 1; }
    void limitStep(const CircuitVector& from, CircuitVector& to) const override;
};
