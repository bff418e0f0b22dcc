/*
 * Builds small circuits as netlists, constructs a Model from each and checks it against closed
 * forms, hand recursions, expected matrix shapes or a second Model. Most tests go through
 * makeModel, then read the model's public matrices, counts and state directly or step it with
 * processSample. Stepping advances the state x, so the order of calls within a test matters, and
 * tests that start from zero switch off the initial operating point. Later groups cover
 * rebuilding, netlists with missing or odd records, refusals by exception, and repeatability.
 */
#include "engine/Model.h"
#include "EngineTestNetlists.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <stdexcept>

using velmora::test::pedalNetlist;
using velmora::test::rcLowPass;

namespace
{
// The operating point is solved by default, so a model starts at rest for its stamped input
// values. Tests that compare against a zero-state formula pass false as the last argument. The
// fourth Model argument, the Newton variant, stays at 0 here.
std::unique_ptr<Model> makeModel(const std::vector<CircuitComponent>& netlist, double rate = 44100.0,
                                 NonlinearityKind kind = 0, bool initialState = true)
{
    return std::make_unique<Model>(netlist, rate, kind, 0, initialState);
}

// NaN and both infinities fail the check; a matrix without entries passes, since there is nothing
// to reject.
bool allFinite(const CircuitMatrix& m)
{
    return m.array().isFinite().all();
}

// A failure is reported at these lines rather than at the caller's, so the name is what tells
// which matrix had the wrong shape. Both dimensions are checked even if the first one is wrong.
void expectSize(const CircuitMatrix& m, Eigen::Index rows, Eigen::Index cols, const char* name)
{
    EXPECT_EQ(m.rows(), rows) << name;
    EXPECT_EQ(m.cols(), cols) << name;
}
} // namespace

// With one state the matrices are scalars. For g = 0.001 and gc = 0.0882 the sum is 0.0892, giving
// A = 0.0872 / 0.0892 = 0.97758 and E = 0.001 / 0.0892 = 0.01121.
TEST(ModelMatrices, RcLowPassMatchesClosedForm)
{
    auto model = makeModel(rcLowPass(), 44100.0, 0, false);

    const double g = 1.0 / 1000.0, gc = 2.0 * 1e-6 * 44100.0;
    // Stops the test before the element reads below if the model does not have its single state.
    ASSERT_EQ(model->A.rows(), 1);
    EXPECT_NEAR(model->A(0, 0), (gc - g) / (gc + g), 1e-6);
    EXPECT_NEAR(model->B(0, 0), 2.0 * g * gc / (gc + g), 1e-8);
    EXPECT_NEAR(model->D(0, 0), 1.0 / (gc + g), 1e-4);
    EXPECT_NEAR(model->E(0, 0), g / (gc + g), 1e-7);

    // Without nonlinear ports the port dimension is zero, but the matrices keep their other
    // dimension: C has the state's row, G and H a column for the state and the input.
    expectSize(model->C, 1, 0, "C");
    expectSize(model->G, 0, 1, "G");
    expectSize(model->H, 0, 1, "H");
    // F collapses to 0 by 0 without ports, although the circuit has one output; it does not keep
    // an output row.
    expectSize(model->F, 0, 0, "F");
    expectSize(model->K, 0, 0, "K");
    ASSERT_EQ(model->x.size(), 1);
    EXPECT_EQ(model->x[0], 0.0f);
}

// The first output is E alone, because x is still zero. That step leaves x = B = 0.0019776, so the
// second output is D x + E = 11.2108 * 0.0019776 + 0.0112108 = 0.0333809. An engine that updated
// the state before forming the output would fail on the first value.
TEST(ModelMatrices, RcLowPassStepResponse)
{
    auto model = makeModel(rcLowPass(), 44100.0, 0, false);

    // Trapezoidal-rule step response of the RC low-pass, from the state before each step.
    const double expected[] = {0.0112108, 0.0333809, 0.0550540, 0.0762411};
    for (double e : expected)
        EXPECT_NEAR(model->processSample(1.0f), e, 2e-7);
}

