#include "EngineTestNetlists.h"
#include "engine/Model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

using velmora::test::diodeClipper;

namespace
{
// A one-port law given as a function, counting its evaluations.
class ScriptedLaw : public Nonlinearity
{
public:
    explicit ScriptedLaw(std::function<float(float)> current, std::function<float(float)> slope)
        : current(std::move(current))
        , slope(std::move(slope))
    {
    }

    void evaluate(const CircuitVector& v, CircuitVector& i, CircuitMatrix& J) override
    {
        ++evaluations;
        i[0] = current(v[0]);
        J.resize(1, 1);
        J(0, 0) = slope(v[0]);
    }
    int portCount() const override { return 1; }

    int evaluations = 0;

private:
    std::function<float(float)> current, slope;
};

// A custom solver that records what it receives and answers a fixed current.
class RecordingSolver : public CustomSolver
{
public:
    void solve(const CircuitVector& p, const CircuitMatrix& K, const CircuitVector& state,
               CircuitVector& i) override
    {
        ++calls;
        lastP = p;
        lastK = K;
        lastState = state;
        i[0] = answer;
    }

    int calls = 0;
    float answer = -1e-4f;
    CircuitVector lastP, lastState;
    CircuitMatrix lastK;
};

// Solves v = p + K i(v) for a single port with the given law through the model's own solver.
struct OnePortProblem
{
    explicit OnePortProblem(int variant = 0)
        : model(std::make_unique<Model>(diodeClipper(), 96000.0, 0, variant, false))
    {
        p = CircuitVector::Zero(1);
        K = CircuitMatrix::Constant(1, 1, 1000.0f);
        v = CircuitVector::Zero(1);
        i = CircuitVector::Zero(1);
    }

    ScriptedLaw* install(std::function<float(float)> current, std::function<float(float)> slope)
    {
        auto law = std::make_unique<ScriptedLaw>(std::move(current), std::move(slope));
        auto* raw = law.get();
        model->nonlinearity = std::move(law);
        return raw;
    }

    std::unique_ptr<Model> model;
    CircuitVector p, v, i;
    CircuitMatrix K;
};
} // namespace

TEST(NewtonSolve, GuessThatSolvesEndsAfterOneIteration)
{
    OnePortProblem problem;
    problem.K(0, 0) = 1000.0f;
    auto* law = problem.install([](float v) { return -1e-3f * v; }, [](float) { return -1e-3f; });

    // F(v) = p + K i(v) - v = -2 v: the starting guess 0 is the root.
    problem.model->solveNonlinear(problem.p, problem.K, problem.v, problem.i);
    EXPECT_EQ(law->evaluations, 2); // at the start, then the one iteration
    EXPECT_EQ(problem.v[0], 0.0f);
}

TEST(NewtonSolve, ConvergesOnTheDiodeLaw)
{
    OnePortProblem problem;
    problem.model->nonlinearity = std::make_unique<DoubleDiodeNonlinearity>();
    problem.p[0] = 0.8f;

    problem.model->solveNonlinear(problem.p, problem.K, problem.v, problem.i);

    // The answer satisfies the port equation and the law.
    CircuitVector iv = CircuitVector::Zero(1);
    CircuitMatrix J;
    DoubleDiodeNonlinearity().evaluate(problem.v, iv, J);
    EXPECT_NEAR(problem.i[0], iv[0], 1e-9);
    EXPECT_NEAR(problem.v[0], problem.p[0] + problem.K(0, 0) * problem.i[0], 1e-3);
    EXPECT_GT(problem.v[0], 0.3f);
    EXPECT_LT(problem.v[0], 0.6f);
}

namespace
{
// With K = 1 and p = 2, i(v) = v^3 - v turns the port equation into F(v) = v^3 - 2 v + 2, on
// which plain Newton from 0 cycles 0, 1, 0, 1, ... for ever.
void installCycle(OnePortProblem& problem, ScriptedLaw*& law)
{
    problem.K(0, 0) = 1.0f;
    problem.p[0] = 2.0f;
    problem.v[0] = 0.0f;
    law = problem.install([](float v) { return v * v * v - v; }, [](float v) { return 3.0f * v * v - 1.0f; });
}
} // namespace

TEST(NewtonSolve, StopsAtTheIterationCapWithTheLastIterate)
{
    OnePortProblem problem;
    ScriptedLaw* law = nullptr;
    installCycle(problem, law);

    problem.model->solveNonlinear(problem.p, problem.K, problem.v, problem.i);

    EXPECT_EQ(law->evaluations, 31); // at the start, then one per iteration
    EXPECT_EQ(problem.v[0], 0.0f);   // the 30th iterate
    EXPECT_EQ(problem.i[0], 0.0f);   // and the current at it
}

