#pragma once

#include "engine/CircuitComponent.h"

#include <vector>

// Netlists shared by the engine tests.
namespace velmora::test
{
// 1 kOhm from the input at node 1 to node 2, 1 uF from node 2 to ground, output at node 2.
inline std::vector<CircuitComponent> rcLowPass(double inputValue = 0.0)
{
    return {
        {ComponentTypes::Input, inputValue, {1, 0}, "IN"},
        {ComponentTypes::Resistor, 1000.0, {1, 2}, "R1"},
        {ComponentTypes::Capacitor, 1e-6, {2, 0}, "C1"},
        {ComponentTypes::Output, 0.0, {2, 0}, "OUT"},
    };
}

// Series resistor into a capacitor with an antiparallel diode pair across it.
inline std::vector<CircuitComponent> diodeClipper(double resistance = 2200.0, double capacitance = 10e-9)
{
    return {
        {ComponentTypes::Input, 0.0, {1, 0}, "IN"},
        {ComponentTypes::Resistor, resistance, {1, 2}, "R1"},
        {ComponentTypes::Capacitor, capacitance, {2, 0}, "C1"},
        {ComponentTypes::Nonlinear1, 0.0, {2, 0}, "D1"},
        {ComponentTypes::Output, 0.0, {2, 0}, "OUT"},
    };
}

// The overdrive pedal's netlist: 13 nodes, an audio input and a 9 V supply, one amplifier, six
// capacitors, one output and one clipper port.
inline std::vector<CircuitComponent> pedalNetlist(double driveResistance = 10000.0)
{
    return {
        {ComponentTypes::Resistor, driveResistance, {7, 0}, "R8"},
        {ComponentTypes::Resistor, 1, {9, 10}, "R5"},
        {ComponentTypes::Resistor, 100000, {10, 0}, "R5"},
        {ComponentTypes::Input, 0, {1, 0}, "IN 2"},
        {ComponentTypes::Capacitor, 1e-8, {1, 2}, "C1"},
        {ComponentTypes::Resistor, 10000, {2, 3}, "R1"},
        {ComponentTypes::Amplifier, 1e7, {3, 5, 4, 0}, "diode"},
        {ComponentTypes::Resistor, 1e6, {4, 5}, "R5"},
        {ComponentTypes::Capacitor, 1.2e-10, {4, 5}, "C4"},
        {ComponentTypes::Capacitor, 5e-8, {5, 6}, "C6"},
        {ComponentTypes::Resistor, 4700, {6, 7}, "R7"},
        {ComponentTypes::Capacitor, 4.7e-6, {4, 8}, "C3"},
        {ComponentTypes::Resistor, 10000, {8, 9}, "R5"},
        {ComponentTypes::Capacitor, 1e-9, {9, 0}, "C3"},
        {ComponentTypes::Nonlinear1, 0, {9, 0}, "diode"},
        {ComponentTypes::Input, 9.0, {11, 0}, "IN 2"},
        {ComponentTypes::Resistor, 100, {11, 12}, "R10"},
        {ComponentTypes::Resistor, 22000, {12, 13}, "R9"},
        {ComponentTypes::Resistor, 22000, {13, 0}, "R6"},
        {ComponentTypes::Resistor, 470000, {13, 3}, "R2"},
        {ComponentTypes::Capacitor, 1e-5, {13, 0}, "C5"},
        {ComponentTypes::Output, 0, {10, 0}, "OUT 2"},
    };
}

// A common-cathode triode stage: grid coupled from the input through Cin with Rg to ground,
// cathode resistor bypassed by Ck, plate load from the supply, output coupled through Cout into
// RL.
struct TriodeStage
{
    double supply = 250.0, plateLoad = 100e3, cathodeResistor = 1500.0, outputLoad = 1e6;
    double inputCoupling = 22e-9, gridResistor = 1e6, cathodeBypass = 22e-6, outputCoupling = 22e-9;
};

// tubes identical, independent stages fed from one input (node 1) and one supply (node 2); stage s
// has its grid, cathode, plate and output at nodes 3 + 4 s to 6 + 4 s. Output 0 is the first
// stage's coupled output, output 1 its plate. Two tubes come as one four-port record, any other
// count as one two-port record per tube.
inline std::vector<CircuitComponent> commonCathodeStages(int tubes, const TriodeStage& stage = {})
{
    std::vector<CircuitComponent> netlist = {
        {ComponentTypes::Input, 0.0, {1, 0}, "IN"},
        {ComponentTypes::Input, stage.supply, {2, 0}, "B+"},
    };
    const auto nodesOf = [](int s) { return 3 + 4 * s; };

    for (int s = 0; s < tubes; ++s)
    {
        const int g = nodesOf(s), k = g + 1, p = g + 2, o = g + 3;
        netlist.push_back({ComponentTypes::Capacitor, stage.inputCoupling, {1, g}, "Cin"});
        netlist.push_back({ComponentTypes::Resistor, stage.gridResistor, {g, 0}, "Rg"});
        netlist.push_back({ComponentTypes::Resistor, stage.cathodeResistor, {k, 0}, "Rk"});
        netlist.push_back({ComponentTypes::Capacitor, stage.cathodeBypass, {k, 0}, "Ck"});
        netlist.push_back({ComponentTypes::Resistor, stage.plateLoad, {2, p}, "Ra"});
        netlist.push_back({ComponentTypes::Capacitor, stage.outputCoupling, {p, o}, "Cout"});
        netlist.push_back({ComponentTypes::Resistor, stage.outputLoad, {o, 0}, "RL"});
    }

    if (tubes == 2)
    {
        netlist.push_back({ComponentTypes::Nonlinear4, 0.0, {3, 4, 5, 4, 7, 8, 9, 8}, "V1"});
    }
    else
    {
        for (int s = 0; s < tubes; ++s)
        {
            const int g = nodesOf(s);
            netlist.push_back({ComponentTypes::Nonlinear2, 0.0, {g, g + 1, g + 2, g + 1}, "V"});
        }
    }

    netlist.push_back({ComponentTypes::Output, 0.0, {6, 0}, "OUT"});
    netlist.push_back({ComponentTypes::Output, 0.0, {5, 0}, "PLATE"});
    return netlist;
}

// Two identical single-ended pentode stages on one input and a 350 V supply: control grid coupled
// through 47 nF with 220 kOhm to ground, cathode at 250 Ohm bypassed by 47 uF, screen fed through
// 1 kOhm and decoupled by 10 uF, a 2 kOhm plate load, the plate coupled through 47 nF into
// 100 kOhm. Output 0 is the first stage's coupled output, output 1 its plate.
inline std::vector<CircuitComponent> pentodeStages()
{
    std::vector<CircuitComponent> netlist = {
        {ComponentTypes::Input, 0.0, {1, 0}, "IN"},
        {ComponentTypes::Input, 350.0, {2, 0}, "B+"},
    };
    for (int q = 0; q < 2; ++q)
    {
        const int g1 = 3 + 5 * q, k = g1 + 1, g2 = g1 + 2, p = g1 + 3, o = g1 + 4;
        netlist.push_back({ComponentTypes::Capacitor, 47e-9, {1, g1}, "Cin"});
        netlist.push_back({ComponentTypes::Resistor, 220e3, {g1, 0}, "Rg"});
        netlist.push_back({ComponentTypes::Resistor, 250.0, {k, 0}, "Rk"});
        netlist.push_back({ComponentTypes::Capacitor, 47e-6, {k, 0}, "Ck"});
        netlist.push_back({ComponentTypes::Resistor, 1000.0, {2, g2}, "Rs"});
        netlist.push_back({ComponentTypes::Capacitor, 10e-6, {g2, 0}, "Cs"});
        netlist.push_back({ComponentTypes::Resistor, 2000.0, {2, p}, "Ra"});
        netlist.push_back({ComponentTypes::Capacitor, 47e-9, {p, o}, "Cout"});
        netlist.push_back({ComponentTypes::Resistor, 100e3, {o, 0}, "RL"});
    }
    netlist.push_back({ComponentTypes::Nonlinear3, 0.0, {3, 4, 5, 4, 6, 4}, "V1"});
    netlist.push_back({ComponentTypes::Nonlinear3, 0.0, {8, 9, 10, 9, 11, 9}, "V2"});
    netlist.push_back({ComponentTypes::Output, 0.0, {7, 0}, "OUT"});
    netlist.push_back({ComponentTypes::Output, 0.0, {6, 0}, "PLATE"});
    return netlist;
}
// Two common-cathode stages in cascade, the first's plate coupled through outputCoupling into the
// second's grid, both tubes in one four-port record: grid, cathode, plate, cathode of each. Output
// 0 is the second stage's coupled output, output 1 its plate.
inline std::vector<CircuitComponent> triodeCascade(const TriodeStage& stage = {})
{
    return {
        {ComponentTypes::Input, 0.0, {1, 0}, "IN"},
        {ComponentTypes::Input, stage.supply, {2, 0}, "B+"},
        {ComponentTypes::Capacitor, stage.inputCoupling, {1, 3}, "Cin"},
        {ComponentTypes::Resistor, stage.gridResistor, {3, 0}, "Rg1"},
        {ComponentTypes::Resistor, stage.cathodeResistor, {4, 0}, "Rk1"},
        {ComponentTypes::Capacitor, stage.cathodeBypass, {4, 0}, "Ck1"},
        {ComponentTypes::Resistor, stage.plateLoad, {2, 5}, "Ra1"},
        {ComponentTypes::Capacitor, stage.outputCoupling, {5, 6}, "Cc"},
        {ComponentTypes::Resistor, stage.gridResistor, {6, 0}, "Rg2"},
        {ComponentTypes::Resistor, stage.cathodeResistor, {7, 0}, "Rk2"},
        {ComponentTypes::Capacitor, stage.cathodeBypass, {7, 0}, "Ck2"},
        {ComponentTypes::Resistor, stage.plateLoad, {2, 8}, "Ra2"},
        {ComponentTypes::Capacitor, stage.outputCoupling, {8, 9}, "Cout"},
        {ComponentTypes::Resistor, stage.outputLoad, {9, 0}, "RL"},
        {ComponentTypes::Nonlinear4, 0.0, {3, 4, 5, 4, 6, 7, 8, 7}, "V1"},
        {ComponentTypes::Output, 0.0, {9, 0}, "OUT"},
        {ComponentTypes::Output, 0.0, {8, 0}, "PLATE"},
    };
}
} // namespace velmora::test