TEST(ModelMatrices, StepResponseFollowsTheBilinearRecursion)
{
    // The same low-pass at another rate against the recursion y[n] = a y[n-1] + b (x[n] + x[n-1]).
    const double rate = 96000.0, R = 1000.0, Cap = 1e-6;
    // Here k = 192, so a = 191/193 and b = 1/193.
    const double k = 2.0 * R * Cap * rate;
    const double a = (k - 1.0) / (k + 1.0), b = 1.0 / (k + 1.0);

    auto model = makeModel(rcLowPass(), rate, 0, false);
    // Zero history matches the model's zero state, which is why the operating point is switched
    // off above.
    double y = 0.0, xPrev = 0.0;
    for (int n = 0; n < 200; ++n)
    {
        const double in = std::sin(0.05 * n);
        y = a * y + b * (in + xPrev);
        xPrev = in;
        // The recursion feeds back its own double-precision y, so the tolerance has to cover the
        // rounding that the float model accumulates over the run. The assertion stops at the first
        // sample that departs.
        ASSERT_NEAR(model->processSample(static_cast<float>(in)), y, 2e-5) << "sample " << n;
    }
}

TEST(ModelMatrices, AmplifierFollowerGainIgnoresRecordValue)
{
    for (double value : {1.0, 1e3, 1e7})
    {
        // The amplifier's output node 2 is also its first input node, which closes the loop: v2 +
        // 100000 (v2 - v1) = 0, so v2 = v1 * 100000 / 100001. The record's value loads only the
        // input pair, and both of those nodes are driven, so it cannot change the result.
        const std::vector<CircuitComponent> follower = {
            {ComponentTypes::Amplifier, value, {2, 1, 2, 0}, "U1"},
            {ComponentTypes::Input, 0.0, {1, 0}, "IN"},
            {ComponentTypes::Output, 0.0, {2, 0}, "OUT"},
        };
        auto model = makeModel(follower);
        ASSERT_EQ(model->E.rows(), 1);
        // The finite gain gives 0.99999, which is 1e-5 below unity. The tolerance is ten times
        // smaller, so an ideal follower would fail.
        EXPECT_NEAR(model->E(0, 0), 100000.0 / 100001.0, 1e-6) << "value " << value;
        EXPECT_NEAR(model->processSample(0.5f), 0.5 * 100000.0 / 100001.0, 1e-6);
    }
}

// Pins the index of each category in componentCounts and the shapes that follow from the counts.
TEST(ModelMatrices, PedalNetlistSizes)
{
    auto model = makeModel(pedalNetlist(), 44100.0, 3);

    EXPECT_EQ(model->componentCounts[0], 11); // resistors
    EXPECT_EQ(model->componentCounts[1], 6);  // capacitors
    EXPECT_EQ(model->componentCounts[2], 2);  // inputs
    EXPECT_EQ(model->componentCounts[3], 1);  // outputs
    EXPECT_EQ(model->componentCounts[4], 1);  // amplifiers
    EXPECT_EQ(model->componentCounts[6], 1);  // ports
    EXPECT_EQ(model->componentCounts[7], 13); // nodes

    // Six capacitors give six states. A is states by states, B states by inputs, C states by
    // ports; D, E and F have a row per output, and G, H and K a row per port, with columns for
    // states, inputs and ports in turn.
    expectSize(model->A, 6, 6, "A");
    expectSize(model->B, 6, 2, "B");
    expectSize(model->C, 6, 1, "C");
    expectSize(model->D, 1, 6, "D");
    expectSize(model->E, 1, 2, "E");
    expectSize(model->F, 1, 1, "F");
    expectSize(model->G, 1, 6, "G");
    expectSize(model->H, 1, 2, "H");
    expectSize(model->K, 1, 1, "K");
    ASSERT_EQ(model->u.size(), 2);
    // The second input holds its record's value from construction on, before any sample is
    // processed.
    EXPECT_EQ(model->u[1], 9.0f);
    EXPECT_GT(model->K(0, 0),
              0.0f); // v = p + K i with i the negative element current: K is the port's source resistance
}

