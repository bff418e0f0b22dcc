/*
 * Describes the circuit as parts joined by node numbers, the list from which VelmoraDriveCircuit
 * builds its model.
 */
#pragma once

#include "engine/CircuitComponent.h"

#include <vector>

// The pedal's 22 netlist records. Node 0 is ground; record 0 is the drive potentiometer, whose
// value the drive control replaces; record 15 is the 9 V supply.
inline std::vector<CircuitComponent> velmoraDriveNetlist()
{
    using namespace ComponentTypes;

    // Order matters because setDrive writes by index, and names cannot identify a record: R5
    // occurs four times. The first value holds only until setDrive replaces it, with 500001 at
    // drive 0 and 1 at drive 1. At rest R10, R9 and R6 put about 9 * 22000 / 44100 = 4.49 V on
    // node 13.
    const CircuitComponent records[] = {
        {Resistor, 10000, {7, 0}, "R8"},         {Resistor, 1, {9, 10}, "R5"},
        {Resistor, 100000, {10, 0}, "R5"},       {Input, 0, {1, 0}, "IN 2"},
        {Capacitor, 1e-8, {1, 2}, "C1"},         {Resistor, 10000, {2, 3}, "R1"},
        {Amplifier, 1e7, {3, 5, 4, 0}, "diode"}, {Resistor, 1e6, {4, 5}, "R5"},
        {Capacitor, 1.2e-10, {4, 5}, "C4"},      {Capacitor, 5e-8, {5, 6}, "C6"},
        {Resistor, 4700, {6, 7}, "R7"},          {Capacitor, 4.7e-6, {4, 8}, "C3"},
        {Resistor, 10000, {8, 9}, "R5"},         {Capacitor, 1e-9, {9, 0}, "C3"},
        {Nonlinear1, 0, {9, 0}, "diode"},        {Input, 9.0, {11, 0}, "IN 2"},
        {Resistor, 100, {11, 12}, "R10"},        {Resistor, 22000, {12, 13}, "R9"},
        {Resistor, 22000, {13, 0}, "R6"},        {Resistor, 470000, {13, 3}, "R2"},
        {Capacitor, 1e-5, {13, 0}, "C5"},        {Output, 0, {10, 0}, "OUT 2"},
    };

    // Each call builds a new vector, so changing one caller's values leaves another's alone.
    return std::vector<CircuitComponent>(std::begin(records), std::end(records));
}
