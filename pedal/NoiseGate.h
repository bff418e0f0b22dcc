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

    // Cube: the ratio is 4, so the gain below the threshold is a cube and the loop calls no pow.
    template <bool Cube = false>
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
        const float gain = env > c.threshold ? 1.0f : (Cube ? x * x * x : std::pow(x, c.exponent));
        return gain * sample;
    }

    bool isCube() const { return coefficients.exponent == 3.0f; }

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