// The state at rest is the companion conductance times the capacitor voltage: 2 * 1e-6 * 44100 * 1
// V = 0.0882. A sample equal to the stamped input must then reproduce it: 0.97758 * 0.0882 +
// 0.0019776 = 0.0882, and the output is 0.98879 + 0.01121 = 1.
TEST(ModelInitialState, RcLowPassRestsAtTheInput)
{
    auto model = makeModel(rcLowPass(1.0));
    ASSERT_EQ(model->x.size(), 1);
    EXPECT_NEAR(model->x[0], 0.0882f, 1e-6);

    EXPECT_NEAR(model->processSample(1.0f), 1.0f, 1e-6);
    EXPECT_NEAR(model->x[0], 0.0882f, 1e-6);
}

TEST(ModelInitialState, DisabledLeavesZeroState)
{
    auto model = makeModel(rcLowPass(1.0), 44100.0, 0, false);
    EXPECT_EQ(model->x[0], 0.0f);
}

TEST(ModelInitialState, PedalStartsAtItsOperatingPoint)
{
    // Silence from the first sample on leaves the state where it is: no start-up transient.
    auto model = makeModel(pedalNetlist(), 88200.0, 3);
    // A copy taken before the first step, because processSample changes x.
    const CircuitVector rest = model->x;
    const float first = model->processSample(0.0f);
    for (int n = 0; n < 2000; ++n)
        ASSERT_NEAR(model->processSample(0.0f), first, 1e-6f);
    // The bound is relative to the size of the resting state, with a small absolute term so that
    // it still means something if that state is near zero.
    EXPECT_LT((model->x - rest).norm(), 1e-3f * rest.norm() + 1e-6f);
}

// Rebuilding recomputes the matrices from the edited netlist but leaves x alone, so a value can
// change while the model runs. Changing the sample rate discards the state instead.
TEST(ModelLifecycle, RebuildKeepsStateAndSetSampleRateStartsAfresh)
{
    auto model = makeModel(rcLowPass(), 44100.0, 0, false);
    for (int n = 0; n < 10; ++n)
        model->processSample(1.0f);
    const float state = model->x[0];
    ASSERT_GT(state, 0.0f);

    model->netlist[1].value = 2000.0;
    model->rebuild();
    // Exact equality is intended: the state must be left untouched, not recomputed to a nearby
    // value.
    EXPECT_EQ(model->x[0], state);
    // With 2000 ohms, E = 0.0005 / (0.0005 + 0.0882) = 0.00564, about half its former value, which
    // shows that the edit reached the matrices.
    EXPECT_NEAR(model->E(0, 0), (1.0 / 2000.0) / (1.0 / 2000.0 + 2e-6 * 44100.0), 1e-7);

    model->setSampleRate(48000.0);
    EXPECT_EQ(model->x[0], 0.0f); // computeInitialState is off
    EXPECT_DOUBLE_EQ(model->T, 1.0 / 48000.0);
}

// The sample replaces only the first input's entry in u; later inputs act as constant supplies.
// Input order in the netlist therefore decides which source carries the signal.
TEST(ModelLifecycle, TwoInputsKeepTheSecondStampedValue)
{
    std::vector<CircuitComponent> netlist = {
        {ComponentTypes::Input, 0.0, {1, 0}, "IN"},       {ComponentTypes::Input, 9.0, {2, 0}, "SUPPLY"},
        {ComponentTypes::Resistor, 1000.0, {1, 3}, "R1"}, {ComponentTypes::Resistor, 1000.0, {2, 3}, "R2"},
        {ComponentTypes::Output, 0.0, {3, 0}, "MID"},     {ComponentTypes::Output, 0.0, {2, 0}, "SUPPLY OUT"},
    };
    auto model = makeModel(netlist);
    EXPECT_EQ(model->u[0], 0.0f);
    EXPECT_EQ(model->u[1], 9.0f);

    // Equal resistors put node 3 midway between the sources: (1 + 9) / 2 = 5. The return value is
    // the first output, and further outputs are read from y.
    EXPECT_NEAR(model->processSample(1.0f), 5.0f, 1e-5);
    EXPECT_EQ(model->u[1], 9.0f);
    ASSERT_EQ(model->y.size(), 2);
    EXPECT_NEAR(model->y[1], 9.0f, 1e-5);
}

