// The whole pedal circuit against ngspice's transient analysis of the same circuit: the amplifier
// as a voltage-controlled source with its input resistance, the clipper as two antiparallel
// diodes with the law its tables were made from.
#include "Ngspice.h"
#include "pedal/VelmoraDriveCircuit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

namespace
{
velmora::test::Trace runPedal(double driveResistance, double amplitude, double frequency, double duration)
{
    const double celsius = velmora::test::celsiusForThermalVoltage(0.026);
    std::ostringstream deck;
    deck.precision(12);
    deck << ".options temp=" << celsius << " tnom=" << celsius << " reltol=1e-6 abstol=1e-15 vntol=1e-9\n"
         << "VIN 1 0 SIN(0 " << amplitude << " " << frequency << ")\n"
         << "C1 1 2 1e-8\n"
         << "R1 2 3 10000\n"
         << "RAMP 3 5 1e7\n"
         << "EAMP 4 0 5 3 100000\n" // v4 = 1e5 (v5 - v3)
         << "RFB 4 5 1e6\n"
         << "C4 4 5 1.2e-10\n"
         << "C6 5 6 5e-8\n"
         << "R7 6 7 4700\n"
         << "R8 7 0 " << driveResistance << "\n"
         << "C3 4 8 4.7e-6\n"
         << "R5 8 9 10000\n"
         << "C3B 9 0 1e-9\n"
         << "D1 9 0 dmod\n"
         << "D2 0 9 dmod\n"
         << "R5A 9 10 1\n"
         << "R5B 10 0 100000\n"
         << "VSUP 11 0 9\n"
         << "R10 11 12 100\n"
         << "R9 12 13 22000\n"
         << "R6 13 0 22000\n"
         << "R2 13 3 470000\n"
         << "C5 13 0 1e-5\n"
         << ".model dmod D(IS=2.52e-9 N=1.752)";
    return velmora::test::runNgspiceTransient("pedal", deck.str(), "10", duration, 0.5e-6);
}
} // namespace

TEST(PedalNgspiceReference, SimulatedPedalFollowsTheCircuit)
{
    struct Case
    {
        double rate;
        float drive;
        double amplitude, frequency, tolerance;
    };
    const Case cases[] = {
        {192000.0, 0.0f, 0.05, 1000.0, 0.01}, // clean
        {192000.0, 0.5f, 0.2, 500.0, 0.01},   // clipping
        {192000.0, 1.0f, 0.5, 1000.0, 0.01},  // hard clipping
        {88200.0, 1.0f, 0.1, 300.0, 0.01},    // the 88.2 kHz table
        {192000.0, 1.0f, 6.0, 1000.0, 0.01},  // pre-voltages beyond the tables' grid
        // Beyond the tables' span (x2, x4 and x8 at 192 kHz): the law solved for the rate's K.
        {384000.0, 0.0f, 0.5, 220.0, 3e-3},
        {768000.0, 1.0f, 0.5, 220.0, 3e-3},
        {1536000.0, 0.5f, 0.5, 220.0, 3e-3},
    };

    for (const auto& c : cases)
    {
        VelmoraDriveCircuit circuit;
        circuit.prepare(c.rate);
        circuit.setDrive(c.drive);
        circuit.resetState();
        const double R8 = circuit.getModel().netlist[0].value;

        const double duration = 0.02;
        const auto reference = runPedal(R8, c.amplitude, c.frequency, duration);
        ASSERT_GT(reference.time.size(), 1000u) << "no ngspice output (setup.sh installs ngspice)";

        const int samples = int(duration * c.rate);
        std::vector<double> ours(static_cast<size_t>(samples)), theirs(static_cast<size_t>(samples));
        for (int n = 0; n < samples; ++n)
        {
            const double t = n / c.rate;
            float in = float(c.amplitude * std::sin(2.0 * M_PI * c.frequency * t));
            circuit.process(&in, 1);
            ours[size_t(n)] = in;
            theirs[size_t(n)] = reference.at(t);
        }

        // Compare the second half, once the input capacitor's start-up has settled.
        const auto start = size_t(samples / 2);
        double error = 0.0, signal = 0.0;
        for (size_t n = start; n < size_t(samples); ++n)
        {
            error += (ours[n] - theirs[n]) * (ours[n] - theirs[n]);
            signal += theirs[n] * theirs[n];
        }
        const double relative = std::sqrt(error / signal);
        std::printf("%.0f Hz, drive %.1f, %.2f V at %.0f Hz: rms %.3f V, rms error %.2e of rms\n", c.rate,
                    c.drive, c.amplitude, c.frequency, std::sqrt(signal / double(size_t(samples) - start)),
                    relative);
        EXPECT_LT(relative, c.tolerance) << c.rate << " Hz, drive " << c.drive;
    }
}
