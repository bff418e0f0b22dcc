#include "pedal/VelmoraDriveProcessor.h"

#include <cmath>

namespace
{
constexpr float inputGain = 3.9810717f; // +12 dB
constexpr double midQ = 0.666667;
} // namespace

VelmoraDriveProcessor::VelmoraDriveProcessor()
{
    noiseGate.setRelease(100.0f);
    noiseGate.setAttack(2.0f);
    noiseGate.setRatio(4.0f);
}

void VelmoraDriveProcessor::prepare(double newSampleRate, int maximumBlockSize)
{
    sampleRate = newSampleRate;
    circuit.prepare(newSampleRate);

    noiseGate.prepare({newSampleRate, static_cast<juce::uint32>(juce::jmax(1, maximumBlockSize)), 1});
    noiseGate.reset();

    for (auto* filter : inputFilters)
        filter->reset();
    for (auto* filter : outputFilters)
        filter->reset();

    dcBlocker = juce::dsp::IIR::Filter<double>(
        juce::dsp::IIR::Coefficients<double>::makeFirstOrderHighPass(newSampleRate, 5.0));
    dcBlocker.reset();

    updateFilters();
    midFilter.reset();
}

void VelmoraDriveProcessor::reset()
{
    circuit.resetState();
    noiseGate.reset();
    for (auto* filter : inputFilters)
        filter->reset();
    for (auto* filter : outputFilters)
        filter->reset();
    dcBlocker.reset();
    midFilter.reset();
}

void VelmoraDriveProcessor::setMidsEnabled(bool enabled)
{
    midsOn = enabled;
    midFreq = enabled ? 1600.0f : 800.0f;
    midGainDb = enabled ? 9.5f : 5.5f;
    lowpassFreq = enabled ? 6000.0f : 5100.0f;
    highpassFreq = enabled ? 400.0f : 210.0f;
    updateFilters();
}

void VelmoraDriveProcessor::updateFilters()
{
    const float peakGain = std::pow(10.0f, midGainDb * 0.05f);
    midFilter.setCoefficients(juce::IIRCoefficients::makePeakFilter(sampleRate, midFreq, midQ, peakGain));

    using Design = juce::dsp::FilterDesign<float>;
    const auto highPass = Design::designIIRHighpassHighOrderButterworthMethod(highpassFreq, sampleRate, 1);
    const auto lowPass = Design::designIIRLowpassHighOrderButterworthMethod(lowpassFreq, sampleRate, 1);

    inputFilters.clear();
    outputFilters.clear();
    for (auto* coefficients : highPass)
        inputFilters.add(new juce::dsp::IIR::Filter<float>(coefficients));
    for (auto* coefficients : lowPass)
        outputFilters.add(new juce::dsp::IIR::Filter<float>(coefficients));
}

void VelmoraDriveProcessor::process(float* samples, int numSamples)
{
    if (numSamples <= 0)
        return;

    if (active <= 0.5f)
    {
        for (int n = 0; n < numSamples; ++n)
            samples[n] = static_cast<float>(dcBlocker.processSample(static_cast<double>(samples[n])));
        return;
    }

    // Sample by sample through the filters (their block processing would flush small state
    // values at every block's end, and so depend on the host's block size).
    for (int n = 0; n < numSamples; ++n)
    {
        float s = noiseGate.processSample(0, samples[n]);
        for (auto* filter : inputFilters)
            s = filter->processSample(s);
        samples[n] = s * inputGain;
    }

    midFilter.processSamples(samples, numSamples);

    circuit.process(samples, numSamples);

    for (int n = 0; n < numSamples; ++n)
    {
        float s = samples[n];
        for (auto* filter : outputFilters)
            s = filter->processSample(s);
        samples[n] = s;
    }

    const float level = circuit.getLevel();
    for (int n = 0; n < numSamples; ++n)
        samples[n] = static_cast<float>(dcBlocker.processSample(static_cast<double>(samples[n]))) * level;
}
