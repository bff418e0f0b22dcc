#pragma once

#include <algorithm>
#include <cmath>

// JUCE's dsp::NoiseGate for one channel, with the same equations and constants (an RMS detector
// with instant attack and 50 ms release, an envelope with the gate's attack and release, and
// the gain (env / threshold)^(ratio - 1) below the threshold), its state open to a loop that
// keeps it in registers across a block.
class NoiseGate
{
public:
    NoiseGate();

    void setThreshold(float newThresholdDb);
    void setRatio(float newRatio);
    void setAttack(float newAttackMs);
    void setRelease(float newReleaseMs);

    void prepare(double newSampleRate);
    void reset() { state = {}; }

    struct Coefficients
    {
        float threshold = 0.0f, thresholdInverse = 0.0f, exponent = 0.0f;
        float rmsRelease = 0.0f, envelopeAttack = 0.0f, envelopeRelease = 0.0f;
    };
    struct State
    {
        float rms = 0.0f, envelope = 0.0f;
    };

    // ExactPow: below the threshold the gain is pow, as JUCE computes it. Without, a ratio of 4
    // takes it as a cube, which can differ in the last bit and calls nothing.
    template <bool ExactPow = true>
    static float processSample(const Coefficients& c, State& s, float sample)
    {
        // The RMS detector's attack is instant: a rising square is taken as it is, which is
        // what the larger of the two candidates gives, without a selection.
        const float squared = sample * sample;
        s.rms = std::max(squared, squared + c.rmsRelease * (s.rms - squared));
        const float rms = std::sqrt(s.rms);

        const float envelopeCte = rms > s.envelope ? c.envelopeAttack : c.envelopeRelease;
        s.envelope = rms + envelopeCte * (s.envelope - rms);
        const float env = s.envelope;

        const float x = env * c.thresholdInverse;
        if (env > c.threshold)
            return sample;
        if (!ExactPow && c.exponent == 3.0f)
            return x * x * x * sample;
        return (x == 0.0f ? 0.0f : std::pow(x, c.exponent)) * sample;
    }

    float processSample(float sample) { return processSample(coefficients, state, sample); }

    const Coefficients& getCoefficients() const { return coefficients; }
    State& getState() { return state; }

private:
    void update();

    double expFactor = -0.142; // JUCE's ballistics filter before it is prepared
    float thresholdDb = -100.0f, ratio = 10.0f, attackMs = 1.0f, releaseMs = 100.0f;
    Coefficients coefficients;
    State state;
};
