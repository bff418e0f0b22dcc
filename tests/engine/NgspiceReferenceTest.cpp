// The engine against an independent circuit simulator: ngspice's transient analysis of a diode
// clipper with the double-diode law's constants.
#include "EngineTestNetlists.h"
#include "Ngspice.h"
#include "engine/Model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <sstream>

namespace
{
velmora::test::Trace runClipper(double amplitude, double frequency, double resistance, double capacitance,
                                double duration)
{
    // ngspice's thermal voltage is kT/q: run at the temperature where it is the law's 0.026 V.
    const double celsius = velmora::test::celsiusForThermalVoltage(0.026);
    std::ostringstream deck;
    deck.precision(12);
    deck << ".options temp=" << celsius << " tnom=" << celsius << " reltol=1e-6 abstol=1e-15 vntol=1e-9\n"
         << "V1 in 0 SIN(0 " << amplitude << " " << frequency << ")\n"
         << "R1 in out " << resistance << "\n"
         << "C1 out 0 " << capacitance << "\n"
         << "D1 out 0 dmod\n"
         << "D2 0 out dmod\n"
         << ".model dmod D(IS=2.52e-9 N=1.752)";
    return velmora::test::runNgspiceTransient("clipper", deck.str(), "out", duration, 0.1e-6);
}
} // namespace

TEST(NgspiceReference, DiodeClipperFollowsTheTransient)
{
    const double rate = 192000.0, R = 2200.0, Cap = 10e-9, duration = 4e-3;

    struct Case
    {
        double amplitude, frequency;
    };
    for (const Case c : {Case{0.3, 1000.0}, Case{2.0, 1000.0}, Case{5.0, 3000.0}})
    {
        const auto reference = runClipper(c.amplitude, c.frequency, R, Cap, duration);
        ASSERT_GT(reference.time.size(), 1000u) << "no ngspice output (setup.sh installs ngspice)";

        auto model = std::make_unique<Model>(velmora::test::diodeClipper(R, Cap), rate, 2, 0, true);
        // The default stop test (a Newton step under 0.1 V) suits tube voltages; in hard diode
        // conduction Newton's steps shrink to about n Vt = 45 mV long before the root, so a diode
        // circuit asks for a tighter tolerance.
        model->tolerance = 1e-4f;

        double worst = 0.0, peak = 0.0, errorSquares = 0.0, squares = 0.0;
        const int samples = int(duration * rate);
        for (int n = 0; n < samples; ++n)
        {
            const double t = n / rate;
            const double in = c.amplitude * std::sin(2.0 * M_PI * c.frequency * t);
            const double ours = model->processSample(static_cast<float>(in));
            const double theirs = reference.at(t);
            worst = std::max(worst, std::abs(ours - theirs));
            errorSquares += (ours - theirs) * (ours - theirs);
            squares += theirs * theirs;
            peak = std::max(peak, std::abs(theirs));
        }

        // The trapezoidal discretisation at 192 kHz in single precision against the continuous-time
        // solution: the error energy stays below -40 dB of the signal and no sample is off by more
        // than 4 % of the peak (the largest errors sit on the steep edges of hard clipping).
        const double relativeRms = std::sqrt(errorSquares / squares);
        EXPECT_LT(relativeRms, 0.01) << "amplitude " << c.amplitude << " V, " << c.frequency << " Hz";
        EXPECT_LT(worst, 0.04 * peak) << "amplitude " << c.amplitude << " V, " << c.frequency << " Hz: worst "
                                      << worst << " V, peak " << peak << " V";
        std::printf("%.1f V %.0f Hz: rms error %.2e of rms, worst %.2e V of peak %.3f V\n", c.amplitude,
                    c.frequency, relativeRms, worst, peak);
        EXPECT_GT(peak, std::min(c.amplitude, 0.4) * 0.8);
    }
}
