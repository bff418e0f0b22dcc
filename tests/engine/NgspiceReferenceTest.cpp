// The engine against an independent circuit simulator: ngspice's transient analysis of a diode
// clipper with the double-diode law's constants, and of triode stages with the triode law as
// behavioural sources.
#include "EngineTestNetlists.h"
#include "Ngspice.h"
#include "engine/Model.h"
#include "engine/TubeNonlinearity.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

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

namespace
{
// The triode law in ngspice's expressions, for a tube with its grid, cathode and plate at nodes
// g, k and p: the grid current's soft knee and the plate current, each a behavioural source.
std::string triodeSources(const std::string& name, int g, int k, int p)
{
    const std::string vgk = "V(" + std::to_string(g) + "," + std::to_string(k) + ")";
    const std::string vpk = "V(" + std::to_string(p) + "," + std::to_string(k) + ")";
    std::ostringstream out;
    out << "BG" << name << " " << g << " " << k << " I = " << vgk << " < -0.15 ? 0 : (" << vgk
        << " <= 0.85 ? (" << vgk << "+0.15)*(" << vgk << "+0.15)/2600 : (" << vgk << "-0.35)/1300)\n"
        << "BP" << name << " " << p << " " << k << " I = " << vpk << " > 0 ? 2*pow(" << vpk
        << "/600*ln(1+exp(600*(0.01+" << vgk << "/sqrt(300+" << vpk << "*" << vpk << "))))"
        << ", 1.4)/1060 : 0\n";
    return out.str();
}

// The same netlist as an ngspice deck: the first input a sine, the others DC, the triodes of
// two- and four-port records as behavioural sources.
std::string triodeDeck(const std::vector<CircuitComponent>& netlist, double amplitude, double frequency)
{
    std::ostringstream deck;
    deck.precision(12);
    deck << ".options reltol=1e-6 abstol=1e-10 vntol=1e-7\n";
    int inputs = 0, element = 0;
    for (const auto& r : netlist)
    {
        const auto& n = r.nodes;
        const std::string id = std::to_string(element++);
        switch (r.type)
        {
            case ComponentTypes::Resistor:
                deck << "R" << id << " " << n[0] << " " << n[1] << " " << r.value << "\n";
                break;
            case ComponentTypes::Capacitor:
                deck << "C" << id << " " << n[0] << " " << n[1] << " " << r.value << "\n";
                break;
            case ComponentTypes::Input:
                deck << "V" << id << " " << n[0] << " " << n[1] << " ";
                if (inputs++ == 0)
                    deck << "SIN(0 " << amplitude << " " << frequency << ")\n";
                else
                    deck << r.value << "\n";
                break;
            case ComponentTypes::Nonlinear2:
                deck << triodeSources(id, n[0], n[1], n[2]);
                break;
            case ComponentTypes::Nonlinear4:
                deck << triodeSources(id + "a", n[0], n[1], n[2])
                     << triodeSources(id + "b", n[4], n[5], n[6]);
                break;
            default:
                break;
        }
    }
    return deck.str();
}

// The double triode with its analytic law on the four-port path too, in place of the tables.
class AnalyticDoubleTriode : public DoubleTriodeNonlinearity
{
public:
    void evaluateFixed4(const Eigen::Vector4f& v, Eigen::Vector4f& i, Eigen::Matrix4f& J) override
    {
        CircuitVector currents = CircuitVector::Zero(4);
        CircuitMatrix jacobian;
        evaluate(v, currents, jacobian);
        i = currents;
        J = jacobian;
    }
};

struct TriodeCase
{
    const char* name;
    int kind;
    bool analyticFourPorts;
    std::vector<CircuitComponent> netlist;
    double amplitude;
};

// A stage hot enough (400 V, 10 kOhm, about 5 mA) that the double triode's tables, on a grid of
// 0.25 V, interpolate its plate current within about 5e-4 of the law over a drive of volts. At
// small currents and small drives their error reaches per cents, and below 50 V on a plate,
// where they end, their answer is the 50 V current.
velmora::test::TriodeStage hotStage()
{
    velmora::test::TriodeStage stage;
    stage.supply = 400.0;
    stage.plateLoad = 10e3;
    stage.cathodeResistor = 220.0;
    return stage;
}
} // namespace

// Triode stages at a drive that leaves the tubes nearly linear and at one that takes them into
// cut-off and grid current, with both Newton variants: a common-cathode stage through the general
// path; two stages in cascade, whose ports the circuit couples, through the four-port path with
// the analytic law; and two hot stages through the four-port path with the double triode's
// tables.
TEST(NgspiceReference, TriodeStagesFollowTheTransient)
{
    const double rate = 96000.0, frequency = 1000.0, duration = 10e-3;
    const TriodeCase cases[] = {
        {"one triode, general path", 4, false, velmora::test::commonCathodeStages(1), 0.5},
        {"one triode, general path", 4, false, velmora::test::commonCathodeStages(1), 5.0},
        {"cascade, four-port path", 5, true, velmora::test::triodeCascade(), 0.1},
        {"cascade, four-port path", 5, true, velmora::test::triodeCascade(), 2.0},
        {"two hot stages, four-port tables", 5, false, velmora::test::commonCathodeStages(2, hotStage()),
         3.0},
        {"two hot stages, four-port tables", 5, false, velmora::test::commonCathodeStages(2, hotStage()),
         10.0},
    };

    for (const auto& c : cases)
    {
        int output = 0;
        for (const auto& r : c.netlist)
            if (r.type == ComponentTypes::Output)
            {
                output = r.nodes[0];
                break;
            }
        const auto reference =
            velmora::test::runNgspiceTransient("triode", triodeDeck(c.netlist, c.amplitude, frequency),
                                               std::to_string(output), duration, 0.5e-6);
        ASSERT_GT(reference.time.size(), 1000u) << "no ngspice output (setup.sh installs ngspice)";

        for (int variant : {0, 1})
        {
            SCOPED_TRACE(testing::Message() << c.name << ", " << c.amplitude << " V, variant " << variant);
            auto model = std::make_unique<Model>(c.netlist, rate, c.kind, variant, true);
            if (c.analyticFourPorts)
            {
                model->nonlinearity = std::make_unique<AnalyticDoubleTriode>();
                model->initialiseState();
            }
            double errorSquares = 0.0, squares = 0.0, peak = 0.0;
            for (int n = 0; n < int(duration * rate); ++n)
            {
                const double t = n / rate;
                const double ours = model->processSample(
                    static_cast<float>(c.amplitude * std::sin(2.0 * M_PI * frequency * t)));
                const double theirs = reference.at(t);
                errorSquares += (ours - theirs) * (ours - theirs);
                squares += theirs * theirs;
                peak = std::max(peak, std::abs(theirs));
            }
            const double relativeRms = std::sqrt(errorSquares / squares);
            EXPECT_LT(relativeRms, 1e-3);
            std::printf("%s, %.1f V, variant %d: rms error %.2e of rms, peak %.1f V\n", c.name, c.amplitude,
                        variant, relativeRms, peak);
        }
    }
}
