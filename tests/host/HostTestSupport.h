#pragma once

#include "OfflineHost.h"

#include <gtest/gtest.h>

#include <memory>

// Shared by the host tests: the built bundle loaded through JUCE's VST3 hosting, test signals and
// measurements.
namespace hosttest
{
constexpr double sampleRate = 44100.0;

juce::File bundle();

// A fresh instance of the built plug-in for every test.
class PluginTest : public ::testing::Test
{
protected:
    void SetUp() override;

    // A freshly loaded second instance, for comparisons.
    std::unique_ptr<OfflineHost> loadAnother();

    std::unique_ptr<OfflineHost> host;
};

// The first seconds of the demo phrase (a plucked-string guitar), mono, at sampleRate.
const std::vector<float>& guitar();

// numChannels channels of length samples; channel c holds guitar() scaled by gains[c] (missing
// gains are 0), starting offsets[c] samples into the phrase.
juce::AudioBuffer<float> guitarBuffer(int numChannels, int length, std::initializer_list<float> gains,
                                      std::initializer_list<int> offsets = {});

double rms(const juce::AudioBuffer<float>& buffer, int channel, int start = 0, int length = -1);
float peak(const juce::AudioBuffer<float>& buffer, int channel, int start = 0, int length = -1);
bool allFinite(const juce::AudioBuffer<float>& buffer, int channel, int start = 0, int length = -1);
// Largest absolute difference between two channels.
float maxDifference(const juce::AudioBuffer<float>& a, int channelA, const juce::AudioBuffer<float>& b,
                    int channelB);
} // namespace hosttest
