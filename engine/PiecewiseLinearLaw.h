#pragma once

#include <algorithm>

// A one-port element law as straight lines over an evenly spaced grid of port pre-voltages,
// answered inline. With q = scale * p for the pre-voltage p, the cell of p is the integer part
// of origin + q, clamped to 0 .. count - 1, and cell j holds i = lines[2 j] + lines[2 j + 1] q;
// the first and last cells reach out to the ends. The lines take q, not the cell position, so
// that small pre-voltages keep their precision.
struct PiecewiseLinearLaw
{
    const float* lines = nullptr;
    int count = 0;
    float origin = 0.0f;
    float scale = 1.0f;

    float current(float q) const
    {
        // Written so that a NaN reads the first cell.
        const float position = std::max(0.0f, std::min(q + origin, static_cast<float>(count - 1)));
        const int j = static_cast<int>(position);
        return lines[2 * j] + lines[2 * j + 1] * q;
    }
};