TEST(NewtonSolve, StepHalvingRetriesShorterSteps)
{
    // From 0 the full step to 1 lowers the residual (2 -> 1) and is taken; the step back to 0
    // does not (1 -> 2), nor does half of it (to 0.5: 1.125); a quarter (to 0.75: 0.92) does.
    OnePortProblem problem(1);
    ScriptedLaw* law = nullptr;
    installCycle(problem, law);
    problem.model->maxIterations = 4;

    problem.model->solveNonlinear(problem.p, problem.K, problem.v, problem.i);

    EXPECT_FLOAT_EQ(problem.v[0], 0.75f);
    EXPECT_EQ(law->evaluations, 5); // at the start, then one per step tried
}

TEST(NewtonSolve, HalvedStepBelowToleranceIsAcceptedUnchecked)
{
    OnePortProblem problem(1);
    ScriptedLaw* law = nullptr;
    installCycle(problem, law);
    problem.model->tolerance = 0.6f;

    problem.model->solveNonlinear(problem.p, problem.K, problem.v, problem.i);

    // Accept 1, reject 0, then the half step to 0.5 is shorter than 0.6 and ends the solve
    // although its residual (1.125) is worse than the one at 1.
    EXPECT_FLOAT_EQ(problem.v[0], 0.5f);
    EXPECT_EQ(law->evaluations, 4);
}

TEST(NewtonSolve, FourPortsTakeTheFixedPathWhateverTheVariant)
{
    const std::vector<CircuitComponent> netlist = {
        {ComponentTypes::Input, 0.0, {1, 0}, "IN"},
        {ComponentTypes::Resistor, 1000.0, {1, 2}, "R1"},
        {ComponentTypes::Capacitor, 1e-9, {2, 0}, "C1"},
        {ComponentTypes::Nonlinear4, 0.0, {2, 0, 2, 0, 2, 0, 2, 0}, "quad"},
        {ComponentTypes::Output, 0.0, {2, 0}, "OUT"},
    };

    testing::internal::CaptureStdout();
    Model model(netlist, 44100.0, 0, 1, false);
    CircuitVector p = CircuitVector::Constant(4, 0.25f);
    CircuitVector v = CircuitVector::Zero(4);
    CircuitVector i = CircuitVector::Zero(4);
    model.solveNonlinear(p, model.K, v, i);
    const std::string out = testing::internal::GetCapturedStdout();

    // The default law has no four-port evaluation: it reports, the currents stay zero and the
    // solve lands on v = p.
    EXPECT_NE(out.find("Implement your own :("), std::string::npos);
    EXPECT_TRUE(v.isApprox(p));
    EXPECT_EQ(i.norm(), 0.0f);
}

TEST(CustomSolverPath, ReplacesTheLawAndLeavesVoltagesAlone)
{
    auto model = std::make_unique<Model>(diodeClipper(), 96000.0, 2, 0, true);
    auto law = std::make_unique<ScriptedLaw>([](float) { return 0.0f; }, [](float) { return 0.0f; });
    auto* lawPtr = law.get();
    model->nonlinearity = std::move(law);

    RecordingSolver solver;
    model->customSolver = &solver;
    const CircuitVector before = model->v;

    const float out = model->processSample(0.5f);
    EXPECT_EQ(solver.calls, 1);
    EXPECT_EQ(lawPtr->evaluations, 0);
    EXPECT_EQ(model->v, before);
    EXPECT_EQ(model->i[0], solver.answer);
    EXPECT_TRUE(std::isfinite(out));
}

TEST(CustomSolverPath, InitialStateHandsOverTheRestEquation)
{
    auto netlist = diodeClipper();
    netlist[0].value = 0.3; // a bias on the input
    auto model = std::make_unique<Model>(netlist, 96000.0, 2, 0, true);
    RecordingSolver solver;
    model->customSolver = &solver;
    model->x.setConstant(123.0f);
    const CircuitVector stateBefore = model->x;

    model->initialiseState();

    ASSERT_EQ(solver.calls, 1);
    EXPECT_EQ(solver.lastState, stateBefore);
    // At rest the capacitor carries no current: p0 is the input and K0 the port's resistance to
    // the rest of the circuit, R.
    EXPECT_NEAR(solver.lastP[0], 0.3f, 1e-5f);
    EXPECT_NEAR(solver.lastK(0, 0), 2200.0f, 0.05f);
    EXPECT_NE(solver.lastK(0, 0), model->K(0, 0));
}

