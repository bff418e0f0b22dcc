/*
 * Checks the nonlinear port laws by themselves, then how Model picks a law for a kind number and
 * refuses one that does not fit the netlist, and last Model's table lookup. The diode tests go
 * through one helper that evaluates a law at a single voltage and returns its current and slope,
 * which are compared with fixed numbers, with mirrored voltages and with finite differences. The
 * selection tests build whole models from small netlists and inspect the installed law by
 * dynamic_cast, by the exception text or by the samples processed afterwards.
 */
#include "engine/Nonlinearity.h"
#include "EngineTestNetlists.h"
#include "engine/Model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{
struct LawValue
{
    float i;
    float slope;
};

// J starts as 3 x 3 on purpose: the law has to resize it to 1 x 1 itself, so a law that only wrote
// J(0, 0) would fail the two size checks.
LawValue evaluateOnePort(Nonlinearity& law, float v)
{
    CircuitVector volts = CircuitVector::Constant(1, v);
    CircuitVector currents = CircuitVector::Zero(1);
    CircuitMatrix J = CircuitMatrix::Zero(3, 3);
    law.evaluate(volts, currents, J);
    EXPECT_EQ(J.rows(), 1);
    EXPECT_EQ(J.cols(), 1);
    return {currents[0], J(0, 0)};
}
} // namespace

TEST(DiodeLaws, KnownValues)
{
    TripleDiodeNonlinearity triple;
    DoubleDiodeNonlinearity pair;

    struct Case
    {
        Nonlinearity* law;
        float v;
        double current;
        double slope; // NAN where not checked
    };
    // The triple law gives opposite currents at 0.6 V and -0.3 V because its forward scale is
    // twice the reverse one: 0.6 / 0.052 and 0.3 / 0.026 are both 11.54.
    const Case cases[] = {
        {&triple, 0.0f, 0.0, -4.6153845e-12}, {&triple, 0.6f, -8.2069e-9, NAN},
        {&triple, -0.3f, 8.2069e-9, NAN},     {&pair, 0.3f, -1.826463e-6, NAN},
        {&pair, 0.0f, 0.0, -1.1064278e-7},
    };

    for (const auto& c : cases)
    {
        const auto r = evaluateOnePort(*c.law, c.v);
        // The relative part vanishes where the expected current is 0, so the 1e-20 leaves a
        // nonzero allowance there.
        EXPECT_NEAR(r.i, c.current, std::abs(c.current) * 1e-4 + 1e-20) << "v = " << c.v;
        if (!std::isnan(c.slope))
        {
            EXPECT_NEAR(r.slope, c.slope, std::abs(c.slope) * 1e-6) << "v = " << c.v;
        }
    }
}

TEST(DiodeLaws, SymmetryAndSlopes)
{
    TripleDiodeNonlinearity triple;
    DoubleDiodeNonlinearity pair;

    for (float v = 0.05f; v < 0.7f; v += 0.05f)
    {
        // The pair is odd in current and even in slope.
        const auto plus = evaluateOnePort(pair, v);
        const auto minus = evaluateOnePort(pair, -v);
        EXPECT_FLOAT_EQ(plus.i, -minus.i);
        EXPECT_FLOAT_EQ(plus.slope, minus.slope);

        // The single diode reaches the current of the series pair at half the voltage (once the
        // other direction's term is negligible).
        if (v >= 0.3f)
        {
            // At v = 0.3 both sides have the exponent 0.3 / 0.052 = 5.77, a term of about 320. The
            // opposing term on the left is exp(-2.88) = 0.056, or 2e-4 of that, which fits the
            // 2e-3 allowed; at 0.2 V it would be 3e-3 and fail.
            EXPECT_NEAR(evaluateOnePort(triple, -0.5f * v).i, -evaluateOnePort(triple, v).i,
                        std::abs(evaluateOnePort(triple, v).i) * 2e-3 + 1e-15);
        }

        // Each analytic slope against a central difference of its own current.
        for (Nonlinearity* law : {static_cast<Nonlinearity*>(&pair), static_cast<Nonlinearity*>(&triple)})
        {
            // The step trades truncation against float rounding. For an exponential of scale 0.026
            // V the central difference is off by (h / 0.026)^2 / 6, about 2.5e-4, a quarter of the
            // relative tolerance below.
            const float h = 1e-3f;
            const double numeric =
                (double(evaluateOnePort(*law, v + h).i) - evaluateOnePort(*law, v - h).i) / (2 * h);
            EXPECT_NEAR(evaluateOnePort(*law, v).slope, numeric, std::abs(numeric) * 1e-3 + 1e-12) << v;
        }
    }
}

