#include "PluckedString.h"

#include <algorithm>
#include <cmath>

PluckedString::PluckedString(double rate, const Pluck& pluck)
    : sampleRate(rate)
    , frequency(pluck.frequency)
{
    // Loop delay: N samples of line + 0.5 of the average + eta of the all-pass = one period. Eta is
    // kept in [0.1, 1.1), where the all-pass's phase delay stays close to eta up to the pitch.
    const double period = sampleRate / frequency;
    const int length = std::max(2, static_cast<int>(std::floor(period - 0.6)));
    const double eta = period - 0.5 - length;
    allpassCoefficient = static_cast<float>((1.0 - eta) / (1.0 + eta));
    loopGain = gainForDecay(pluck.decaySeconds);

    line.assign(static_cast<size_t>(length), 0.0f);
    history.assign(static_cast<size_t>(length), 0.0f);
    pickupDelay = std::clamp(static_cast<int>(std::lround(pickupPosition * period)), 1, length - 1);

    // Pluck: white noise, one-pole low-passed (softer picks are darker), with the comb of the
    // picking point and without DC, which would otherwise ring on as an offset.
    std::uint32_t state = pluck.seed * 747796405u + 2891336453u;
    const float velocity = std::clamp(pluck.velocity, 0.0f, 1.0f);
    const float smoothing = 0.65f - 0.5f * velocity;
    std::vector<float> burst(line.size());
    float low = 0.0f;
    for (auto& sample : burst)
    {
        state = state * 1664525u + 1013904223u;
        const float noise = static_cast<float>(state >> 8) / 8388608.0f - 1.0f;
        low += (1.0f - smoothing) * (noise - low);
        sample = low;
    }

    const int pick = std::clamp(static_cast<int>(std::lround(pluck.pickPosition * length)), 1, length - 1);
    double mean = 0.0;
    for (int n = 0; n < length; ++n)
    {
        line[static_cast<size_t>(n)] =
            burst[static_cast<size_t>(n)] - burst[static_cast<size_t>((n + length - pick) % length)];
        mean += line[static_cast<size_t>(n)];
    }
    mean /= length;

    float peak = 1.0e-9f;
    for (auto& sample : line)
    {
        sample -= static_cast<float>(mean);
        peak = std::max(peak, std::abs(sample));
    }
    for (auto& sample : line)
        sample *= velocity / peak;
}

float PluckedString::gainForDecay(double decaySeconds) const
{
    // Applied once per period: 60 dB over decaySeconds * frequency periods.
    return static_cast<float>(std::pow(10.0, -3.0 / (std::max(decaySeconds, 1.0e-3) * frequency)));
}

void PluckedString::damp(double decaySeconds)
{
    loopGain = std::min(loopGain, gainForDecay(decaySeconds));
}

float PluckedString::next()
{
    const auto length = static_cast<int>(line.size());
    const float out = line[static_cast<size_t>(position)];

    const float average = 0.5f * (out + lastOut);
    lastOut = out;
    const float shifted = allpassCoefficient * (average - allpassOut) + allpassIn;
    allpassIn = average;
    allpassOut = shifted;
    line[static_cast<size_t>(position)] = loopGain * shifted;

    history[static_cast<size_t>(position)] = out;
    const float pickup = out - history[static_cast<size_t>((position + length - pickupDelay) % length)];

    position = (position + 1) % length;
    return pickup;
}