TEST(CustomSolverPath, NewtonInitialStateIsRepeatable)
{
    auto netlist = diodeClipper();
    netlist[0].value = 0.4;
    auto model = std::make_unique<Model>(netlist, 96000.0, 2, 0, true);
    model->tolerance = 1e-6f;
    model->initialiseState();
    const CircuitVector first = model->x;
    model->initialiseState();
    EXPECT_EQ(model->x, first);

    // At rest the diodes' current through R drops the bias a little, and the state holds the
    // rest voltage: v = 0.4 - R i_d(v).
    CircuitVector iv = CircuitVector::Zero(1);
    CircuitMatrix J;
    DoubleDiodeNonlinearity().evaluate(model->v, iv, J);
    EXPECT_LT(model->v[0], 0.4f);
    EXPECT_GT(model->v[0], 0.3f);
    EXPECT_NEAR(model->v[0], 0.4f + 2200.0f * iv[0], 1e-4f);
    EXPECT_NEAR(model->processSample(0.4f), model->v[0], 1e-4f);
}

TEST(NewtonSolve, StaysFiniteWhereTheLawOverflows)
{
    // The pedal's clipper on the general Newton path: from the previous solution a full step can
    // land where sinh is beyond float range; such a step is limited or cut, never taken.
    for (int variant : {0, 1})
        for (double amplitude : {0.5, 5.0})
        {
            auto model = std::make_unique<Model>(velmora::test::pedalNetlist(), 88200.0, 2, variant, true);
            int firstNonFinite = -1;
            for (int n = 0; n < 8820 && firstNonFinite < 0; ++n)
            {
                const float y =
                    model->processSample(float(amplitude * std::sin(2.0 * M_PI * 1000.0 * n / 88200.0)));
                if (!std::isfinite(y) || !model->x.allFinite() || !model->v.allFinite() ||
                    !model->i.allFinite())
                    firstNonFinite = n;
            }
            EXPECT_EQ(firstNonFinite, -1) << "variant " << variant << ", " << amplitude << " V";
        }
}

namespace
{
// A law with port problems from a circuit of its own: the model's K, and the pre-voltages
// p = G x + H u at the rest state with the audio input set to each of the offsets.
struct LawCase
{
    const char* name;
    int kind;
    std::vector<CircuitComponent> (*netlist)();
    std::vector<float> inputs;
};

void PrintTo(const LawCase& c, std::ostream* os)
{
    *os << c.name;
}

const LawCase lawCases[] = {
    {"DoubleDiode",
     2,
     [] { return velmora::test::pedalNetlist(); },
     {-5.0f, -0.5f, -0.02f, 0.0f, 0.02f, 0.5f, 5.0f}},
    {"TripleDiode",
     3,
     [] { return velmora::test::pedalNetlist(); },
     {-5.0f, -0.5f, -0.02f, 0.0f, 0.02f, 0.5f, 5.0f}},
    {"DoubleDiodeClipper", 2, [] { return diodeClipper(); }, {-20.0f, -2.0f, -0.3f, 0.0f, 0.3f, 2.0f, 20.0f}},
    {"SingleTriode",
     4,
     [] { return velmora::test::commonCathodeStages(1); },
     {-20.0f, -3.0f, -0.3f, 0.0f, 0.3f, 3.0f, 20.0f}},
    {"DoubleTriodeFourPorts",
     5,
     [] { return velmora::test::commonCathodeStages(2); },
     {-20.0f, -3.0f, -0.3f, 0.0f, 0.3f, 1.0f}},
    {"TripleTriode",
     6,
     [] { return velmora::test::commonCathodeStages(3); },
     {-20.0f, -3.0f, 0.0f, 3.0f, 20.0f}},
    {"QuadTriode",
     7,
     [] { return velmora::test::commonCathodeStages(4); },
     {-20.0f, -3.0f, 0.0f, 3.0f, 20.0f}},
    {"Double6l6",
     8,
     [] { return velmora::test::pentodeStages(); },
     {-60.0f, -10.0f, -1.0f, 0.0f, 1.0f, 10.0f, 60.0f}},
};

class EveryLaw : public ::testing::TestWithParam<LawCase>
{
};

// The root of v = p + K i(v) for a one-port diode law computed in double, by bisection between 0
// and p, where the decreasing p + K i(v) - v changes sign.
double diodeRoot(int kind, double p, double K)
{
    const auto current = [kind](double v)
    {
        return kind == 2 ? -2.0 * 2.52e-9 * std::sinh(v / (0.026 * 1.752))
                         : -8e-14 * (std::exp(v / 0.052) - std::exp(-v / 0.026));
    };
    double low = std::min(0.0, p), high = std::max(0.0, p);
    for (int k = 0; k < 200; ++k)
    {
        const double mid = 0.5 * (low + high);
        (p + K * current(mid) - mid > 0.0 ? low : high) = mid;
    }
    return 0.5 * (low + high);
}
} // namespace

