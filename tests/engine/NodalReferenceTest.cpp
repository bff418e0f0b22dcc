// The engine with its own Newton solve against an independent simulation of the same netlist in
// double precision: modified nodal analysis with the trapezoidal rule's companion models (the
// discretisation the nodal DK method uses), the diode pair's equation solved by bisection.
#include "EngineTestNetlists.h"
#include "engine/Model.h"

#include <gtest/gtest.h>

#include <Eigen/Dense>

#include <cmath>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <vector>

namespace
{
// An antiparallel diode pair's conduction current from its first node to its second.
double diodePairCurrent(double v)
{
    return 2.0 * 2.52e-9 * std::sinh(v / (0.026 * 1.752));
}

// Resistors, capacitors, inputs, outputs, amplifiers (the engine's gain of 100000 on the input
// pair's reversed difference, the record's value across the input pair) and one diode pair.
class NodalReference
{
public:
    NodalReference(const std::vector<CircuitComponent>& netlist, double rate)
    {
        int nodes = 0;
        for (const auto& record : netlist)
            for (int node : record.nodes)
                nodes = std::max(nodes, node);
        int sources = 0, amplifiers = 0;
        for (const auto& record : netlist)
        {
            sources += record.type == ComponentTypes::Input ? 1 : 0;
            amplifiers += record.type == ComponentTypes::Amplifier ? 1 : 0;
        }

        const int size = nodes + sources + amplifiers;
        Eigen::MatrixXd dc = Eigen::MatrixXd::Zero(size, size);
        Eigen::MatrixXd companions = Eigen::MatrixXd::Zero(size, size);
        values = Eigen::VectorXd::Zero(size);
        const auto conductance = [](Eigen::MatrixXd& Y, int a, int b, double g)
        {
            if (a > 0)
                Y(a - 1, a - 1) += g;
            if (b > 0)
                Y(b - 1, b - 1) += g;
            if (a > 0 && b > 0)
            {
                Y(a - 1, b - 1) -= g;
                Y(b - 1, a - 1) -= g;
            }
        };
        // A branch current variable entering node a and leaving node b, and its row.
        const auto branch = [](Eigen::MatrixXd& Y, int row, int a, int b, double sign)
        {
            if (a > 0)
            {
                Y(a - 1, row) += 1.0;
                Y(row, a - 1) += sign;
            }
            if (b > 0)
            {
                Y(b - 1, row) -= 1.0;
                Y(row, b - 1) -= sign;
            }
        };

        int source = 0, amplifier = 0;
        for (const auto& record : netlist)
        {
            const auto& n = record.nodes;
            switch (record.type)
            {
                case ComponentTypes::Resistor:
                    conductance(dc, n[0], n[1], 1.0 / record.value);
                    break;
                case ComponentTypes::Capacitor:
                    capacitors.push_back({n[0], n[1], 2.0 * record.value * rate, 0.0});
                    conductance(companions, n[0], n[1], capacitors.back().conductance);
                    break;
                case ComponentTypes::Input:
                {
                    const int row = nodes + source++;
                    branch(dc, row, n[0], n[1], 1.0);
                    values[row] = record.value;
                    inputRows.push_back(row);
                    break;
                }
                case ComponentTypes::Amplifier:
                {
                    // v(c) - v(d) + gain (v(a) - v(b)) = 0, the output pair driven by the current.
                    const int row = nodes + sources + amplifier++;
                    conductance(dc, n[0], n[1], 1.0 / record.value);
                    branch(dc, row, n[2], n[3], 1.0);
                    if (n[0] > 0)
                        dc(row, n[0] - 1) += 100000.0;
                    if (n[1] > 0)
                        dc(row, n[1] - 1) -= 100000.0;
                    break;
                }
                case ComponentTypes::Nonlinear1:
                    port = {n[0], n[1]};
                    break;
                case ComponentTypes::Output:
                    outputs.push_back({n[0], n[1]});
                    break;
                default:
                    throw std::logic_error("the reference simulates no record of type " +
                                           std::to_string(record.type));
            }
        }

        // The operating point: capacitors open, the diodes at their own solution.
        {
            const Eigen::FullPivLU<Eigen::MatrixXd> rest(dc);
            solution = solveWithDiodes(rest, values);
            for (auto& c : capacitors)
                c.history = c.conductance * across(c.a, c.b); // no current at rest
        }
        system.compute(dc + companions);
    }

