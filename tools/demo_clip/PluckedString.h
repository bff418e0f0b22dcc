#pragma once

#include <cstdint>
#include <vector>

// One plucked string (extended Karplus-Strong): a delay line closed through a two-point average
// (the string's frequency-dependent loss, half a sample of delay) and a first-order all-pass that
// supplies the fractional rest of the period, so the pitch is exact. The pluck fills the line with
// a noise burst, darkened for soft picking and comb-filtered at the picking point; the output is
// taken through a second comb at the pickup's position.
class PluckedString
{
public:
    struct Pluck
    {
        double frequency = 110.0;   // Hz
        float velocity = 1.0f;      // 0 to 1: loudness and brightness
        double pickPosition = 0.18; // fraction of the string's length from the bridge
        double decaySeconds = 3.0;  // time to fall by 60 dB while the string rings freely
        std::uint32_t seed = 1;
    };

    PluckedString(double sampleRate, const Pluck& pluck);

    float next();

    // The fretting hand lets go or the palm mutes: from now on the string falls by 60 dB in this time.
    void damp(double decaySeconds);

    double getFrequency() const { return frequency; }

private:
    static constexpr double pickupPosition = 0.22;

    double sampleRate;
    double frequency;
    std::vector<float> line;
    std::vector<float> history;
    int position = 0;
    int pickupDelay = 1;
    float loopGain = 1.0f;
    float allpassCoefficient = 0.0f;
    float lastOut = 0.0f;
    float allpassIn = 0.0f;
    float allpassOut = 0.0f;

    float gainForDecay(double decaySeconds) const;
};