// From whatever iterate the last sample left (a root of another sample, rest, zero, far up an
// exponential, beyond float range, not a number) both variants end at the root of the law's own
// port equation: Newton's next step from there, computed in double, is below float resolution.
TEST_P(EveryLaw, NewtonReachesTheRootFromAnyStart)
{
    const auto& c = GetParam();
    auto model = std::make_unique<Model>(c.netlist(), 96000.0, c.kind, 0, true);
    const Eigen::Index n = model->K.rows();
    const CircuitMatrix K = model->K;

    std::vector<CircuitVector> problems;
    for (float input : c.inputs)
    {
        CircuitVector u = model->u;
        u[0] = input;
        problems.push_back(model->G * model->x + model->H * u);
    }

    std::vector<CircuitVector> starts = {model->v, CircuitVector::Zero(n)};
    for (float far : {3.0f, -3.0f, 10.0f, -10.0f, 1000.0f, -1000.0f, std::numeric_limits<float>::quiet_NaN()})
        starts.push_back(CircuitVector::Constant(n, far));

    const auto evaluateLaw = [&](const CircuitVector& v, CircuitVector& i, CircuitMatrix& J)
    {
        i = CircuitVector::Zero(n);
        J = CircuitMatrix::Zero(n, n);
        if (n == 4)
        {
            Eigen::Vector4f i4 = Eigen::Vector4f::Zero();
            Eigen::Matrix4f J4 = Eigen::Matrix4f::Zero();
            model->nonlinearity->evaluateFixed4(v.head<4>(), i4, J4);
            i = i4;
            J = J4;
        }
        else
        {
            model->nonlinearity->evaluate(v, i, J);
        }
    };

    double worst = 0.0, worstDiode = 0.0;
    for (int variant : {0, 1})
    {
        model->newtonVariant = variant;
        // Each problem from every start, and from the roots of the others.
        std::vector<CircuitVector> roots;
        for (const auto& p : problems)
        {
            CircuitVector v = p, i = CircuitVector::Zero(n);
            model->solveNonlinear(p, K, v, i);
            roots.push_back(v);
        }
        std::vector<CircuitVector> from = starts;
        from.insert(from.end(), roots.begin(), roots.end());

        for (size_t k = 0; k < problems.size(); ++k)
            for (size_t s = 0; s < from.size(); ++s)
            {
                SCOPED_TRACE(testing::Message() << "variant " << variant << ", input " << c.inputs[k]
                                                << " V, start " << s << ": " << from[s].transpose());
                const CircuitVector& p = problems[k];
                CircuitVector v = from[s], i = CircuitVector::Zero(n);
                model->solveNonlinear(p, K, v, i);
                ASSERT_TRUE(v.allFinite() && i.allFinite());

                CircuitVector iv;
                CircuitMatrix J;
                evaluateLaw(v, iv, J);
                EXPECT_EQ(i, iv); // the currents belong to the voltages

                const Eigen::VectorXd F =
                    p.cast<double>() + K.cast<double>() * iv.cast<double>() - v.cast<double>();
                const Eigen::MatrixXd M =
                    K.cast<double>() * J.cast<double>() - Eigen::MatrixXd::Identity(n, n);
                const Eigen::VectorXd next = M.fullPivLu().solve(F);
                const double scale = 1.0 + v.cwiseAbs().maxCoeff();
                worst = std::max(worst, next.cwiseAbs().maxCoeff() / scale);
                EXPECT_LT(next.cwiseAbs().maxCoeff(), 1e-6 * scale)
                    << "next step " << next.transpose() << " at " << v.transpose();

                if (n == 1)
                {
                    const double root = diodeRoot(c.kind, p[0], K(0, 0));
                    worstDiode = std::max(worstDiode, std::abs(v[0] - root));
                    EXPECT_NEAR(v[0], root, 2e-7);
                }
            }
    }
    std::printf("%s: worst next step %.2e of 1 V + |v|", c.name, worst);
    if (n == 1)
        std::printf(", worst distance from the double-precision root %.2e V", worstDiode);
    std::printf("\n");
}

INSTANTIATE_TEST_SUITE_P(Laws, EveryLaw, ::testing::ValuesIn(lawCases),
                         [](const auto& info) { return std::string(info.param.name); });
