// The per-sample path allocates nothing, whichever way the port equation is answered.
#include "AllocationCounter.h"
#include "EngineTestNetlists.h"
#include "engine/Model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using velmora::test::ScopedAllocationCounter;

namespace
{
class ConstantSolver : public CustomSolver
{
public:
    void solve(const CircuitVector& p, const CircuitMatrix&, const CircuitVector&, CircuitVector& i) override
    {
        i[0] = -1e-4f * p[0];
    }
};

size_t allocationsWhileStepping(Model& model, int samples)
{
    ScopedAllocationCounter counter;
    float sum = 0.0f;
    for (int n = 0; n < samples; ++n)
        sum += model.processSample(2.0f * std::sin(0.01f * float(n)));
    EXPECT_TRUE(std::isfinite(sum));
    return counter.allocations();
}
} // namespace

TEST(RealtimeSafety, CounterSeesAllocations)
{
    ScopedAllocationCounter counter;
    auto p = std::make_unique<int>(3);
    EXPECT_EQ(counter.allocations(), 1u);
    Eigen::MatrixXd m(10, 10); // Eigen allocates through malloc, not operator new
    EXPECT_EQ(counter.allocations(), 2u);
}

TEST(RealtimeSafety, StepsAllocateNothing)
{
    // Custom solver on the pedal's netlist.
    auto pedal = std::make_unique<Model>(velmora::test::pedalNetlist(), 88200.0, 3, 0, true);
    ConstantSolver solver;
    pedal->customSolver = &solver;
    EXPECT_EQ(allocationsWhileStepping(*pedal, 5000), 0u);

    // General Newton, plain and step-halving, with both diode laws.
    for (int kind : {2, 3})
        for (int variant : {0, 1})
        {
            auto clipper =
                std::make_unique<Model>(velmora::test::diodeClipper(), 96000.0, kind, variant, true);
            EXPECT_EQ(allocationsWhileStepping(*clipper, 5000), 0u) << kind << "/" << variant;
        }

    // A linear model and the four-port path.
    auto rc = std::make_unique<Model>(velmora::test::rcLowPass(), 44100.0, 0, 0, true);
    EXPECT_EQ(allocationsWhileStepping(*rc, 1000), 0u);
}

TEST(RealtimeSafety, InitialStateAllocatesNothing)
{
    auto pedal = std::make_unique<Model>(velmora::test::pedalNetlist(), 88200.0, 3, 0, true);
    ConstantSolver solver;
    pedal->customSolver = &solver;

    ScopedAllocationCounter counter;
    pedal->initialiseState();
    EXPECT_EQ(counter.allocations(), 0u);
}

TEST(RealtimeSafety, LargestModelStepsWithoutAllocating)
{
    // 28 states and an eight-port general Newton solve (the law answers zero).
    std::vector<CircuitComponent> netlist = velmora::test::rcLowPass();
    for (int k = 0; k < 27; ++k)
        netlist.push_back({ComponentTypes::Capacitor, 1e-9 * (k + 1), {2, 0}, "C"});
    for (int k = 0; k < 2; ++k)
        netlist.push_back({ComponentTypes::Nonlinear4, 0.0, {2, 0, 2, 0, 2, 0, 2, 0}, "N"});

    auto model = std::make_unique<Model>(netlist, 44100.0, 0, 1, true);
    EXPECT_EQ(allocationsWhileStepping(*model, 200), 0u);

    ScopedAllocationCounter counter;
    model->initialiseState();
    EXPECT_EQ(counter.allocations(), 0u);
}
