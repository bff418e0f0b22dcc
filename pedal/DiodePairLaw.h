#pragma once

#include <vector>

// The pedal's clipper in double precision: an antiparallel diode pair (Is 2.52 nA, n 1.752,
// Vt 26 mV) at a port of resistance K, v = p + K i(v). The embedded solver tables are made from
// it, and the circuit runs it at the rates that lie outside the tables' span.
namespace diodePair
{
// The port current at port voltage v: the negative of the current the diodes conduct.
double portCurrent(double v);

// For each pre-voltage of an ascending axis symmetric about its middle entry (0), the port
// current that answers v = p + K i(v); exactly odd about the middle, which is -0.0.
std::vector<double> solvePortCurrents(const std::vector<double>& axis, double portResistance);
} // namespace diodePair