// The sign matters to the port equation v = p + K i(v): with K positive, a conducting diode must
// give a negative current to pull v below p.
TEST(DiodeLaws, ForwardBiasGivesNegativePortCurrent)
{
    DoubleDiodeNonlinearity pair;
    TripleDiodeNonlinearity triple;
    EXPECT_LT(evaluateOnePort(pair, 0.5f).i, 0.0f);
    EXPECT_LT(evaluateOnePort(triple, 0.8f).i, 0.0f);
    EXPECT_GT(evaluateOnePort(triple, -0.4f).i, 0.0f);
}

TEST(DefaultLaw, FillsZerosAtTheGivenSizes)
{
    // The sevens show that every entry is overwritten. J is 2 x 5 against three ports, so the law
    // must keep the matrix size it is handed and not derive one from v.
    DefaultNonlinearity law;
    CircuitVector v = CircuitVector::Constant(3, 1.0f);
    CircuitVector i = CircuitVector::Constant(3, 7.0f);
    CircuitMatrix J = CircuitMatrix::Constant(2, 5, 7.0f);
    law.evaluate(v, i, J);
    EXPECT_EQ(i.size(), 3);
    EXPECT_EQ(J.rows(), 2);
    EXPECT_EQ(J.cols(), 5);
    EXPECT_EQ(i.norm(), 0.0f);
    EXPECT_EQ(J.norm(), 0.0f);
}

TEST(BaseLaw, FourPortEvaluationReportsAndWritesNothing)
{
    for (Nonlinearity* law : std::vector<Nonlinearity*>{new DefaultNonlinearity, new DoubleDiodeNonlinearity,
                                                        new TripleDiodeNonlinearity})
    {
        // Distinct nonzero fill values reveal a write of any other value, zeros included.
        Eigen::Vector4f i = Eigen::Vector4f::Constant(3.0f);
        Eigen::Matrix4f J = Eigen::Matrix4f::Constant(5.0f);
        testing::internal::CaptureStdout();
        law->evaluateFixed4(Eigen::Vector4f::Ones(), i, J);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "Implement your own :(\n");
        EXPECT_EQ(i, Eigen::Vector4f::Constant(3.0f));
        EXPECT_EQ(J, Eigen::Matrix4f::Constant(5.0f));
        // The checks above are EXPECT, which do not leave the function, so each law reaches its
        // delete even after a failure.
        delete law;
    }
}

TEST(LawSelection, KindsChooseTheirLaws)
{
    const auto netlist = velmora::test::diodeClipper();
    for (int kind : {0, 1, 9, -1})
    {
        Model model(netlist, 44100.0, kind, 0, false);
        EXPECT_NE(dynamic_cast<DefaultNonlinearity*>(model.nonlinearity.get()), nullptr) << kind;
    }
    // The temporary Model lives until the comparison is done, so the pointer to its law is still
    // valid when tested against null.
    EXPECT_NE(dynamic_cast<DoubleDiodeNonlinearity*>(Model(netlist, 44100.0, 2, 0, false).nonlinearity.get()),
              nullptr);
    EXPECT_NE(dynamic_cast<TripleDiodeNonlinearity*>(Model(netlist, 44100.0, 3, 0, false).nonlinearity.get()),
              nullptr);
}

// Both laws take one port, so the port count check lets this change through.
TEST(LawSelection, CreateNonlinearityReplacesTheLaw)
{
    Model model(velmora::test::diodeClipper(), 44100.0, 2, 0, false);
    model.createNonlinearity(3);
    EXPECT_NE(dynamic_cast<TripleDiodeNonlinearity*>(model.nonlinearity.get()), nullptr);
}

