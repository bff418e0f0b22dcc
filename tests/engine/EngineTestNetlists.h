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
} // namespace velmora::test
