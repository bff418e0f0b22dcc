// The one-port stepper against the model's own processSample path answering the same law.
#include "AllocationCounter.h"
#include "EngineTestNetlists.h"
#include "engine/Model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using velmora::test::diodeClipper;
using velmora::test::pedalNetlist;
using velmora::test::ScopedAllocationCounter;

namespace
{
// The antiparallel diode pair's current as a function of the port pre-voltage: v = p + K i(v)
// solved in double at every grid value, the values joined by straight lines in q = scale p.
class DiodePairLines
{
public:
    DiodePairLines(double K, double halfRange, int cells)
        : lines(2 * static_cast<size_t>(cells))
    {
        if (!(K > 0.0))
            throw std::logic_error("the bisection needs a positive port resistance K");
        law.lines = lines.data();
        law.count = cells;
        law.scale = static_cast<float>(cells / (2.0 * halfRange));
        law.origin = static_cast<float>(cells / 2);

        // Cell j spans the integers q = j - origin to j + 1 - origin: neighbouring lines meet at
        // the grid values up to the rounding of their coefficients.
        const double scale = law.scale;
        for (int j = 0; j < cells; ++j)
        {
            const double q0 = j - cells / 2, q1 = q0 + 1.0;
            const double i0 = portCurrent(q0 / scale, K), i1 = portCurrent(q1 / scale, K);
            const double slope = i1 - i0;
            lines[2 * j] = static_cast<float>(i0 - slope * q0);
            lines[2 * j + 1] = static_cast<float>(slope);
        }
    }

    // Bisection between 0 and p, where v - p - K i(v) changes sign for K > 0.
    static double portCurrent(double p, double K)
    {
        const auto current = [](double v) { return -2.0 * 2.52e-9 * std::sinh(v / (0.026 * 1.752)); };
        double low = std::min(0.0, p), high = std::max(0.0, p);
        for (int n = 0; n < 200; ++n)
        {
            const double mid = 0.5 * (low + high);
            (mid - p - K * current(mid) < 0.0 ? low : high) = mid;
        }
        return current(0.5 * (low + high));
    }

    // law points into lines.
    DiodePairLines(const DiodePairLines&) = delete;
    DiodePairLines& operator=(const DiodePairLines&) = delete;

    std::vector<float> lines;
    PiecewiseLinearLaw law;
};

// processSample's side of the comparison: the same lines, read at the model's own pre-voltage.
class LawSolver : public CustomSolver
{
public:
    void solve(const CircuitVector& p, const CircuitMatrix&, const CircuitVector&, CircuitVector& i) override
    {
        i[0] = law->current(law->scale * p[0]);
    }

    const PiecewiseLinearLaw* law = nullptr;
};

struct Circuit
{
    const char* name;
    std::vector<CircuitComponent> (*netlist)();
    double amplitude; // of the test signal, enough to drive the port well into conduction
    int resistor;     // the record a change of resistance edits, and its new value
    double newValue;
    float tolerance; // of the float paths' disagreement, relative to the output's peak
};

// The clipper with a second RC branch: three states leave three of the stepper's six state
// columns empty.
std::vector<CircuitComponent> threeStateClipper()
{
    auto netlist = diodeClipper();
    netlist.push_back({ComponentTypes::Resistor, 1000.0, {1, 3}, "R2"});
    netlist.push_back({ComponentTypes::Capacitor, 47e-9, {3, 0}, "C2"});
    netlist.push_back({ComponentTypes::Capacitor, 22e-9, {3, 2}, "C3"});
    return netlist;
}

const Circuit clipper = {"clipper", [] { return diodeClipper(); }, 3.0, 1, 4700.0, 1e-5f};
const Circuit threeStates = {"three-state clipper", threeStateClipper, 3.0, 1, 1000.0, 1e-5f};
const Circuit pedal = {"pedal", [] { return pedalNetlist(); }, 0.3, 0, 250000.0, 5e-5f};

// A model at its law's operating point, with processSample answering the given lines.
struct Rig
{
    Rig(const Circuit& circuit, double rate, const PiecewiseLinearLaw& law)
        : model(std::make_unique<Model>(circuit.netlist(), rate, 2, 0, true))
    {
        solver.law = &law;
        model->customSolver = &solver;
        model->initialiseState();
    }

