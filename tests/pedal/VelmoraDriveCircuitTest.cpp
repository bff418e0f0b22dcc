#include "pedal/VelmoraDriveCircuit.h"
#include "AllocationCounter.h"
#include "BinaryData.h"
#include "EmbeddedTables.h"
#include "LutGenerator.h"
#include "pedal/VelmoraDriveNetlist.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

namespace
{
using velmora::test::tables;

VelmoraDriveCircuit::LutSolver makeSolver(double rate)
{
    VelmoraDriveCircuit::LutSolver solver;
    solver.sampleRate = rate;
    solver.axis = tables().axis;
    solver.table88k = tables().t88;
    solver.table192k = tables().t192;
    return solver;
}

float solveAt(VelmoraDriveCircuit::LutSolver& solver, float pre, float portResistance = 0.0f)
{
    CircuitVector p = CircuitVector::Constant(1, pre);
    CircuitVector i = CircuitVector::Zero(1);
    const CircuitMatrix K = CircuitMatrix::Constant(1, 1, portResistance);
    solver.solve(p, K, CircuitVector(), i);
    return i[0];
}
} // namespace

TEST(EmbeddedTables, LayoutAndGrid)
{
    EXPECT_EQ(BinaryData::lutInputAxisSize, 64008);
    EXPECT_EQ(BinaryData::lutTable88kSize, 64012);
    EXPECT_EQ(BinaryData::lutTable192kSize, 64012);

    const auto& t = tables();
    ASSERT_EQ(t.axis.size(), 16001u);
    ASSERT_EQ(t.t88.size(), 16001u);
    ASSERT_EQ(t.t192.size(), 16001u);

    for (int k = 0; k < 16001; ++k)
        ASSERT_EQ(t.axis[size_t(k)], static_cast<float>(-400.0 + 0.05 * k)) << k;
    EXPECT_EQ(t.axis[1] - t.axis[0], 0.04998779296875f);
    EXPECT_EQ(t.axis[8000], 0.0f);
}

TEST(EmbeddedTables, TellingRows)
{
    // Port current in amperes at the pre-voltage; the positive side is the negative.
    struct Row
    {
        double pre, at88k, at192k;
    };
    const Row rows[] = {
        {-400, 0.1143251, 0.1971887},       {-200, 0.05705664, 0.09840553},
        {-100, 0.02842694, 0.04902177},     {-10, 0.002682831, 0.004615444},
        {-2, 0.0004160429, 0.0007057463},   {-1, 0.0001435379, 0.0002363667},
        {-0.5, 2.379078e-05, 3.340175e-05}, {-0.2, 2.002047e-07, 2.01489e-07},
        {-0.1, 2.231653e-08, 2.233297e-08},
    };

    const auto& t = tables();
    for (const auto& row : rows)
    {
        const auto k = size_t(std::lround((row.pre + 400.0) / 0.05));
        EXPECT_NEAR(t.t88[k], row.at88k, std::abs(row.at88k) * 1e-6) << row.pre;
        EXPECT_NEAR(t.t192[k], row.at192k, std::abs(row.at192k) * 1e-6) << row.pre;
        EXPECT_EQ(t.t88[16000 - k], -t.t88[k]);
        EXPECT_EQ(t.t192[16000 - k], -t.t192[k]);
    }
    EXPECT_TRUE(std::signbit(t.t88[8000]) && t.t88[8000] == 0.0f);
    EXPECT_TRUE(std::signbit(t.t192[8000]) && t.t192[8000] == 0.0f);
}

TEST(EmbeddedTables, OddAndStrictlyDecreasing)
{
    for (const auto* table : {&tables().t88, &tables().t192})
    {
        for (size_t k = 0; k + 1 < table->size(); ++k)
        {
            ASSERT_GT((*table)[k], (*table)[k + 1]) << k;
            ASSERT_EQ((*table)[16000 - k], -(*table)[k]) << k;
        }
    }
    // Above a few volts both curves are nearly straight, the 192 kHz one about 1.72 times as steep.
    const auto& t = tables();
    EXPECT_NEAR((t.t192[0] - t.t192[1000]) / (t.t88[0] - t.t88[1000]), 1.72, 0.01);
}

TEST(EmbeddedTables, GeneratorReproducesTheCommittedBytes)
{
    const auto axis = lut::makeAxis();
    const auto expectBlob =
        [](const std::vector<std::uint8_t>& bytes, const char* data, int size, const char* what)
    {
        ASSERT_EQ(int(bytes.size()), size) << what;
        EXPECT_EQ(std::memcmp(bytes.data(), data, bytes.size()), 0) << what << " differs from its generator";
    };
    expectBlob(lut::encodeAxis(axis), BinaryData::lutInputAxis, BinaryData::lutInputAxisSize, "lutInputAxis");
    expectBlob(lut::encodeTable(lut::solveTable(axis, lut::portResistance(88200.0))), BinaryData::lutTable88k,
               BinaryData::lutTable88kSize, "lutTable88k");
    expectBlob(lut::encodeTable(lut::solveTable(axis, lut::portResistance(192000.0))),
               BinaryData::lutTable192k, BinaryData::lutTable192kSize, "lutTable192k");
}