namespace
{
// The diode clipper with a second diode pair: two one-port records.
std::vector<CircuitComponent> twoClipperPorts()
{
    auto netlist = velmora::test::diodeClipper();
    netlist.push_back({ComponentTypes::Nonlinear1, 0.0, {1, 2}, "D2"});
    return netlist;
}

// One refused pairing: lawPorts is the count the error must name for the law, netlistPorts the
// count it must name for the circuit. The latter has to agree with what netlist() builds.
struct PortCountCase
{
    int kind;
    int lawPorts; // -1: any
    int netlistPorts;
    std::vector<CircuitComponent> (*netlist)();
};

// A netlist from commonCathodeStages(n) has 2 n ports and pentodeStages() has 6. Kinds 4, 5, 6 and
// 8 are tried with both too few and too many ports.
const PortCountCase portCountCases[] = {
    {2, 1, 2, twoClipperPorts},
    {2, 1, 0, [] { return velmora::test::rcLowPass(); }},
    {3, 1, 2, twoClipperPorts},
    {3, 1, 4, [] { return velmora::test::commonCathodeStages(2); }},
    {4, 2, 1, [] { return velmora::test::diodeClipper(); }},
    {4, 2, 4, [] { return velmora::test::commonCathodeStages(2); }},
    {5, 4, 2, [] { return velmora::test::commonCathodeStages(1); }},
    {5, 4, 6, [] { return velmora::test::pentodeStages(); }},
    {6, 6, 4, [] { return velmora::test::commonCathodeStages(2); }},
    {6, 6, 8, [] { return velmora::test::commonCathodeStages(4); }},
    {7, 8, 6, [] { return velmora::test::commonCathodeStages(3); }},
    {7, 8, 0, [] { return velmora::test::rcLowPass(); }},
    {8, 6, 8, [] { return velmora::test::commonCathodeStages(4); }},
    {8, 6, 1, [] { return velmora::test::diodeClipper(); }},
};

// The trailing comma pins the singular: without it "1 nonlinear port" would also match a message
// saying "1 nonlinear ports".
std::string portWords(int count)
{
    return std::to_string(count) + (count == 1 ? " nonlinear port," : " nonlinear ports,");
}
} // namespace

TEST(LawSelection, RefusesALawOfAnotherPortCount)
{
    for (const auto& c : portCountCases)
    {
        SCOPED_TRACE(testing::Message() << "kind " << c.kind << " on " << c.netlistPorts << " ports");
        try
        {
            // Written as try and catch because the message is examined too. An exception of
            // another type is not caught here and fails the test.
            Model model(c.netlist(), 48000.0, c.kind, 0, true);
            ADD_FAILURE() << "accepted";
        }
        catch (const std::invalid_argument& e)
        {
            const std::string what = e.what();
            EXPECT_NE(what.find("takes " + portWords(c.lawPorts)), std::string::npos) << what;
            EXPECT_NE(what.find("the netlist has " + std::to_string(c.netlistPorts)), std::string::npos)
                << what;
        }
    }
}

// A refused change must leave both the law and the running state untouched. The sample taken
// before the attempts gives the model a history, and the last comparison would expose a reset or
// altered state.
TEST(LawSelection, ChangingToALawOfAnotherPortCountKeepsThePresentOne)
{
    Model model(velmora::test::diodeClipper(), 96000.0, 2, 0, true);
    const float before = model.processSample(1.0f);

    for (int kind : {4, 5, 6, 7, 8})
    {
        EXPECT_THROW(model.createNonlinearity(kind), std::invalid_argument) << kind;
        EXPECT_NE(dynamic_cast<DoubleDiodeNonlinearity*>(model.nonlinearity.get()), nullptr) << kind;
    }

    // The model goes on as before with its diode law.
    Model fresh(velmora::test::diodeClipper(), 96000.0, 2, 0, true);
    // Brings the fresh model to the same history, one sample of 1.0, before the 0.5 is compared;
    // equality is exact since both run the same arithmetic.
    EXPECT_EQ(fresh.processSample(1.0f), before);
    EXPECT_EQ(model.processSample(0.5f), fresh.processSample(0.5f));
}