TEST(ModelDegenerate, NetlistsWithoutSomeCategories)
{
    // Empty netlist: nothing to stamp, nothing fails.
    {
        auto model = makeModel({});
        expectSize(model->E, 0, 0, "E");
        expectSize(model->H, 0, 0, "H");
        expectSize(model->A, 0, 0, "A");
        EXPECT_EQ(model->x.size(), 0);
        EXPECT_EQ(model->processSample(1.0f), 0.0f);
    }
    // No reactive element: the output follows the current sample only.
    {
        const std::vector<CircuitComponent> divider = {
            {ComponentTypes::Input, 0.0, {1, 0}, "IN"},
            {ComponentTypes::Resistor, 1000.0, {1, 2}, "R1"},
            {ComponentTypes::Resistor, 3000.0, {2, 0}, "R2"},
            {ComponentTypes::Output, 0.0, {2, 0}, "OUT"},
        };
        auto model = makeModel(divider);
        expectSize(model->A, 0, 0, "A");
        // With no states D is 0 by 0, even though there is an output.
        expectSize(model->D, 0, 0, "D");
        EXPECT_EQ(model->x.size(), 0);
        // The divider passes 3000 / 4000 = 0.75 of the input, so 2 V gives 1.5 V. The following
        // negative sample shows that nothing of it is remembered.
        EXPECT_NEAR(model->processSample(2.0f), 1.5f, 1e-6);
        EXPECT_NEAR(model->processSample(-1.0f), -0.75f, 1e-6);
    }
    // No input: the sample has no effect. No output: the step returns 0.
    {
        auto noInput = rcLowPass();
        // The input is the first record of the low-pass, and further down the output is the last
        // one; both removals rely on that order.
        noInput.erase(noInput.begin());
        auto model = makeModel(noInput, 44100.0, 0, false); // node 1 floats: no DC operating point
        expectSize(model->B, 1, 0, "B");
        expectSize(model->E, 1, 0, "E");
        EXPECT_EQ(model->processSample(1.0f), 0.0f);

        auto noOutput = rcLowPass();
        noOutput.pop_back();
        auto silent = makeModel(noOutput);
        // Having no outputs leaves D with its state column, unlike the case without states.
        expectSize(silent->D, 0, 1, "D");
        EXPECT_EQ(silent->processSample(1.0f), 0.0f);
    }
}

// Nodes are counted by the highest number used, so the gap at 3 and 4 still takes up places.
// Nothing connects to those nodes, and their empty rows would make a plain nodal matrix singular,
// hence the check for finite entries.
TEST(ModelDegenerate, UnusedNodeGivesFiniteMatrices)
{
    auto netlist = rcLowPass();
    netlist[3].nodes = {5, 0}; // nodes 3 and 4 exist in no record
    netlist.push_back({ComponentTypes::Resistor, 1000.0, {5, 0}, "R2"});
    auto model = makeModel(netlist);
    EXPECT_EQ(model->componentCounts[7], 5);
    for (const auto* m : {&model->A, &model->B, &model->D, &model->E})
        EXPECT_TRUE(allFinite(*m));
}