TEST(LoadTable, ShortAndOddBlobs)
{
    // A value table that ends after two of its three values: the third is appended as 0.
    const unsigned char shortTable[] = {3, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0x80, 0x3f, 0, 0, 0, 0x40};
    std::vector<float> values = {7.0f};
    loadTable(reinterpret_cast<const char*>(shortTable), int(sizeof shortTable), values);
    EXPECT_EQ(values, (std::vector<float>{7.0f, 1.0f, 2.0f, 0.0f}));

    // A grid has no header word: its values follow the count.
    const unsigned char grid[] = {2, 0, 0, 0, 0, 0, 0xc8, 0xc3, 0, 0, 0xc8, 0x43};
    EXPECT_EQ(velmora::test::loadEmbedded(reinterpret_cast<const char*>(grid), int(sizeof grid)),
              (std::vector<float>{-400.0f, 400.0f}));

    // Nothing readable appends nothing; a count without data appends zeros.
    EXPECT_TRUE(velmora::test::loadEmbedded(nullptr, 0).empty());
    EXPECT_TRUE(velmora::test::loadEmbedded(reinterpret_cast<const char*>(grid), 3).empty());
    EXPECT_EQ(velmora::test::loadEmbedded(reinterpret_cast<const char*>(grid), 4),
              (std::vector<float>{0.0f, 0.0f}));
}

TEST(DriveLaw, TaperAndResistance)
{
    struct Case
    {
        double drive, taper, resistance;
    };
    const Case cases[] = {{0.0, 0.0, 500001.0},
                          {0.25, 0.675, 162501.0},
                          {0.5, 0.9, 50001.0},
                          {0.75, 0.975, 12501.0},
                          {1.0, 1.0, 1.0}};

    VelmoraDriveCircuit circuit;
    for (const auto& c : cases)
    {
        EXPECT_NEAR(audioTaper(c.drive), c.taper, 1e-12) << c.drive;
        circuit.setDrive(static_cast<float>(c.drive));
        EXPECT_NEAR(circuit.getModel().netlist[0].value, c.resistance, c.resistance * 1e-6) << c.drive;
        EXPECT_EQ(circuit.getDrive(), static_cast<float>(c.drive));
    }
    EXPECT_EQ(audioTaper(1.0), 1.0);
    EXPECT_EQ(audioTaper(0.0), 0.0);
}

TEST(LutSolver, BlendsByRate)
{
    const auto& t = tables();
    auto at88 = makeSolver(88200.0);
    auto at192 = makeSolver(192000.0);
    auto at44 = makeSolver(44100.0);

    for (float pre : {-350.3f, -12.34f, -0.61f, -0.013f, 0.2f, 3.3f, 399.0f})
    {
        const auto cell = Model::locateLut(pre, t.axis);
        ASSERT_GE(cell.f, 0.0f);
        ASSERT_LE(cell.f, 1.0f);
        const double a = Model::interpolateLut(pre, t.axis, t.t88);
        const double b = Model::interpolateLut(pre, t.axis, t.t192);

        // The solver takes the cell position from the grid's mean step; the cells' widths differ
        // from it by float rounding only.
        const auto k = size_t(cell.k);
        const double slack = 1e-3 * std::abs(double(t.t192[k + 1]) - t.t192[k]) + 1e-7 * std::abs(b);
        EXPECT_NEAR(solveAt(at88, pre), a, slack) << pre;
        EXPECT_NEAR(solveAt(at192, pre), b, slack) << pre;
        EXPECT_NEAR(solveAt(at44, pre), 1.4249 * a - 0.4249 * b, std::abs(a) * 1e-4 + slack) << pre;
    }

    // The grid's ends; a NaN reads the lower end.
    EXPECT_EQ(solveAt(at88, -400.0f), t.t88.front());
    EXPECT_EQ(solveAt(at88, 400.0f), t.t88.back());
    EXPECT_NEAR(solveAt(at88, -400.0f), 0.1143251, 1e-7);
    EXPECT_EQ(solveAt(at88, std::numeric_limits<float>::quiet_NaN()), t.t88.front());
    EXPECT_EQ(solveAt(at88, 0.0f), 0.0f);
    EXPECT_EQ(solveAt(at192, 0.0f), 0.0f);

    // Only port 0 is read and written.
    CircuitVector p = CircuitVector::Constant(3, -1.0f);
    CircuitVector i = CircuitVector::Constant(3, 5.0f);
    at88.solve(p, CircuitMatrix(), CircuitVector(), i);
    EXPECT_EQ(i.size(), 3);
    EXPECT_EQ(i[1], 5.0f);
}

