/*
 * Checks the tube current laws at four levels: known values from the providers, each law's
 * Jacobian against its own currents, the double triode's lookup tables against the analytic law,
 * and complete common-cathode stages run through Model. Small wrappers turn the providers' output
 * parameters into result structs, which the value table and the per-port comparisons both use. The
 * Jacobian tests are parameterised over lawCases and draw seeded random voltages. In the table
 * tests, evaluateFixed4 is the path under test and evaluate is the reference. The stage tests
 * compare the simulated bias and gain with a separate double-precision formula.
 */
#include "engine/TubeNonlinearity.h"
#include "EngineTestNetlists.h"
#include "engine/Model.h"

#include "AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <ostream>
#include <random>
#include <thread>
#include <typeinfo>

namespace
{
// Serves both as a bad input voltage and as a filler that exposes outputs left unwritten.
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

// Shared by the triode's plate law and its grid law, whose byVpk is expected to stay zero.
struct TriodeResult
{
    // Current and its partial derivatives, with the sign the provider gives them. Here that is the
    // port sign: a conducting plate or grid reads negative.
    float current, byVgk, byVpk;
};

// The result is negative for a conducting tube, so EachTubeFollowsTheProviderAtItsOwnPorts
// compares it with the law's port current without a sign change.
TriodeResult triode(float Vgk, float Vpk)
{
    TriodeResult r{};
    TubeCurrentProvider().triodeCurrent(Vgk, Vpk, r.current, r.byVgk, r.byVpk);
    return r;
}

TriodeResult grid(float Vgk)
{
    TriodeResult r{};
    gridCurrent(Vgk, r.current, r.byVgk, r.byVpk);
    return r;
}

// Unlike the triode results, these currents are positive when the tube conducts. The law negates
// them to get its port currents.
struct PentodeResult
{
    float current, byVg1k, byVg2k, byVpk;
};

PentodeResult pentode(float Vg1k, float Vg2k, float Vpk)
{
    PentodeResult r{};
    _6L6CurrentProvider().pentodeCurrent(Vg1k, Vg2k, Vpk, r.current, r.byVg1k, r.byVg2k, r.byVpk);
    return r;
}

// The screen law takes no plate voltage, so byVpk keeps the zero it was initialised with.
PentodeResult screen(float Vg1k, float Vg2k)
{
    PentodeResult r{};
    _6L6CurrentProvider().powerLawCurrent(Vg1k, Vg2k, r.current, r.byVg1k, r.byVg2k);
    return r;
}

// Fills only the current and byVg1k; the other two derivatives stay zero.
PentodeResult controlGrid(float v)
{
    PentodeResult r{};
    _6L6CurrentProvider().softKneeCurrent(v, r.current, r.byVg1k);
    return r;
}

struct ValueCase
{
    // Goes into the failure trace, since all rows share a single EXPECT_NEAR.
    const char* what;
    // Deferred, so the law runs inside the loop, after the row's trace has been set.
    std::function<float()> actual;
    double expected;
    // Scaled by the expected value, so a row expecting 0 must match exactly whatever stands here.
    double relativeTolerance; // 0: exact
};

TEST(TubeLaws, KnownValues)
{
    // The triode grid rows fit a quadratic knee that runs into a line: (0.35 + 0.15)^2 / 2600 =
    // 9.615e-5, and at 0.85 both (0.85 + 0.15)^2 / 2600 and (0.85 - 0.35) / 1300 give 3.846e-4.
    // The 6L6 grid has the same shape between 10 V and 16 V: 3^2 / 72000 = 0.000125 at 13 V, then
    // (20 - 13) / 6000 at 20 V. Rows on either side of a knee pin the continuity of value and
    // slope; the NaN and Vg2k = 0 rows demand a plain zero.
    const ValueCase cases[] = {
        {"softplus(0)", [] { return softplus(0.0f); }, 0.6931472, 1e-7},
        {"softplus(100)", [] { return softplus(100.0f); }, 100.0, 0},
        {"softplus(95), past the overflow of exp", [] { return softplus(95.0f); }, 95.0, 0},

        {"triode (0, 250) plate port current", [] { return triode(0, 250).current; }, -0.0068091, 1e-4},
        {"triode (0, 250) by Vgk", [] { return triode(0, 250).byVgk; }, -0.0037930, 1e-4},
        {"triode (0, 250) by Vpk", [] { return triode(0, 250).byVpk; }, -3.8131e-5, 1e-4},
        {"triode cut-off (-10, 100) current", [] { return triode(-10, 100).current; }, 0, 0},
        {"triode cut-off (-10, 100) by Vgk", [] { return triode(-10, 100).byVgk; }, 0, 0},
        {"triode cut-off (-10, 100) by Vpk", [] { return triode(-10, 100).byVpk; }, 0, 0},
        {"triode Vpk < 0 current", [] { return triode(0, -20).current; }, 0, 0},
        {"triode Vpk < 0 by Vgk", [] { return triode(0, -20).byVgk; }, 0, 0},
        {"triode Vpk < 0 by Vpk", [] { return triode(0, -20).byVpk; }, 0, 0},
        {"triode Vpk = 0 current", [] { return triode(0.5f, 0).current; }, 0, 0},
        {"triode Vpk = 0 by Vpk", [] { return triode(0.5f, 0).byVpk; }, 0, 0},
        {"triode Vpk NaN by Vgk", [] { return triode(0, nan).byVgk; }, 0, 0},

        {"grid below the knee", [] { return grid(-2.0f).current; }, 0, 0},
        {"grid at -0.15", [] { return grid(-0.15f).current; }, 0, 0},
        {"grid at 0.35", [] { return grid(0.35f).current; }, -9.6153846e-5, 1e-6},
        {"grid at 0.85", [] { return grid(0.85f).current; }, -3.8461538e-4, 1e-6},
        {"grid slope at 0.85", [] { return grid(0.85f).byVgk; }, -1.0 / 1300.0, 1e-6},
        {"grid slope above 0.85", [] { return grid(0.8501f).byVgk; }, -1.0 / 1300.0, 1e-6},
        {"grid at 2 V", [] { return grid(2.0f).current; }, -(2.0 - 0.35) / 1300.0, 1e-6},
        {"grid by Vpk", [] { return grid(0.5f).byVpk; }, 0, 0},
        {"grid NaN", [] { return grid(nan).current; }, 0, 0},

        {"pentode (0, 300, 300) plate current", [] { return pentode(0, 300, 300).current; }, 0.12496, 1e-4},
        {"pentode (0, 300, -300) follows the arctangent", [] { return pentode(0, 300, -300).current; },
         -0.12496, 1e-4},
        {"pentode Vg2k = 0, Vg1k = 0", [] { return pentode(0, 0, 300).current; }, 0, 0},
        {"pentode Vg2k = 0, Vg1k > 0 by Vg1k", [] { return pentode(5, 0, 300).byVg1k; }, 0, 0},
        {"pentode Vg2k = 0, Vg1k < 0 by Vpk", [] { return pentode(-5, 0, 300).byVpk; }, 0, 0},
        {"screen current at (0, 300)", [] { return screen(0, 300).current; }, 0.0264576, 1e-5},
        {"screen current with a negative base", [] { return screen(-40, 300).current; }, 0, 0},
        {"screen by Vg2k with a negative base", [] { return screen(-40, 300).byVg2k; }, 0, 0},

        {"6L6 grid at 10 V", [] { return controlGrid(10).current; }, 0, 0},
        {"6L6 grid at 13 V", [] { return controlGrid(13).current; }, 0.000125, 1e-6},
        {"6L6 grid at 16 V", [] { return controlGrid(16).current; }, 0.0005, 1e-6},
        {"6L6 grid slope at 16 V", [] { return controlGrid(16).byVg1k; }, 1.0 / 6000.0, 1e-6},
        {"6L6 grid slope at 20 V", [] { return controlGrid(20).byVg1k; }, 1.0 / 6000.0, 1e-6},
        {"6L6 grid at 20 V", [] { return controlGrid(20).current; }, 7.0 / 6000.0, 1e-6},
        {"6L6 grid NaN", [] { return controlGrid(nan).current; }, 0, 0},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const float actual = c.actual();
        // A NaN result fails here too, because no comparison with NaN holds.
        EXPECT_NEAR(actual, c.expected, std::abs(c.expected) * c.relativeTolerance);
    }
}

// Ports per law: the laws are built directly, as createNonlinearity would.
struct LawCase
{
    // Becomes part of the test name, so it must be unique and made of characters GoogleTest
    // accepts there.
    const char* name;
    // Two ports per triode (grid, plate) and three per pentode (control grid, screen, plate), in
    // that order within each tube.
    int ports;
    bool pentodes;
    // A factory rather than an instance, so each test gets a law of its own.
    std::function<std::unique_ptr<Nonlinearity>()> make;
};

const LawCase lawCases[] = {
    {"SingleTriode", 2, false, [] { return std::make_unique<SingleTriodeNonlinearity>(); }},
    {"DoubleTriode", 4, false, [] { return std::make_unique<DoubleTriodeNonlinearity>(); }},
    {"TripleTriode", 6, false, [] { return std::make_unique<TripleTriodeNonlinearity>(); }},
    {"QuadTriode", 8, false, [] { return std::make_unique<QuadTriodeNonlinearity>(); }},
    {"Double6l6", 6, true, [] { return std::make_unique<Double6l6Nonlinearity>(); }},
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in LawCase's namespace.
// Without it the parameter would be printed as raw bytes.
void PrintTo(const LawCase& c, std::ostream* os)
{
    *os << c.name;
}

class TubeLawJacobian : public ::testing::TestWithParam<LawCase>
{
protected:
    bool isPentode() const { return GetParam().pentodes; }

    // A voltage that keeps every kink (grid knees, Vpk = 0, the screen's zero base) at least a
    // few finite-difference steps away.
    CircuitVector operatingPoint(std::mt19937& rng) const
    {
        // The order of the draws below matters: swapping two of them changes every later voltage
        // taken from the same seed.
        const int n = GetParam().ports;
        CircuitVector v(n);
        const auto uniform = [&](float lo, float hi)
        { return std::uniform_real_distribution<float>(lo, hi)(rng); };
        // Draws again until the value is clear of each kink. The loop ends quickly because the
        // excluded bands are narrow: -4 to 2 V loses only 0.2 V of its 6 V to the two grid knees.
        const auto awayFrom = [&](float lo, float hi, std::initializer_list<float> kinks)
        {
            for (;;)
            {
                const float x = uniform(lo, hi);
                bool clear = true;
                for (float k : kinks)
                    clear = clear && std::abs(x - k) > 0.05f;
                if (clear)
                    return x;
            }
        };

        if (isPentode())
        {
            for (int q = 0; q < 2; ++q)
            {
                // The screen's zero base depends on two voltages, so no kink list can express it.
                // The ranges avoid it instead: at least 150 V on the screen, and no less than -15
                // V on the control grid.
                v[3 * q + 1] = uniform(150.0f, 450.0f);
                v[3 * q] = awayFrom(-15.0f, 25.0f, {10.0f, 16.0f});
                v[3 * q + 2] = awayFrom(-100.0f, 450.0f, {0.0f});
            }
        }
        else
        {
            for (int t = 0; t < n / 2; ++t)
            {
                v[2 * t] = awayFrom(-4.0f, 2.0f, {-0.15f, 0.85f});
                v[2 * t + 1] = awayFrom(-50.0f, 400.0f, {0.0f});
            }
        }
        return v;
    }
};

// Central differences at steps h and 2h: their disagreement measures the truncation error, and
// the rounding of single-precision currents is allowed for on top of a 0.1 % match.
TEST_P(TubeLawJacobian, MatchesCentralDifferencesOfItsOwnCurrents)
{
    const auto law = GetParam().make();
    const int n = GetParam().ports;
    std::mt19937 rng(20240611);

    // Takes v by value and discards the Jacobian, so the differences are built from currents alone
    // and cannot inherit an error from J.
    const auto currentsAt = [&](CircuitVector v)
    {
        CircuitVector i = CircuitVector::Zero(n);
        CircuitMatrix unused;
        law->evaluate(v, i, unused);
        return i;
    };
    // Returns d i[r] / d v[c] and raises noise to the largest rounding estimate so far. The caller
    // passes the same noise to both step sizes, so it ends up with the worse of the two.
    const auto centralDifference = [&](const CircuitVector& v, int c, float h, int r, double& noise)
    {
        CircuitVector up = v, down = v;
        up[c] += h;
        down[c] -= h;
        const CircuitVector iUp = currentsAt(up), iDown = currentsAt(down);
        // Uses the distance actually stepped, not 2h. Near 300 V neighbouring floats are about
        // 3e-5 V apart, so 300 + 0.1 is itself rounded.
        const double step = double(up[c]) - double(down[c]);
        // 6e-8 is about half a unit in the last place of a float, relative to its value. A current
        // of 0.1 A over a step of 0.2 V gives 4 * 6e-8 * 0.1 / 0.2 = 1.2e-7 A/V.
        noise = std::max(noise,
                         4.0 * 6e-8 * std::max(std::abs(double(iUp[r])), std::abs(double(iDown[r]))) / step);
        return (double(iUp[r]) - double(iDown[r])) / step;
    };

    for (int point = 0; point < 200; ++point)
    {
        const CircuitVector v = operatingPoint(rng);
        CircuitVector i = CircuitVector::Zero(n);
        // Handed over without a size: evaluate has to give it n rows and n columns, and the
        // asserts below stop the test before any out-of-range access.
        CircuitMatrix J;
        law->evaluate(v, i, J);
        ASSERT_EQ(J.rows(), n);
        ASSERT_EQ(J.cols(), n);

        for (int c = 0; c < n; ++c)
        {
            // Control grids move the currents on a scale of volts, screens and plates of tens of volts.
            const bool controlGrid = isPentode() ? c % 3 == 0 : c % 2 == 0;
            // On a control grid even the doubled step moves only 0.02 V, which stays inside the
            // 0.05 V margin operatingPoint keeps around the knees.
            const float h = controlGrid ? 1e-2f : 1e-1f;

            for (int r = 0; r < n; ++r)
            {
                double noise = 0.0;
                const double fine = centralDifference(v, c, h, r, noise);
                // The error of a central difference grows with h squared, so the doubled step is
                // off by about four times as much. The gap between the two is then roughly three
                // times the error of the fine one, a generous estimate.
                const double coarse = centralDifference(v, c, 2.0f * h, r, noise);
                // Deep in cut-off log(1 + e^x) is quantised in single precision, so currents under a
                // nanoampere step while their derivatives stay smooth: 1 nA/V is allowed for that.
                const double tolerance = 1e-3 * std::abs(fine) + std::abs(fine - coarse) + noise + 1e-9;

                SCOPED_TRACE(::testing::Message() << "point " << point << ", J(" << r << ", " << c << ")");
                EXPECT_NEAR(J(r, c), fine, tolerance);
            }
        }
    }
}

// Catches a tube reading another tube's ports: each port follows the provider at its own voltages.
TEST_P(TubeLawJacobian, EachTubeFollowsTheProviderAtItsOwnPorts)
{
    // The finite-difference test cannot see this mistake: a law that read the wrong tube in both
    // its currents and its Jacobian would still agree with itself.
    const auto law = GetParam().make();
    const int n = GetParam().ports;
    std::mt19937 rng(7);

    for (int point = 0; point < 50; ++point)
    {
        const CircuitVector v = operatingPoint(rng);
        CircuitVector i = CircuitVector::Zero(n);
        CircuitMatrix J;
        law->evaluate(v, i, J);

        if (isPentode())
        {
            for (int q = 0; q < 2; ++q)
            {
                const auto g = controlGrid(v[3 * q]);
                const auto s = screen(v[3 * q], v[3 * q + 1]);
                const auto p = pentode(v[3 * q], v[3 * q + 1], v[3 * q + 2]);
                // The 6L6 provider reports positive currents while the ports count them negative,
                // hence the minus signs. Equality is exact because both sides should run the same
                // single-precision arithmetic.
                EXPECT_EQ(i[3 * q], -g.current);
                EXPECT_EQ(i[3 * q + 1], -s.current);
                EXPECT_EQ(i[3 * q + 2], -p.current);
            }
        }
        else
        {
            for (int t = 0; t < n / 2; ++t)
            {
                EXPECT_EQ(i[2 * t], grid(v[2 * t]).current);
                EXPECT_EQ(i[2 * t + 1], triode(v[2 * t], v[2 * t + 1]).current);
            }
        }
    }
}

TEST_P(TubeLawJacobian, EvaluationAllocatesNothing)
{
    // Everything that may allocate, including the law's construction, must happen before the
    // counter starts.
    const auto law = GetParam().make();
    const int n = GetParam().ports;
    std::mt19937 rng(3);
    const CircuitVector v = operatingPoint(rng);
    CircuitVector i = CircuitVector::Zero(n);
    CircuitMatrix J;

    velmora::test::ScopedAllocationCounter counter;
    law->evaluate(v, i, J);
    // Only the double triode has four ports, so only it is also run through the fixed-size path.
    if (n == 4)
    {
        Eigen::Vector4f i4;
        Eigen::Matrix4f J4;
        law->evaluateFixed4(v.head<4>(), i4, J4);
    }
    EXPECT_EQ(counter.allocations(), 0u);
}

INSTANTIATE_TEST_SUITE_P(AllTubeLaws, TubeLawJacobian, ::testing::ValuesIn(lawCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The kind number selects the law: 4 to 7 stand for one to four triodes and 8 for the pentode
// pair. The stage tests rely on this when they pass 3 + tubes.
TEST(TubeLaws, CreateNonlinearityBuildsTheTubeLawsForKinds4To8)
{
    // Each law on a netlist with its own port count.
    const struct
    {
        int kind;
        const std::type_info& type;
        std::vector<CircuitComponent> netlist;
    } kinds[] = {
        {4, typeid(SingleTriodeNonlinearity), velmora::test::commonCathodeStages(1)},
        {5, typeid(DoubleTriodeNonlinearity), velmora::test::commonCathodeStages(2)},
        {6, typeid(TripleTriodeNonlinearity), velmora::test::commonCathodeStages(3)},
        {7, typeid(QuadTriodeNonlinearity), velmora::test::commonCathodeStages(4)},
        {8, typeid(Double6l6Nonlinearity), velmora::test::pentodeStages()},
    };

    for (const auto& k : kinds)
    {
        SCOPED_TRACE(k.kind);
        const auto model = std::make_unique<Model>(k.netlist, 48000.0, k.kind, 0, true);
        ASSERT_NE(model->nonlinearity, nullptr);
        // Bound to the base class, so typeid looks up the dynamic type of the object the model
        // created.
        const Nonlinearity& law = *model->nonlinearity;
        EXPECT_EQ(typeid(law), k.type);
    }
}

// --- The double triode's table path ---------------------------------------------------------

TEST(TriodeTables, AreFilledOnceAndSharedByEveryDoubleTriode)
{
    const DoubleTriodeNonlinearity first;
    // Equal data pointers after the second construction show that the storage was neither rebuilt
    // nor moved.
    const auto* grid = triodeTable1D().data();
    const auto* plate = triodeTable2D().data();
    const DoubleTriodeNonlinearity second;

    EXPECT_EQ(first.tableRowLength, 1600);
    EXPECT_EQ(second.tableRowLength, 1600);
    EXPECT_EQ(triodeTable1D().data(), grid);
    EXPECT_EQ(triodeTable2D().data(), plate);
    // The highest clamped grid voltage is 299.5 V, which is index (299.5 + 300) * 80 = 47960.
    // Interpolation also reads the entry after it, so at least 47962 are needed.
    EXPECT_GE(triodeTable1D().size(), 47962u);
    EXPECT_GE(triodeTable2D().size(), size_t(1600) * size_t(first.tableRowLength));

    // Counted rather than checked one by one: the plate table alone holds at least 2.56 million
    // entries of four lanes, and a broken fill would flood the log.
    size_t notFinite = 0;
    for (const auto* table : {&triodeTable1D(), &triodeTable2D()})
        for (const auto& entry : *table)
            for (float lane : entry)
                notFinite += std::isfinite(lane) ? 0 : 1;
    EXPECT_EQ(notFinite, 0u);
}

TEST(TriodeTables, ConcurrentFirstUseBuildsOneTable)
{
    // Each thread writes only its own slot, and the slots are read after the joins, so they need
    // no lock.
    const TriodeTableEntry* seen[4] = {};
    std::vector<std::thread> threads;
    for (auto& s : seen)
        threads.emplace_back(
            [&s]
            {
                const DoubleTriodeNonlinearity law;
                s = triodeTable2D().data();
            });
    for (auto& t : threads)
        t.join();

    for (const auto* s : seen)
        EXPECT_EQ(s, triodeTable2D().data());
    // An exact size, since a second fill that appended to the table could leave the pointers equal
    // but would make it longer.
    EXPECT_EQ(triodeTable2D().size(), size_t(1600) * 1600u);
}

class DoubleTriodeTablePath : public ::testing::Test
{
protected:
    struct Ports
    {
        Eigen::Vector4f i;
        Eigen::Matrix4f J;
    };

    // The NaN filler makes any element that evaluateFixed4 leaves unwritten fail the comparisons
    // that follow.
    Ports fromTables(const Eigen::Vector4f& v)
    {
        Ports p;
        p.i.setConstant(nan);
        p.J.setConstant(nan);
        law.evaluateFixed4(v, p.i, p.J);
        return p;
    }

    // The reference path: evaluate computes from the provider, as
    // EachTubeFollowsTheProviderAtItsOwnPorts confirms, and does not interpolate.
    Ports analytic(const Eigen::Vector4f& v)
    {
        CircuitVector vv = v;
        CircuitVector ii = CircuitVector::Zero(4);
        CircuitMatrix JJ;
        law.evaluate(vv, ii, JJ);
        return {ii, JJ};
    }

    // The currents' lanes of one tube: grid current, its slope, plate current and its derivatives.
    static float lane(const Ports& p, int tube, int which)
    {
        // For tube 1 this gives g = 2 and a = 3, so lane 3 is J(3, 2), the plate current by the
        // grid voltage. Lanes 0 and 1 come from the one-dimensional table and lanes 2 to 4 from
        // the two-dimensional one; the tests split them with which < 2.
        const int g = 2 * tube, a = 2 * tube + 1;
        switch (which)
        {
            case 0:
                return p.i[g];
            case 1:
                return p.J(g, g);
            case 2:
                return p.i[a];
            case 3:
                return p.J(a, g);
            default:
                return p.J(a, a);
        }
    }

    DoubleTriodeNonlinearity law;
};

TEST_F(DoubleTriodeTablePath, MatchesTheLawAtGridPoints)
{
    // All voltages are multiples of 0.25 V, so they are exact in binary and fall on both grids:
    // -2.5 V is row (-2.5 + 200) * 4 = 790 and entry (-2.5 + 300) * 80 = 23800. Interpolation then
    // adds no error, which allows the tight tolerances. The third point touches both ends of the
    // plate table's range.
    const Eigen::Vector4f points[] = {
        {0.0f, 250.0f, -1.0f, 150.0f},
        {-2.5f, 100.0f, 0.5f, 300.25f},
        {-200.0f, 50.0f, 199.5f, 449.5f},
        {0.75f, 75.75f, -0.25f, 400.0f},
    };

    for (const auto& v : points)
    {
        SCOPED_TRACE(::testing::Message() << v.transpose());
        const auto table = fromTables(v);
        const auto exact = analytic(v);
        for (int r = 0; r < 4; ++r)
        {
            EXPECT_NEAR(table.i[r], exact.i[r], 1e-6 * std::abs(exact.i[r]) + 1e-12);
            for (int c = 0; c < 4; ++c)
                EXPECT_NEAR(table.J(r, c), exact.J(r, c), 1e-5 * std::abs(exact.J(r, c)) + 1e-12);
        }
    }
}

// Off the grid the table may differ from the law by the interpolation error, bounded per cell by
// (h^2 / 8) (max |f_xx| + max |f_yy|); the curvatures are second differences of the law itself.
TEST_F(DoubleTriodeTablePath, StaysWithinInterpolationErrorOffTheGrid)
{
    std::mt19937 rng(11);
    // Well inside the plate table, so no voltage is clamped and the bound describes interpolation
    // alone.
    std::uniform_real_distribution<float> gridVoltage(-6.0f, 2.0f), plateVoltage(55.0f, 440.0f);

    // Evaluates one lane of one tube while the other tube rests at a fixed bias, which has no
    // influence on that lane.
    const auto at = [&](int tube, float Vgk, float Vpk, int which)
    {
        Eigen::Vector4f v(-1.0f, 200.0f, -1.0f, 200.0f);
        v[2 * tube] = Vgk;
        v[2 * tube + 1] = Vpk;
        return double(lane(analytic(v), tube, which));
    };

    for (int point = 0; point < 300; ++point)
    {
        const Eigen::Vector4f v(gridVoltage(rng), plateVoltage(rng), gridVoltage(rng), plateVoltage(rng));
        const auto table = fromTables(v);
        const auto exact = analytic(v);

        for (int tube = 0; tube < 2; ++tube)
        {
            const float Vgk = v[2 * tube], Vpk = v[2 * tube + 1];

            for (int which = 0; which < 5; ++which)
            {
                // The grid lanes live on the finer one-dimensional grid.
                const bool gridLane = which < 2;
                const float hx = gridLane ? 1.0f / 80.0f : 0.25f;
                const float hy = 0.25f;
                // Lower corner of the cell that holds the point. On the plate table Vgk = -1.1
                // gives floor(198.9 * 4) = 795, so x0 = -1.25 and the cell reaches to -1.0.
                const float x0 = gridLane ? std::floor((Vgk + 300.0f) * 80.0f) / 80.0f - 300.0f
                                          : std::floor((Vgk + 200.0f) * 4.0f) / 4.0f - 200.0f;
                const float y0 = std::floor((Vpk - 50.0f) * 4.0f) / 4.0f + 50.0f;

                // Rounding: the one-dimensional grid points are not exact binary fractions, so a
                // position error of a few 1e-5 V, times the slope, adds to the bound.
                const double fx = std::abs(at(tube, x0 + hx, Vpk, which) - at(tube, x0, Vpk, which)) / hx;
                // These hold plain second differences, which already contain the factor h squared;
                // that is why the bound divides by 8 and never multiplies by a step.
                double fxx = 0.0, fyy = 0.0;
                for (float cx : {x0, x0 + hx, Vgk})
                    for (float cy : {y0, y0 + hy, Vpk})
                    {
                        const double f = at(tube, cx, cy, which);
                        fxx = std::max(fxx, std::abs(at(tube, cx + hx, cy, which) - 2.0 * f +
                                                     at(tube, cx - hx, cy, which)));
                        // The grid lanes do not depend on Vpk, so they have no error in that
                        // direction.
                        if (!gridLane)
                            fyy = std::max(fyy, std::abs(at(tube, cx, cy + hy, which) - 2.0 * f +
                                                         at(tube, cx, cy - hy, which)));
                    }

                // Nine samples per cell can miss the largest curvature, and the factor 2 leaves
                // room for that. With f_xx = 1e-4 and a step of 0.25 the second difference is
                // 6.25e-6, which contributes 2 * 6.25e-6 / 8 = 1.6e-6.
                const double bound =
                    2.0 * (fxx + fyy) / 8.0 + 4e-5 * fx + 1e-6 * std::abs(lane(exact, tube, which));
                SCOPED_TRACE(::testing::Message()
                             << "tube " << tube << " lane " << which << " at " << Vgk << ", " << Vpk);
                EXPECT_NEAR(lane(table, tube, which), lane(exact, tube, which), bound + 1e-12);
            }
        }

        // Block-diagonal: no tube depends on the other, no grid current on its plate voltage.
        for (int r = 0; r < 4; ++r)
        {
            for (int c = 0; c < 4; ++c)
            {
                // Within a tube only the grid row's plate column is excluded: J(1, 0) may be
                // non-zero, J(0, 1) may not. The zeros are compared exactly, so an entry left at
                // the NaN filler fails as well.
                const bool inBlock = r / 2 == c / 2 && !(r % 2 == 0 && c % 2 == 1);
                if (!inBlock)
                {
                    EXPECT_EQ(table.J(r, c), 0.0f) << r << ", " << c;
                }
            }
        }
    }
}

TEST_F(DoubleTriodeTablePath, ClampsVoltagesOutsideTheGrid)
{
    constexpr float inf = std::numeric_limits<float>::infinity();
    // The plate lanes read the 2-D table at its clamped point, the grid lanes the 1-D table at its;
    // a current held at the edge does not change with the voltage beyond it, so the derivative by
    // a clamped voltage is zero.
    const struct
    {
        // The expected clamp targets for the two tables. NaN belongs at the lower edge, and the
        // plate voltages in gridClamp are arbitrary because the grid lanes ignore them.
        Eigen::Vector4f v, plateClamp, gridClamp;
    } cases[] = {
        {{500.0f, 1000.0f, -900.0f, -5.0f},
         {199.5f, 449.5f, -200.0f, 50.0f},
         {299.5f, 100.0f, -300.0f, 100.0f}},
        {{nan, nan, nan, nan}, {-200.0f, 50.0f, -200.0f, 50.0f}, {-300.0f, 100.0f, -300.0f, 100.0f}},
        {{inf, 300.0f, -inf, 300.0f}, {199.5f, 300.0f, -200.0f, 300.0f}, {299.5f, 100.0f, -300.0f, 100.0f}},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << c.v.transpose());
        const auto outside = fromTables(c.v);
        EXPECT_TRUE(outside.i.allFinite());
        EXPECT_TRUE(outside.J.allFinite());

        const auto plateEdge = fromTables(c.plateClamp);
        const auto gridEdge = fromTables(c.gridClamp);
        for (int tube = 0; tube < 2; ++tube)
        {
            const float Vgk = c.v[2 * tube], Vpk = c.v[2 * tube + 1];
            // Comparisons with NaN are false, so a NaN voltage counts as outside and its
            // derivatives are expected to be zero.
            const bool gridInside = Vgk >= -300.0f && Vgk <= 299.5f;
            const bool plateVgkInside = Vgk >= -200.0f && Vgk <= 199.5f;
            const bool plateVpkInside = Vpk >= 50.0f && Vpk <= 449.5f;
            // Indexed by lane. The two currents keep their edge value, hence true; the derivatives
            // survive only if their own voltage is inside. With Vgk infinite and Vpk = 300, lanes
            // 1 and 3 must be zero while lane 4 still matches the table.
            const bool byVoltageInside[5] = {true, gridInside, true, plateVgkInside, plateVpkInside};

            for (int which = 0; which < 5; ++which)
            {
                const auto& edge = which < 2 ? gridEdge : plateEdge;
                EXPECT_EQ(lane(outside, tube, which), byVoltageInside[which] ? lane(edge, tube, which) : 0.0f)
                    << tube << ", " << which;
            }
        }
    }
}

// The tolerance is purely relative, so an expected lane of zero has to be matched exactly.
void expectSameEntry(const TriodeTableEntry& actual, const TriodeTableEntry& expected)
{
    for (size_t lane = 0; lane < 4; ++lane)
        EXPECT_NEAR(actual[lane], expected[lane], 1e-5 * std::abs(expected[lane])) << "lane " << lane;
}

TEST(TriodeTables, InterpolationReadsTheEdgeCellOutsideTheTable)
{
    // 199.75 V is index (199.75 + 200) * 4 = 1599, the last row, which has no row after it to
    // interpolate with. The result must still be the final entry, without a read past the end.
    expectSameEntry(interpolateTriodeTable2D(199.75f, 449.75f, -200.0f, 50.0f, 1600), triodeTable2D().back());
    // An oversized grid voltage goes to the last row and a NaN plate voltage to the first column,
    // each axis being clamped on its own.
    expectSameEntry(interpolateTriodeTable2D(1e6f, nan, -200.0f, 50.0f, 1600),
                    interpolateTriodeTable2D(199.75f, 50.0f, -200.0f, 50.0f, 1600));
    expectSameEntry(interpolateTriodeTable2D(-1e6f, -1e6f, -200.0f, 50.0f, 1600), triodeTable2D().front());

    expectSameEntry(interpolateTriodeTable1D(-1e9f, -300.0f), triodeTable1D().front());
    expectSameEntry(interpolateTriodeTable1D(1e9f, -300.0f), triodeTable1D().back());

    // A row length the table cannot hold two rows of reads nothing.
    expectSameEntry(interpolateTriodeTable2D(0.0f, 100.0f, -200.0f, 50.0f, 0), TriodeTableEntry{});
    expectSameEntry(interpolateTriodeTable2D(0.0f, 100.0f, -200.0f, 50.0f, 1 << 30), TriodeTableEntry{});
}

// --- A common-cathode stage -----------------------------------------------------------------

// Closed-form plate current of the triode law in double precision, independent of the engine.
double plateCurrent(double Vgk, double Vpk)
{
    // At (0, 250) x is 6 and E1 = 250 / 600 * log(1 + e^6) = 2.501, so the result is 2 * 2.501^1.4
    // / 1060 = 0.0068091. This is the magnitude KnownValues expects; the sign is positive here.
    const double x = 600.0 * (1.0 / 100.0 + Vgk / std::sqrt(300.0 + Vpk * Vpk));
    const double E1 = Vpk / 600.0 * std::log1p(std::exp(x));
    // A negative Vpk makes E1 negative, and pow would return NaN for a negative base with the
    // exponent 1.4.
    return E1 > 0.0 ? 2.0 * std::pow(E1, 1.4) / 1060.0 : 0.0;
}

using velmora::test::commonCathodeStages;
// Read from the defaults of TriodeStage, so the reference calculation follows any change made to
// them there.
constexpr double supply = velmora::test::TriodeStage{}.supply,
                 plateLoad = velmora::test::TriodeStage{}.plateLoad,
                 cathodeResistor = velmora::test::TriodeStage{}.cathodeResistor,
                 outputLoad = velmora::test::TriodeStage{}.outputLoad;

struct StageCase
{
    int tubes;
    int newtonVariant;
    // Must stay wider for two tubes, the one case solved through the interpolated tables.
    double gainTolerance; // relative; the table path carries its interpolation error
};

void PrintTo(const StageCase& c, std::ostream* os)
{
    *os << c.tubes << " tubes, Newton variant " << c.newtonVariant;
}

class CommonCathodeStage : public ::testing::TestWithParam<StageCase>
{
};

TEST_P(CommonCathodeStage, SettlesAtTheOperatingPointAndInvertsTheInput)
{
    const auto& param = GetParam();
    const double rate = 48000.0;
    auto model = std::make_unique<Model>(commonCathodeStages(param.tubes), rate, 3 + param.tubes,
                                         param.newtonVariant, true);
    ASSERT_EQ(model->i.size(), 2 * param.tubes);

    // Operating point by bisection on Ip = f(-Ip Rk, B+ - Ip (Ra + Rk)); the grid draws no current.
    double lo = 0.0, hi = supply / (plateLoad + cathodeResistor);
    // The root is bracketed: at zero current the tube conducts and f is negative, while at the
    // upper limit Vpk is 0, the law gives no current and f is positive. 200 halvings go far beyond
    // double precision, so no convergence test is needed.
    for (int k = 0; k < 200; ++k)
    {
        const double mid = 0.5 * (lo + hi);
        const double f =
            mid - plateCurrent(-mid * cathodeResistor, supply - mid * (plateLoad + cathodeResistor));
        (f < 0.0 ? lo : hi) = mid;
    }
    const double Ip = 0.5 * (lo + hi);
    const double Vgk = -Ip * cathodeResistor, Vpk = supply - Ip * (plateLoad + cathodeResistor);

    // Small-signal gain with the cathode bypassed: gm (Ra || rp || RL).
    const double d = 1e-4;
    const double gm = (plateCurrent(Vgk + d, Vpk) - plateCurrent(Vgk - d, Vpk)) / (2.0 * d);
    const double gp = (plateCurrent(Vgk, Vpk + d) - plateCurrent(Vgk, Vpk - d)) / (2.0 * d);
    // A magnitude only, in which gp is 1 / rp. The inversion is checked separately through the
    // correlation.
    const double expectedGain = gm / (gp + 1.0 / plateLoad + 1.0 / outputLoad);

    // One silent sample and no settling time, so the model has to start from its operating point
    // already.
    model->processSample(0.0f);
    EXPECT_NEAR(model->y[1], supply - Ip * plateLoad, 0.5);

    const double frequency = 1000.0, amplitude = 0.05;
    // At 48 samples per cycle the first 9600 samples let the start-up transient decay, and the
    // remaining 2400 span exactly 50 cycles, so the sums carry no partial-cycle error.
    const int samples = 12000, measureFrom = 9600;
    double inOut = 0.0, inIn = 0.0, outOut = 0.0;
    const double pi = std::acos(-1.0);

    for (int n = 0; n < samples; ++n)
    {
        const float in = float(amplitude * std::sin(2.0 * pi * frequency * n / rate));
        const float out = model->processSample(in);
        ASSERT_TRUE(std::isfinite(out)) << "sample " << n;

        if (n >= measureFrom)
        {
            inOut += double(in) * out;
            inIn += double(in) * in;
            outOut += double(out) * out;
        }
    }

    // No mean is removed, so a residual DC offset weakens the correlation just as a phase error
    // does. A pure sine would have to lie within about 8 degrees of exact inversion to pass.
    const double correlation = inOut / std::sqrt(inIn * outOut);
    EXPECT_LT(correlation, -0.99);
    // The square root of the energy ratio is the RMS gain.
    EXPECT_NEAR(std::sqrt(outOut / inIn), expectedGain, param.gainTolerance * expectedGain);
}

INSTANTIATE_TEST_SUITE_P(TubesAndSolvers, CommonCathodeStage,
                         ::testing::Values(StageCase{1, 0, 0.01}, StageCase{1, 1, 0.01},
                                           StageCase{2, 0, 0.10}, StageCase{3, 0, 0.01},
                                           StageCase{4, 1, 0.01}),
                         [](const auto& info)
                         {
                             // Tube count and variant together keep the names unique, for example
                             // 2TubesFourPortTables and 4TubesStepHalving.
                             return std::to_string(info.param.tubes) + "Tubes" +
                                    (info.param.tubes == 2 ? "FourPortTables" : "") +
                                    (info.param.newtonVariant == 1 ? "StepHalving" : "");
                         });
} // namespace