    std::unique_ptr<Model> model;
    LawSolver solver;
};

// A law for the circuit's port, from its K at the given rate.
DiodePairLines linesFor(const Circuit& circuit, double rate, int cells = 480)
{
    Model probe(circuit.netlist(), rate, 2, 0, false);
    return DiodePairLines(probe.K(0, 0), 12.0, cells);
}

// Two partials under a rising envelope, so that no two periods repeat.
float signal(int n, double rate, double amplitude)
{
    const double t = n / rate;
    const double envelope = std::min(1.0, 0.2 + 40.0 * t);
    return static_cast<float>(
        amplitude * envelope *
        (0.8 * std::sin(2.0 * M_PI * 220.0 * t) + 0.35 * std::sin(2.0 * M_PI * 1730.0 * t)));
}

float peakOf(const std::vector<float>& v)
{
    float peak = 0.0f;
    for (float s : v)
        peak = std::max(peak, std::abs(s));
    return peak;
}

float largestDifference(const std::vector<float>& a, const std::vector<float>& b)
{
    float largest = 0.0f;
    for (size_t n = 0; n < a.size(); ++n)
        largest = std::max(largest, std::abs(a[n] - b[n]));
    return largest;
}

// Steps samples [first, first + count) through the stepper in one session.
void stepSession(Model& model, const PiecewiseLinearLaw& law, const std::vector<float>& input, size_t first,
                 size_t count, std::vector<float>& output)
{
    auto stepper = model.beginOnePortSteps(law);
    for (size_t n = first; n < first + count; ++n)
        output[n] = stepper.step(input[n]);
    model.finishOnePortSteps(stepper);
}

std::vector<float> makeInput(size_t length, double rate, double amplitude)
{
    std::vector<float> input(length);
    for (size_t n = 0; n < length; ++n)
        input[n] = signal(static_cast<int>(n), rate, amplitude);
    return input;
}

// The law read in double, cell by cell as the stepper reads it.
double currentAt(const PiecewiseLinearLaw& law, double q)
{
    const double position = std::max(0.0, std::min(q + law.origin, static_cast<double>(law.count - 1)));
    const int j = static_cast<int>(position);
    return static_cast<double>(law.lines[2 * j]) + static_cast<double>(law.lines[2 * j + 1]) * q;
}

// The model's equations stepped in double from its unrounded matrices, from the DC point of the
// current the model settled on: a reference that shares only the derivation with the float paths.
std::vector<float> exactSteps(const Model& model, const PiecewiseLinearLaw& law,
                              const std::vector<float>& input)
{
    using Matrix = Eigen::MatrixXd;
    using Vector = Eigen::VectorXd;
    const Matrix A = model.exact.A, B = model.exact.B, C = model.exact.C, D = model.exact.D,
                 E = model.exact.E, F = model.exact.F, G = model.exact.G, H = model.exact.H;
    Vector u = model.u.cast<double>();
    const Vector restCurrent = Vector::Constant(1, model.i[0]);
    Vector x = (Matrix::Identity(A.rows(), A.cols()) - A).partialPivLu().solve(B * u + C * restCurrent);

    std::vector<float> output(input.size());
    for (size_t n = 0; n < input.size(); ++n)
    {
        u[0] = input[n];
        const Vector i = Vector::Constant(1, currentAt(law, law.scale * (G * x + H * u)(0)));
        output[n] = static_cast<float>((D * x + E * u + F * i)(0));
        x = A * x + B * u + C * i;
    }
    return output;
}
} // namespace

TEST(OnePortStepper, FollowsProcessSampleOnTheSameLaw)
{
    struct Case
    {
        const Circuit* circuit;
        double rate;
    };
    const Case cases[] = {
        {&clipper, 44100.0}, {&clipper, 96000.0}, {&threeStates, 48000.0},
        {&pedal, 88200.0},   {&pedal, 192000.0},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.circuit->name) + " at " + std::to_string(c.rate));
        const auto lines = linesFor(*c.circuit, c.rate);
        Rig stepped(*c.circuit, c.rate, lines.law), reference(*c.circuit, c.rate, lines.law);
        ASSERT_TRUE(stepped.model->canStepOnePort());

        const auto input = makeInput(4096, c.rate, c.circuit->amplitude);
        const auto exact = exactSteps(*reference.model, lines.law, input);
        std::vector<float> expected(input.size()), actual(input.size());
        float peakPre = 0.0f;
        CircuitVector statePeaks = CircuitVector::Zero(reference.model->x.size());
        for (size_t n = 0; n < input.size(); ++n)
        {
            expected[n] = reference.model->processSample(input[n]);
            peakPre = std::max(peakPre, std::abs(reference.model->p[0]));
            statePeaks = statePeaks.cwiseMax(reference.model->x.cwiseAbs());
        }
        stepSession(*stepped.model, lines.law, input, 0, input.size(), actual);

        // Into conduction, where the law bends, and within the grid.
        EXPECT_GT(peakPre, 0.8f);
        EXPECT_LT(peakPre, 12.0f);

        const float peak = peakOf(exact);
        EXPECT_LE(largestDifference(expected, actual), c.circuit->tolerance * peak);
        EXPECT_LE(largestDifference(exact, actual), c.circuit->tolerance * peak);

        // The model holds the last step's state, output and input.
        const Model& m = *stepped.model;
        const Model& r = *reference.model;
        EXPECT_EQ(m.y[0], actual.back());
        EXPECT_EQ(m.u[0], input.back());
        for (Eigen::Index k = 0; k < r.x.size(); ++k)
            EXPECT_NEAR(m.x[k], r.x[k], c.circuit->tolerance * statePeaks[k]) << "state " << k;
        EXPECT_NEAR(m.i[0], r.i[0], c.circuit->tolerance * std::abs(r.i[0]) + 1e-9f);
        EXPECT_NEAR(m.p[0], r.p[0], c.circuit->tolerance * peakPre);
    }
}