TEST(ModelDegenerate, RecordsTheModelDoesNotStamp)
{
    auto netlist = rcLowPass();
    netlist.push_back({ComponentTypes::Reserved, 0.0, {}, "spare"});
    netlist.push_back({13, 1.0, {40, 0}, "unknown"});
    netlist.push_back({-1, 1.0, {2, 0}, "unknown"});
    // Only the first two nodes of a resistor are connected, but the third still raises the node
    // count to 41.
    netlist.push_back({ComponentTypes::Resistor, 1e9, {2, 0, 41}, "extra node"});

    // The diagnostics are printed during construction, so capturing has to begin before the model
    // is made.
    testing::internal::CaptureStdout();
    auto model = makeModel(netlist);
    const std::string constructionOutput = testing::internal::GetCapturedStdout();

    EXPECT_EQ(model->componentCounts[5], 1);  // reserved
    EXPECT_EQ(model->componentCounts[7], 41); // unknown records and unread nodes still count
    EXPECT_EQ(model->componentCounts[0], 2);

    // One diagnostic line per unknown record and rebuild.
    auto lines = [](const std::string& s) { return std::count(s.begin(), s.end(), '\n'); };
    // The two unknown type codes give one line each; the reserved record is counted without a
    // message.
    EXPECT_EQ(lines(constructionOutput), 2);
    testing::internal::CaptureStdout();
    model->rebuild();
    EXPECT_EQ(lines(testing::internal::GetCapturedStdout()), 2);

    // The extra records change nothing but a 1 GOhm load.
    auto plain = makeModel(rcLowPass());
    EXPECT_NEAR(model->processSample(1.0f), plain->processSample(1.0f), 1e-6);
}

TEST(ModelDegenerate, GroundNodesAndCoincidentNodes)
{
    // {0, 0} is counted but stamps nothing; {4, 4} leaves the second node's -1.
    std::vector<CircuitComponent> netlist = rcLowPass();
    netlist.push_back({ComponentTypes::Resistor, 10.0, {0, 0}, "shorted"});
    netlist.push_back({ComponentTypes::Resistor, 10.0, {2, 2}, "loop"});
    auto model = makeModel(netlist);
    auto plain = makeModel(rcLowPass());
    EXPECT_EQ(model->componentCounts[0], 3);

    // A self-loop on node 2 stamps -1 twice into one entry, adding 1/R to node 2.
    const double g = 1.0 / 1000.0, gc = 2e-6 * 44100.0, gl = 1.0 / 10.0;
    // The loop adds 0.1 to the total conductance, so E falls from 0.0112 to 0.001 / 0.1892 =
    // 0.00529.
    EXPECT_NEAR(model->E(0, 0), g / (g + gc + gl), 1e-6);
    EXPECT_NE(model->E(0, 0), plain->E(0, 0));
}

TEST(ModelDegenerate, OnePortCodesNineAndTenAreTheSame)
{
    auto a = velmora::test::diodeClipper();
    auto b = a;
    // Record 3 is the clipper's nonlinear element. Only its type code changes, so both models must
    // do the same arithmetic and agree bit for bit.
    b[3].type = ComponentTypes::Nonlinear1B;
    auto ma = makeModel(a, 96000.0, 2);
    auto mb = makeModel(b, 96000.0, 2);
    for (int n = 0; n < 500; ++n)
    {
        const float in = 3.0f * std::sin(0.02f * n);
        ASSERT_EQ(ma->processSample(in), mb->processSample(in));
    }
}

// Each netlist must be refused with std::invalid_argument, and the message must point to the
// offending record. Another exception type would escape the loop and fail the test.
TEST(ModelValidation, RefusesNetlistsItCannotHold)
{
    struct Case
    {
        const char* what;
        std::vector<CircuitComponent> netlist;
        const char* mentions;
    };

    std::vector<CircuitComponent> tooManyStates = rcLowPass();
    // The names run from C2 to C29, and with the low-pass's own capacitor the last one is state
    // 29. The message must name the record that crosses the limit.
    for (int k = 0; k < 28; ++k)
        tooManyStates.push_back({ComponentTypes::Capacitor, 1e-9, {2, 0}, "C" + std::to_string(k + 2)});

    std::vector<CircuitComponent> tooManyPorts;
    // Eight records of four ports each make 32. They all share one name, so the message is matched
    // on the record's position instead.
    for (int k = 0; k < 8; ++k)
        tooManyPorts.push_back({ComponentTypes::Nonlinear4, 0.0, {1, 0, 1, 0, 1, 0, 1, 0}, "tube"});

    const Case cases[] = {
        {"29 states", tooManyStates, "C29"},
        {"32 ports", tooManyPorts, "record 7"},
        {"short node list", {{ComponentTypes::Resistor, 1.0, {1}, "R9"}}, "R9"},
        {"amplifier with three nodes", {{ComponentTypes::Amplifier, 1.0, {1, 2, 3}, "U1"}}, "U1"},
        {"capacitor after Type11",
         {{ComponentTypes::Type11, 1.0, {1, 0}, "T1"}, {ComponentTypes::Capacitor, 1e-9, {1, 0}, "C7"}},
         "C7"},
        {"Type11 with amplifier",
         {{ComponentTypes::Amplifier, 1.0, {1, 0, 2, 0}, "U1"}, {ComponentTypes::Type11, 1.0, {1, 0}, "T1"}},
         "T1"},
    };

    for (const auto& c : cases)
    {
        try
        {
            Model model(c.netlist, 44100.0, 0, 0, true);
            ADD_FAILURE() << c.what << " was accepted";
        }
        catch (const std::invalid_argument& e)
        {
            EXPECT_NE(std::string(e.what()).find(c.mentions), std::string::npos)
                << c.what << ": " << e.what();
        }
    }
}

