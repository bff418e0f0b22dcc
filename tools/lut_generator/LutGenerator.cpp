/*
 * Turns the pedal's circuit model into lookup tables and packs them as bytes. The engine's model
 * yields the port resistance for a sample rate, the diode law is solved with it at every grid
 * point, and the encoders serialise the results. The axis passed to the solver must be the one
 * that is stored, since a table entry is tied to its voltage by index alone.
 */
#include "LutGenerator.h"

#include "engine/Model.h"
#include "pedal/DiodePairLaw.h"
#include "pedal/VelmoraDriveNetlist.h"

#include <cstring>
#include <memory>

namespace lut
{
namespace
{
// Shifts make the byte order independent of the machine: 0x01020304 is stored as 04 03 02 01.
void appendWord(std::vector<std::uint8_t>& out, std::uint32_t word)
{
    for (int b = 0; b < 4; ++b)
        out.push_back(static_cast<std::uint8_t>(word >> (8 * b)));
}

void appendFloats(std::vector<std::uint8_t>& out, const std::vector<float>& values)
{
    for (float value : values)
    {
        std::uint32_t bits;
        std::memcpy(&bits, &value, sizeof bits);
        appendWord(out, bits);
    }
}
} // namespace

std::vector<float> makeAxis()
{
    std::vector<float> axis(gridSize);
    // Computed from k each time, so that no rounding error builds up: k = 8000 gives 0 and k =
    // 16000 gives 400.
    for (int k = 0; k < gridSize; ++k)
        axis[size_t(k)] = static_cast<float>(-400.0 + 0.05 * k);
    return axis;
}

double portResistance(double sampleRate)
{
    auto model = std::make_unique<Model>(velmoraDriveNetlist(), sampleRate, 3, 0, true);
    return static_cast<double>(model->K(0, 0));
}

std::vector<float> solveTable(const std::vector<float>& axis, double K)
{
    // Widens the rounded floats again, so each current belongs to exactly the voltage that
    // encodeAxis stores.
    const auto currents = diodePair::solvePortCurrents(std::vector<double>(axis.begin(), axis.end()), K);
    std::vector<float> table(currents.size());
    for (size_t k = 0; k < currents.size(); ++k)
        table[k] = static_cast<float>(currents[k]);
    return table;
}

std::vector<std::uint8_t> encodeAxis(const std::vector<float>& axis)
{
    std::vector<std::uint8_t> out;
    appendWord(out, static_cast<std::uint32_t>(axis.size()));
    appendFloats(out, axis);
    return out;
}

std::vector<std::uint8_t> encodeTable(const std::vector<float>& table)
{
    std::vector<std::uint8_t> out;
    appendWord(out, static_cast<std::uint32_t>(table.size()));
    appendWord(out, 1);
    appendFloats(out, table);
    return out;
}
} // namespace lut
