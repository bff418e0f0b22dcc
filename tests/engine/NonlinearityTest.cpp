#include "engine/Nonlinearity.h"
#include "EngineTestNetlists.h"
#include "engine/Model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
struct LawValue
{
    float i;
    float slope;
};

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
    const Case cases[] = {
        {&triple, 0.0f, 0.0, -4.6153845e-12}, {&triple, 0.6f, -8.2069e-9, NAN},
        {&triple, -0.3f, 8.2069e-9, NAN},     {&pair, 0.3f, -1.826463e-6, NAN},
        {&pair, 0.0f, 0.0, -1.1064278e-7},
    };

    for (const auto& c : cases)
    {
        const auto r = evaluateOnePort(*c.law, c.v);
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
            EXPECT_NEAR(evaluateOnePort(triple, -0.5f * v).i, -evaluateOnePort(triple, v).i,
                        std::abs(evaluateOnePort(triple, v).i) * 2e-3 + 1e-15);
        }

        // Each analytic slope against a central difference of its own current.
        for (Nonlinearity* law : {static_cast<Nonlinearity*>(&pair), static_cast<Nonlinearity*>(&triple)})
        {
            const float h = 1e-3f;
            const double numeric =
                (double(evaluateOnePort(*law, v + h).i) - evaluateOnePort(*law, v - h).i) / (2 * h);
            EXPECT_NEAR(evaluateOnePort(*law, v).slope, numeric, std::abs(numeric) * 1e-3 + 1e-12) << v;
        }
    }
}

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
        Eigen::Vector4f i = Eigen::Vector4f::Constant(3.0f);
        Eigen::Matrix4f J = Eigen::Matrix4f::Constant(5.0f);
        testing::internal::CaptureStdout();
        law->evaluateFixed4(Eigen::Vector4f::Ones(), i, J);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "Implement your own :(\n");
        EXPECT_EQ(i, Eigen::Vector4f::Constant(3.0f));
        EXPECT_EQ(J, Eigen::Matrix4f::Constant(5.0f));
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
    EXPECT_NE(dynamic_cast<DoubleDiodeNonlinearity*>(Model(netlist, 44100.0, 2, 0, false).nonlinearity.get()),
              nullptr);
    EXPECT_NE(dynamic_cast<TripleDiodeNonlinearity*>(Model(netlist, 44100.0, 3, 0, false).nonlinearity.get()),
              nullptr);
}

TEST(LawSelection, CreateNonlinearityReplacesTheLaw)
{
    Model model(velmora::test::diodeClipper(), 44100.0, 2, 0, false);
    model.createNonlinearity(3);
    EXPECT_NE(dynamic_cast<TripleDiodeNonlinearity*>(model.nonlinearity.get()), nullptr);
}

TEST(Interpolation, ClampsAndStaysInsideItsCell)
{
    // The pedal's grid: -400 .. 400 in steps of 0.05, each value rounded to float.
    std::vector<float> axis(16001), table(16001);
    for (int k = 0; k < 16001; ++k)
    {
        axis[size_t(k)] = static_cast<float>(-400.0 + 0.05 * k);
        table[size_t(k)] = static_cast<float>(k); // the interpolant then returns the fractional index
    }

    EXPECT_EQ(Model::interpolateLut(-1000.0f, axis, table), 0.0f);
    EXPECT_EQ(Model::interpolateLut(-400.0f, axis, table), 0.0f);
    EXPECT_EQ(Model::interpolateLut(400.0f, axis, table), 16000.0f);
    EXPECT_EQ(Model::interpolateLut(1e9f, axis, table), 16000.0f);
    EXPECT_EQ(Model::interpolateLut(std::nanf(""), axis, table), 0.0f);
    EXPECT_EQ(Model::interpolateLut(0.0f, axis, table), 8000.0f);

    // Every grid point returns its own entry, and points between return a value inside the cell.
    for (int k = 0; k < 16000; k += 7)
    {
        ASSERT_FLOAT_EQ(Model::interpolateLut(axis[size_t(k)], axis, table), float(k)) << k;
        const float mid = 0.5f * (axis[size_t(k)] + axis[size_t(k + 1)]);
        const float r = Model::interpolateLut(mid, axis, table);
        ASSERT_GE(r, float(k)) << k;
        ASSERT_LE(r, float(k + 1)) << k;
        ASSERT_NEAR(r, k + 0.5f, 0.01f) << k;
    }

    // At 100 V (grid index 10000) the old first-interval step would land two cells away.
    EXPECT_NEAR(Model::interpolateLut(100.0f, axis, table), 10000.0f, 1e-3f);
    EXPECT_NEAR(Model::interpolateLut(399.0f, axis, table), 15980.0f, 1e-2f);
}

TEST(Interpolation, UnevenFloatAxisOnlyMovesOneCell)
{
    const std::vector<float> axis = {0.0f, 1.0f, 2.1f, 3.0f};
    const std::vector<float> table = {0.0f, 10.0f, 20.0f, 30.0f};
    EXPECT_FLOAT_EQ(Model::interpolateLut(2.05f, axis, table), 10.0f + 10.0f * (1.05f / 1.1f));
    EXPECT_FLOAT_EQ(Model::interpolateLut(2.55f, axis, table), 25.0f);
    EXPECT_FLOAT_EQ(Model::interpolateLut(0.5f, axis, table), 5.0f);
}
