#pragma once

#include <string>
#include <vector>

// The int code of a netlist record.
using ComponentType = int;

namespace ComponentTypes
{
enum : ComponentType
{
    Resistor = 0,
    Capacitor = 1,
    Inductor = 2,
    Input = 3,
    Output = 4,
    Reserved = 5,
    Amplifier = 6,
    Nonlinear2 = 7,
    Nonlinear3 = 8,
    Nonlinear1 = 9,
    Nonlinear1B = 10,
    Type11 = 11,
    Nonlinear4 = 12
};
} // namespace ComponentTypes

// One netlist record. Node 0 is ground; a two-terminal element's first node is its positive end.
struct CircuitComponent
{
    ComponentType type;
    double value;
    std::vector<int> nodes;
    std::string name;
};
