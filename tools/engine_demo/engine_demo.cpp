// Steps a diode clipper (series resistor, capacitor and antiparallel diodes to ground) with a
// sine at three levels and prints how hard it clips.
#include "engine/Model.h"

#include <cmath>
#include <cstdio>
#include <memory>

int main()
{
    // The braces hold the two nodes of each part: 0 is ground, 1 the driven input, 2 the junction
    // where the output is taken. R1 and C1 alone roll off from about 7.2 kHz, so a 1 kHz sine
    // mostly shows the diodes' clipping.
    const std::vector<CircuitComponent> clipper = {
        {ComponentTypes::Input, 0.0, {1, 0}, "IN"},       {ComponentTypes::Resistor, 2200.0, {1, 2}, "R1"},
        {ComponentTypes::Capacitor, 10e-9, {2, 0}, "C1"}, {ComponentTypes::Nonlinear1, 0.0, {2, 0}, "D1/D2"},
        {ComponentTypes::Output, 0.0, {2, 0}, "OUT"},
    };

    const double rate = 192000.0;
    std::printf("diode clipper at %.0f Hz, 1 kHz sine\n", rate);
    std::printf("%10s %12s %12s\n", "input (V)", "peak out (V)", "rms out (V)");

    for (double amplitude : {0.1, 1.0, 4.0})
    {
        // A fresh model for each level keeps charge left by the previous run out of the figures.
        auto model = std::make_unique<Model>(clipper, rate, 2, 0, true);
        double peak = 0.0, sumSquares = 0.0;
        // A tenth of a second, 19200 samples, is exactly 100 cycles of 192 samples, so the RMS
        // covers whole periods.
        const int samples = static_cast<int>(rate / 10);

        for (int n = 0; n < samples; ++n)
        {
            const double in = amplitude * std::sin(2.0 * M_PI * 1000.0 * n / rate);
            const double out = model->processSample(static_cast<float>(in));
            peak = std::max(peak, std::abs(out));
            sumSquares += out * out;
        }

        std::printf("%10.2f %12.4f %12.4f\n", amplitude, peak, std::sqrt(sumSquares / samples));
    }
    return 0;
}
