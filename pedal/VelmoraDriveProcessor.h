#pragma once

#include "pedal/NoiseGate.h"
#include "pedal/VelmoraDriveCircuit.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

// One channel's chain at the oversampled rate, in place: noise gate, input high-pass, +12 dB,
// mids peak filter, the pedal circuit, output low-pass, 5 Hz DC blocker, level. Bypassed, only
// the DC blocker runs. The filters are designed by JUCE's designers and kept in their JUCE
// objects (whose own state goes unused); the chain runs their difference equations sample by
// sample in loops that hold its state in registers, so the host's block size does not matter.
class VelmoraDriveProcessor
{
public:
    VelmoraDriveProcessor();
    virtual ~VelmoraDriveProcessor() = default;
    virtual void prepare(double newSampleRate, int maximumBlockSize);

    void process(float* samples, int numSamples);

    // Two channels' chains side by side, so that each runs while the other waits on its circuit.
    static void processPair(VelmoraDriveProcessor& first, float* firstSamples, VelmoraDriveProcessor& second,
                            float* secondSamples, int numSamples);
    // numSamples zeros through first, and its output through second (the warm-up).
    static void processZerosInSeries(VelmoraDriveProcessor& first, VelmoraDriveProcessor& second,
                                     int numSamples);

    // Returns the chain to where prepare leaves it (operating point, cleared filter and gate
    // state) without allocating, so that it can run on the audio thread.
    void reset();

    void setMidsEnabled(bool enabled);
    bool getMidsEnabled() const { return midsOn; }
    void setDrive(float newDrive) { circuit.setDrive(newDrive); }
    float getDrive() const { return circuit.getDrive(); }
    void setLevel(float newLevel) { circuit.setLevel(newLevel); }
    float getLevel() const { return circuit.getLevel(); }
    void setActive(float newActive) { active = newActive; }
    float getActive() const { return active; }

    // Designs the peak, high-pass and low-pass filters for the present voicing and rate.
    void updateFilters();

    double getSampleRate() const { return sampleRate; }
    float getMidFrequency() const { return midFreq; }
    float getMidGainDb() const { return midGainDb; }
    float getLowpassFrequency() const { return lowpassFreq; }
    float getHighpassFrequency() const { return highpassFreq; }
    VelmoraDriveCircuit& getCircuit() { return circuit; }
    const VelmoraDriveCircuit& getCircuit() const { return circuit; }
    const juce::OwnedArray<juce::dsp::IIR::Filter<float>>& getInputFilters() const { return inputFilters; }
    const juce::OwnedArray<juce::dsp::IIR::Filter<float>>& getOutputFilters() const { return outputFilters; }
    const juce::IIRFilter& getMidFilter() const { return midFilter; }

    // Threshold in dB, set by the audio processor every block.
    NoiseGate& getNoiseGate() { return noiseGate; }

private:
    float active = -1.0f; // at most 0.5: bypassed; -1 until first set
    VelmoraDriveCircuit circuit;
    NoiseGate noiseGate;
    juce::OwnedArray<juce::dsp::IIR::Filter<float>> inputFilters;
    juce::OwnedArray<juce::dsp::IIR::Filter<float>> outputFilters;
    juce::IIRFilter midFilter;
    juce::dsp::IIR::Filter<double> dcBlocker;
    double sampleRate = 44100.0;
    float midFreq = 800.0f;
    float midGainDb = 5.5f;
    float lowpassFreq = 5100.0f;
    float highpassFreq = 210.0f;
    bool midsOn = false;

    // The designed filters' coefficients, as the loop reads them, and the chain's filter state.
    class Runner;
    void copyCoefficients();
    struct Coefficients
    {
        float highpass[3] = {}, lowpass[3] = {}, mid[5] = {};
        double dc[3] = {};
    } coefficients;
    struct FilterState
    {
        float highpass = 0.0f, lowpass = 0.0f, mid1 = 0.0f, mid2 = 0.0f;
        double dc = 0.0;
    } filterState;

    JUCE_LEAK_DETECTOR(VelmoraDriveProcessor)
};