TEST(LawSelection, TheDefaultLawTakesAnyPortCount)
{
    // These circuits have 0, 1, 2 and 8 ports.
    for (auto netlist : {velmora::test::rcLowPass(), velmora::test::diodeClipper(), twoClipperPorts(),
                         velmora::test::commonCathodeStages(4)})
        for (int kind : {0, 1, 9, -1})
        {
            Model model(netlist, 48000.0, kind, 0, true);
            EXPECT_EQ(model.nonlinearity->portCount(), Nonlinearity::anyPortCount);
            EXPECT_TRUE(std::isfinite(model.processSample(1.0f)));
        }
}

TEST(Interpolation, ClampsAndStaysInsideItsCell)
{
    // The pedal's grid: -400 .. 400 in steps of 0.05, each value rounded to float.
    std::vector<float> axis(16001), table(16001);
    for (int k = 0; k < 16001; ++k)
    {
        // Computed from the index in double and rounded once, so errors do not build up along the
        // axis as they would by adding 0.05f repeatedly.
        axis[size_t(k)] = static_cast<float>(-400.0 + 0.05 * k);
        table[size_t(k)] = static_cast<float>(k); // the interpolant then returns the fractional index
    }

    EXPECT_EQ(Model::interpolateLut(-1000.0f, axis, table), 0.0f);
    EXPECT_EQ(Model::interpolateLut(-400.0f, axis, table), 0.0f);
    EXPECT_EQ(Model::interpolateLut(400.0f, axis, table), 16000.0f);
    EXPECT_EQ(Model::interpolateLut(1e9f, axis, table), 16000.0f);
    // A NaN fails every ordered comparison, and converting it to an integer index is undefined in
    // C++, so it needs a defined result: the first entry.
    EXPECT_EQ(Model::interpolateLut(std::nanf(""), axis, table), 0.0f);
    EXPECT_EQ(Model::interpolateLut(0.0f, axis, table), 8000.0f);

    // Every grid point returns its own entry, and points between return a value inside the cell.
    for (int k = 0; k < 16000; k += 7)
    {
        ASSERT_FLOAT_EQ(Model::interpolateLut(axis[size_t(k)], axis, table), float(k)) << k;
        // k stops below 16000, so k + 1 is a valid entry. Near 400 V floats lie 3e-5 apart, under
        // a thousandth of a cell, which the 0.01 tolerance below covers.
        const float mid = 0.5f * (axis[size_t(k)] + axis[size_t(k + 1)]);
        const float r = Model::interpolateLut(mid, axis, table);
        ASSERT_GE(r, float(k)) << k;
        ASSERT_LE(r, float(k + 1)) << k;
        ASSERT_NEAR(r, k + 0.5f, 0.01f) << k;
    }

    // At 100 V (grid index 10000) the old first-interval step would land two cells away.
    EXPECT_NEAR(Model::interpolateLut(100.0f, axis, table), 10000.0f, 1e-3f);
    // (399 + 400) / 0.05 = 15980. The tolerance is wider than at 100 V because the float spacing
    // of the axis is four times as coarse here.
    EXPECT_NEAR(Model::interpolateLut(399.0f, axis, table), 15980.0f, 1e-2f);
}

TEST(Interpolation, UnevenFloatAxisOnlyMovesOneCell)
{
    const std::vector<float> axis = {0.0f, 1.0f, 2.1f, 3.0f};
    const std::vector<float> table = {0.0f, 10.0f, 20.0f, 30.0f};
    // With the first interval's spacing of 1.0, 2.05 would fall in cell 2, but that cell begins at
    // 2.1. The result has to come from cell 1, which is 1.1 wide: 10 + 10 * 1.05 / 1.1 = 19.55.
    EXPECT_FLOAT_EQ(Model::interpolateLut(2.05f, axis, table), 10.0f + 10.0f * (1.05f / 1.1f));
    // Here cell 2 is right: 0.45 into a width of 0.9 is halfway from 20 to 30.
    EXPECT_FLOAT_EQ(Model::interpolateLut(2.55f, axis, table), 25.0f);
    EXPECT_FLOAT_EQ(Model::interpolateLut(0.5f, axis, table), 5.0f);
}