// One capacitor from the low-pass and 27 more give exactly 28 states, the largest count that is
// accepted; one more is refused by the test above.
TEST(ModelValidation, AcceptsTheCapacityLimit)
{
    std::vector<CircuitComponent> netlist = rcLowPass();
    for (int k = 0; k < 27; ++k)
        netlist.push_back({ComponentTypes::Capacitor, 1e-9, {2, 0}, "C"});
    auto model = makeModel(netlist);
    EXPECT_EQ(model->A.rows(), 28);
    EXPECT_TRUE(std::isfinite(model->processSample(1.0f)));
}

// A Type11 record adds a state of its own after the capacitor's, so A grows to 2 by 2 with a
// single capacitor.
TEST(ModelType11, EntriesFollowTheReactiveElements)
{
    const std::vector<CircuitComponent> netlist = {
        {ComponentTypes::Input, 0.0, {1, 0}, "IN"},      {ComponentTypes::Resistor, 1000.0, {1, 2}, "R1"},
        {ComponentTypes::Capacitor, 1e-6, {2, 0}, "C1"}, {ComponentTypes::Type11, 1e-3, {2, 0}, "T1"},
        {ComponentTypes::Output, 0.0, {2, 0}, "OUT"},
    };
    auto model = makeModel(netlist);
    expectSize(model->A, 2, 2, "A");
    expectSize(model->B, 2, 1, "B");
    expectSize(model->D, 1, 2, "D");
    EXPECT_EQ(model->x.size(), 2);
    for (int n = 0; n < 100; ++n)
        ASSERT_TRUE(std::isfinite(model->processSample(std::sin(0.1f * n))));
}

// The two models are stepped in turn, so mutable state shared between instances, or a member left
// uninitialised, could show up as a difference.
TEST(ModelProcess, IdenticalModelsGiveIdenticalOutput)
{
    auto a = makeModel(pedalNetlist(), 88200.0, 3);
    auto b = makeModel(pedalNetlist(), 88200.0, 3);
    for (int n = 0; n < 2000; ++n)
    {
        const float in = 0.5f * std::sin(0.01f * n);
        ASSERT_EQ(a->processSample(in), b->processSample(in));
    }
}

TEST(ModelProcess, ConcatenationHandlesEmptyOperands)
{
    const Eigen::MatrixXd a = Eigen::MatrixXd::Constant(2, 3, 1.0);
    // An operand with no rows still carries a column count of 3.
    const Eigen::MatrixXd none(0, 3);
    EXPECT_EQ(Model::concatenateVertically(a, none), a);
    EXPECT_EQ(Model::concatenateVertically(none, none).rows(), 0);

    const Eigen::MatrixXd b = Eigen::MatrixXd::Constant(2, 1, 2.0);
    const Eigen::MatrixXd joined = Model::concatenateHorizontally(a, b);
    EXPECT_EQ(joined.cols(), 4);
    // Column 3 is the first one taken from the right operand, so the value 2 confirms the order of
    // joining.
    EXPECT_EQ(joined(1, 3), 2.0);
    EXPECT_EQ(Model::concatenateHorizontally(a, Eigen::MatrixXd(2, 0)), a);
}
