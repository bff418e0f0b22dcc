/*
 * Turns the gate's dB, ratio and millisecond settings into the coefficients its sample loop reads;
 * the setters keep the detector state, while prepare also clears it.
 */
#include "pedal/NoiseGate.h"

#include <juce_audio_basics/juce_audio_basics.h>

namespace
{
// The ballistics filters' smoothing constant for a time in milliseconds; 0 below a microsecond.
float limitedCte(double expFactor, float timeMs)
{
    // At 48 kHz expFactor is about -0.131, so 50 ms gives 0.9974; a result of 0 makes the filter
    // follow its input at once.
    return timeMs < 1.0e-3f ? 0.0f : static_cast<float>(std::exp(expFactor / timeMs));
}
} // namespace

NoiseGate::NoiseGate()
{
    update();
}

void NoiseGate::setThreshold(float newThresholdDb)
{
    thresholdDb = newThresholdDb;
    update();
}

void NoiseGate::setRatio(float newRatio)
{
    ratio = newRatio;
    update();
}

void NoiseGate::setAttack(float newAttackMs)
{
    attackMs = newAttackMs;
    update();
}

void NoiseGate::setRelease(float newReleaseMs)
{
    releaseMs = newReleaseMs;
    update();
}

void NoiseGate::prepare(double newSampleRate)
{
    expFactor = -2.0 * juce::MathConstants<double>::pi * 1000.0 / newSampleRate;
    update();
    reset();
}

void NoiseGate::update()
{
    coefficients.threshold = juce::Decibels::decibelsToGain(thresholdDb, -200.0f);
    // Finite only for a threshold above -200 dB, where the gain is not yet 0.
    coefficients.thresholdInverse = 1.0f / coefficients.threshold;
    // Ratio 10 gives 9: with the envelope at half the threshold, the sample is scaled by 1/512.
    coefficients.exponent = ratio - 1.0f;
    coefficients.rmsRelease = limitedCte(expFactor, 50.0f);
    coefficients.envelopeAttack = limitedCte(expFactor, attackMs);
    coefficients.envelopeRelease = limitedCte(expFactor, releaseMs);
}