TEST(OnePortStepper, SessionsCutAnywhereGiveTheSameSteps)
{
    // Session lengths, repeated until the input ends; empty sessions begin and finish at once.
    struct Cut
    {
        const char* name;
        std::vector<size_t> lengths;
    };
    const Cut cuts[] = {{"1", {1}}, {"7", {7}}, {"64", {64}}, {"0, 5, 0, 1, 13", {0, 5, 0, 1, 13}}};

    for (const Circuit* circuit : {&clipper, &pedal})
    {
        const double rate = 96000.0;
        const auto lines = linesFor(*circuit, rate);
        const auto input = makeInput(3000, rate, circuit->amplitude);

        Rig whole(*circuit, rate, lines.law);
        std::vector<float> expected(input.size());
        stepSession(*whole.model, lines.law, input, 0, input.size(), expected);

        for (const auto& cut : cuts)
        {
            SCOPED_TRACE(std::string(circuit->name) + ", sessions of " + cut.name);
            const auto& lengths = cut.lengths;
            Rig sessions(*circuit, rate, lines.law);
            std::vector<float> actual(input.size());
            for (size_t first = 0, k = 0; first < input.size(); ++k)
            {
                const size_t count = std::min(lengths[k % lengths.size()], input.size() - first);
                stepSession(*sessions.model, lines.law, input, first, count, actual);
                first += count;
            }

            const auto differs = std::mismatch(expected.begin(), expected.end(), actual.begin()).first;
            const auto at = static_cast<size_t>(differs - expected.begin());
            EXPECT_EQ(at, expected.size()) << "first differs at sample " << at;
            for (Eigen::Index k = 0; k < whole.model->x.size(); ++k)
                EXPECT_EQ(sessions.model->x[k], whole.model->x[k]) << "state " << k;
            EXPECT_EQ(sessions.model->y[0], whole.model->y[0]);
            EXPECT_EQ(sessions.model->i[0], whole.model->i[0]);
        }
    }
}

TEST(OnePortStepper, ContinuesAcrossChangesBetweenSessions)
{
    enum class Change
    {
        Resistor,      // netlist value and rebuild: new matrices and rest point, the state kept
        Rate,          // setSampleRate: the state starts afresh at the DC point
        LawScale,      // another grid spacing: the lookahead repacked in the new scale
        ProcessSample, // steps taken outside the stepper
        Reset,         // initialiseState
    };
    struct Case
    {
        const char* name;
        Change change;
    };
    const Case cases[] = {
        {"resistor", Change::Resistor},           {"rate", Change::Rate},   {"law scale", Change::LawScale},
        {"processSample", Change::ProcessSample}, {"reset", Change::Reset},
    };

    for (const Circuit* circuit : {&clipper, &threeStates, &pedal})
        for (const auto& c : cases)
        {
            SCOPED_TRACE(std::string(circuit->name) + ", " + c.name);
            const double rate = 88200.0;
            const auto coarse = linesFor(*circuit, rate), fine = linesFor(*circuit, rate, 960);
            Rig stepped(*circuit, rate, coarse.law), reference(*circuit, rate, coarse.law);
            const auto input = makeInput(4000, rate, circuit->amplitude);
            const size_t half = 1500;

            std::vector<float> expected(input.size()), actual(input.size());
            for (size_t n = 0; n < half; ++n)
                expected[n] = reference.model->processSample(input[n]);
            stepSession(*stepped.model, coarse.law, input, 0, half, actual);

            const PiecewiseLinearLaw* law = &coarse.law;
            for (Rig* rig : {&stepped, &reference})
            {
                Model& m = *rig->model;
                switch (c.change)
                {
                    case Change::Resistor:
                        m.netlist[static_cast<size_t>(circuit->resistor)].value = circuit->newValue;
                        m.rebuild();
                        break;
                    case Change::Rate:
                        m.setSampleRate(192000.0);
                        break;
                    case Change::LawScale:
                        rig->solver.law = law = &fine.law;
                        break;
                    case Change::ProcessSample:
                        for (int n = 0; n < 64; ++n)
                            m.processSample(-input[static_cast<size_t>(n)]);
                        break;
                    case Change::Reset:
                        m.initialiseState();
                        break;
                }
            }

            for (size_t n = half; n < input.size(); ++n)
                expected[n] = reference.model->processSample(input[n]);
            stepSession(*stepped.model, *law, input, half, input.size() - half, actual);

            const float peak = peakOf(expected);
            EXPECT_LE(largestDifference(expected, actual), circuit->tolerance * peak);
            EXPECT_TRUE(std::all_of(actual.begin(), actual.end(), [](float s) { return std::isfinite(s); }));
        }
}