TEST(LutSolver, SolvesTheClipperEquation)
{
    // The table's current satisfies v = p + K i(v) for the diode pair at the table's own rate.
    for (double rate : {88200.0, 192000.0})
    {
        auto solver = makeSolver(rate);
        const double K = lut::portResistance(rate);
        for (double pre = -37.3; pre < 40.0; pre += 0.731)
        {
            const double i = solveAt(solver, float(pre));
            const double v = pre + K * i;
            const double law = -2.0 * 2.52e-9 * std::sinh(v / (0.026 * 1.752));
            // Linear interpolation over 50 mV cells is coarsest at the diodes' knee (about 0.3 %).
            EXPECT_NEAR(i, law, std::abs(law) * 1e-2 + 1e-9) << "rate " << rate << ", p " << pre;
        }
    }
}

TEST(LutSolver, KeepsClampingBeyondTheGrid)
{
    // Past +-400 V the diodes still hold the port near a volt: v = p + K i stays small however
    // large the pre-voltage (a clamped current would let v follow p).
    for (double rate : {88200.0, 192000.0, 44100.0})
    {
        auto solver = makeSolver(rate);
        const auto K = float(lut::portResistance(rate));
        double previous = 0.0;
        for (double pre : {300.0, 400.0, 401.0, 1000.0, 20000.0})
        {
            const double i = solveAt(solver, float(pre), K);
            const double v = pre + K * i;
            EXPECT_GT(v, 0.3) << rate << " Hz, " << pre << " V";
            EXPECT_LT(v, 2.0) << rate << " Hz, " << pre << " V";
            EXPECT_LT(i, previous);
            previous = i;
            EXPECT_NEAR(solveAt(solver, float(-pre), K), -i, std::abs(i) * 1e-5);
        }
    }
}

TEST(LutSolver, AllocatesNothing)
{
    auto solver = makeSolver(96000.0);
    velmora::test::ScopedAllocationCounter counter;
    float sum = 0.0f;
    for (int n = 0; n < 10000; ++n)
        sum += solveAt(solver, -50.0f + 0.01f * float(n));
    EXPECT_EQ(counter.allocations(), 0u);
    EXPECT_TRUE(std::isfinite(sum));
}

TEST(VelmoraDriveCircuit, RestsAtItsOperatingPoint)
{
    // Silence from the first sample: the output stays at its rest value, 0 V (the clipper sits
    // behind a coupling capacitor), to within a microvolt after construction, a change of rate
    // or of drive. A model started from the zero state instead swings by volts.
    VelmoraDriveCircuit circuit;
    const auto excursion = [](auto&& step)
    {
        std::vector<float> buffer(8192, 0.0f);
        step(buffer.data(), int(buffer.size()));
        float largest = 0.0f;
        for (float s : buffer)
            largest = std::max(largest, std::abs(s));
        return largest;
    };
    const auto run = [&](float* b, int n) { circuit.process(b, n); };

    EXPECT_LT(excursion(run), 1e-6f) << "after construction";
    for (double rate : {88200.0, 192000.0, 96000.0, 44100.0})
    {
        circuit.prepare(rate);
        EXPECT_LT(excursion(run), 1e-6f) << "after prepare at " << rate;
    }
    circuit.setDrive(0.7f);
    EXPECT_LT(excursion(run), 1e-6f) << "after a drive change";

    auto cold = std::make_unique<Model>(velmoraDriveNetlist(), 88200.0, 3, 0, false);
    EXPECT_GT(excursion(
                  [&](float* b, int n)
                  {
                      for (int k = 0; k < n; ++k)
                          b[k] = cold->processSample(b[k]);
                  }),
              0.1f);
}

TEST(VelmoraDriveCircuit, ProcessIgnoresEmptyBuffers)
{
    VelmoraDriveCircuit circuit;
    float sample = 1.0f;
    circuit.process(&sample, 0);
    circuit.process(&sample, -5);
    EXPECT_EQ(sample, 1.0f);
    circuit.process(nullptr, 0);
}

TEST(VelmoraDriveCircuit, LevelIsAPlainValue)
{
    VelmoraDriveCircuit circuit;
    EXPECT_EQ(circuit.getLevel(), -1.0f);
    EXPECT_EQ(circuit.getDrive(), -1.0f);
    circuit.setLevel(0.8f);
    EXPECT_EQ(circuit.getLevel(), 0.8f);
}
