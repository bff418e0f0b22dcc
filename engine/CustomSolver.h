#pragma once

#include "engine/CircuitMatrix.h"

// Replaces a Model's Newton solve of v = p + K i(v): given the port pre-voltages p, K and the
// model's state, write the port currents i. Runs on the thread that steps the model.
class CustomSolver
{
public:
    virtual ~CustomSolver() = default;
    virtual void solve(const CircuitVector& p, const CircuitMatrix& K, const CircuitVector& state,
                       CircuitVector& i) = 0;
};