TEST(OnePortStepper, AllocatesNothing)
{
    for (const Circuit* circuit : {&clipper, &pedal})
    {
        SCOPED_TRACE(circuit->name);
        const double rate = 88200.0;
        const auto coarse = linesFor(*circuit, rate), fine = linesFor(*circuit, rate, 960);
        Rig rig(*circuit, rate, coarse.law);
        Model& model = *rig.model;
        const auto input = makeInput(256, rate, circuit->amplitude);

        const auto allocationsOverSession = [&](const PiecewiseLinearLaw& law)
        {
            ScopedAllocationCounter counter;
            auto stepper = model.beginOnePortSteps(law);
            float sum = 0.0f;
            for (float s : input)
                sum += stepper.step(s);
            model.finishOnePortSteps(stepper);
            EXPECT_TRUE(std::isfinite(sum));
            return counter.allocations();
        };

        // The first session packs the lookahead; later ones repack it after a rebuild or a
        // change of the law's scale.
        EXPECT_EQ(allocationsOverSession(coarse.law), 0u);
        EXPECT_EQ(allocationsOverSession(coarse.law), 0u);
        model.netlist[static_cast<size_t>(circuit->resistor)].value = circuit->newValue;
        model.rebuild();
        EXPECT_EQ(allocationsOverSession(coarse.law), 0u);
        EXPECT_EQ(allocationsOverSession(fine.law), 0u);
        model.processSample(0.0f);
        EXPECT_EQ(allocationsOverSession(fine.law), 0u);
    }
}

TEST(OnePortStepper, TakesOneInputPortAndOutputWithUpToSixStates)
{
    const auto withCapacitors = [](int count)
    {
        auto netlist = diodeClipper();
        for (int k = 0; k < count; ++k)
            netlist.push_back(
                {ComponentTypes::Capacitor, 1e-9 * (k + 1), {2, 0}, "C" + std::to_string(k + 2)});
        return netlist;
    };
    auto twoPorts = diodeClipper();
    twoPorts.push_back({ComponentTypes::Resistor, 1000.0, {2, 3}, "R2"});
    twoPorts.push_back({ComponentTypes::Nonlinear1, 0.0, {3, 0}, "D2"});
    auto noOutput = diodeClipper();
    noOutput.pop_back();
    auto twoOutputs = diodeClipper();
    twoOutputs.push_back({ComponentTypes::Output, 0.0, {1, 0}, "OUT 2"});

    struct Case
    {
        const char* name;
        std::vector<CircuitComponent> netlist;
        bool steps;
    };
    const Case cases[] = {
        {"pedal", pedalNetlist(), true},
        {"clipper", diodeClipper(), true},
        {"three states", threeStateClipper(), true},
        {"six states", withCapacitors(5), true},
        {"seven states", withCapacitors(6), false},
        {"two ports", twoPorts, false},
        {"no output", noOutput, false},
        {"two outputs", twoOutputs, false},
        {"no port", velmora::test::rcLowPass(), false},
    };

    for (const auto& c : cases)
    {
        // The zero law: the diode pair's law answers port 0 only, which would not suit two ports.
        Model model(c.netlist, 48000.0, 0, 0, false);
        EXPECT_EQ(model.canStepOnePort(), c.steps) << c.name;
    }
}