    double step(double sample)
    {
        Eigen::VectorXd rhs = values;
        rhs[inputRows[0]] = sample;
        for (const auto& c : capacitors)
        {
            if (c.a > 0)
                rhs[c.a - 1] += c.history;
            if (c.b > 0)
                rhs[c.b - 1] -= c.history;
        }
        solution = solveWithDiodes(system, rhs);

        // Trapezoidal rule: i' = g v' - (g v + i), so the next history is g v' + i'.
        for (auto& c : capacitors)
        {
            const double v = across(c.a, c.b);
            const double current = c.conductance * v - c.history;
            c.history = c.conductance * v + current;
        }
        return across(outputs[0].first, outputs[0].second);
    }

private:
    struct Capacitor
    {
        int a, b;
        double conductance, history;
    };

    double across(int a, int b) const
    {
        return (a > 0 ? solution[a - 1] : 0.0) - (b > 0 ? solution[b - 1] : 0.0);
    }

    // Y x + I(v) e = rhs, with e the port's incidence: x = x0 - I z, and the port voltage
    // v = p - R I(v) with p and R from x0 and z. v lies between 0 and p, where the increasing
    // v - p + R I(v) changes sign.
    Eigen::VectorXd solveWithDiodes(const Eigen::FullPivLU<Eigen::MatrixXd>& Y,
                                    const Eigen::VectorXd& rhs) const
    {
        Eigen::VectorXd incidence = Eigen::VectorXd::Zero(rhs.size());
        if (port.first > 0)
            incidence[port.first - 1] = 1.0;
        if (port.second > 0)
            incidence[port.second - 1] = -1.0;
        const Eigen::VectorXd x0 = Y.solve(rhs), z = Y.solve(incidence);
        const auto at = [&](const Eigen::VectorXd& x)
        { return (port.first > 0 ? x[port.first - 1] : 0.0) - (port.second > 0 ? x[port.second - 1] : 0.0); };
        const double p = at(x0), R = at(z);

        double low = std::min(0.0, p), high = std::max(0.0, p);
        for (int k = 0; k < 80; ++k)
        {
            const double mid = 0.5 * (low + high);
            (mid - p + R * diodePairCurrent(mid) < 0.0 ? low : high) = mid;
        }
        return x0 - diodePairCurrent(0.5 * (low + high)) * z;
    }

    Eigen::VectorXd values, solution;
    Eigen::FullPivLU<Eigen::MatrixXd> system;
    std::vector<Capacitor> capacitors;
    std::vector<int> inputRows;
    std::vector<std::pair<int, int>> outputs;
    std::pair<int, int> port{0, 0};
};

struct Comparison
{
    double relativeRms, worst, peak;
};

Comparison compare(const std::vector<double>& ours, const std::vector<double>& reference)
{
    double errorSquares = 0.0, squares = 0.0, worst = 0.0, peak = 0.0;
    for (size_t n = 0; n < ours.size(); ++n)
    {
        const double e = ours[n] - reference[n];
        errorSquares += e * e;
        squares += reference[n] * reference[n];
        worst = std::max(worst, std::abs(e));
        peak = std::max(peak, std::abs(reference[n]));
    }
    return {std::sqrt(errorSquares / squares), worst, peak};
}
} // namespace

// The pedal's netlist with the double-diode law and no custom solver, driven well into clipping:
// the plain and the step-halving Newton follow the circuit from sample to sample.
TEST(NodalReference, PedalWithTheDiodePairFollowsTheCircuit)
{
    const double rate = 88200.0;
    const int samples = 8820; // 0.1 s
    for (double amplitude : {0.5, 5.0})
    {
        NodalReference reference(velmora::test::pedalNetlist(), rate);
        std::vector<double> input(samples), expected(samples);
        for (int n = 0; n < samples; ++n)
        {
            input[size_t(n)] = amplitude * std::sin(2.0 * M_PI * 1000.0 * n / rate);
            expected[size_t(n)] = reference.step(input[size_t(n)]);
        }

        for (int variant : {0, 1})
        {
            SCOPED_TRACE(testing::Message() << amplitude << " V, Newton variant " << variant);
            auto model = std::make_unique<Model>(velmora::test::pedalNetlist(), rate, 2, variant, true);
            std::vector<double> ours(samples);
            for (int n = 0; n < samples; ++n)
                ours[size_t(n)] = model->processSample(static_cast<float>(input[size_t(n)]));

            const auto c = compare(ours, expected);
            EXPECT_LT(c.relativeRms, 1e-3);
            EXPECT_LT(c.worst, 0.01);
            EXPECT_GT(c.peak, 0.5); // the diodes clip
            std::printf("%.1f V, variant %d: rms error %.2e of rms, worst %.2e V of peak %.3f V\n", amplitude,
                        variant, c.relativeRms, c.worst, c.peak);
        }
    }
}
