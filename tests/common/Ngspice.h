#pragma once

#include <string>
#include <vector>

// Runs Debian's ngspice in batch mode on a deck and reads back one node voltage over time.
namespace velmora::test
{
struct Trace
{
    std::vector<double> time, value;

    // Linear interpolation between the simulator's time points.
    double at(double t) const;
};

// The deck's circuit lines (no .control block, no .end); the transient runs from 0 to duration
// with the given maximum step and records v(node). Returns an empty trace if ngspice fails.
Trace runNgspiceTransient(const std::string& name, const std::string& circuit, const std::string& node,
                          double duration, double maximumStep);

// A temperature (in degrees Celsius) at which ngspice's thermal voltage kT/q is the given one;
// use it for both TEMP and TNOM so that saturation currents are not rescaled.
double celsiusForThermalVoltage(double thermalVoltage);
} // namespace velmora::test
