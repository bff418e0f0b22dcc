#pragma once

#include <cstdint>
#include <vector>

// Computes the pedal's embedded solver tables: for every grid pre-voltage p, the port current
// i that solves the clipper's one-port equation v = p + K i(v), where K is the pedal netlist's
// port resistance at the table's sample rate and i(v) the antiparallel diode pair's law
// (pedal/DiodePairLaw.h).
namespace lut
{
constexpr int gridSize = 16001;

// -400 V to 400 V in steps of 0.05 V, each computed in double and rounded to float.
std::vector<float> makeAxis();

// The K of the pedal's model at a sample rate, from the engine.
double portResistance(double sampleRate);

// One table over the axis, solved in double and stored as float; exactly odd about the middle
// entry, which is -0.0.
std::vector<float> solveTable(const std::vector<float>& axis, double portResistance);

// Blob layouts: u32 count then float32 values (axis); u32 count, u32 header word 1, then
// float32 values (tables). All little-endian.
std::vector<std::uint8_t> encodeAxis(const std::vector<float>& axis);
std::vector<std::uint8_t> encodeTable(const std::vector<float>& table);
} // namespace lut
