#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

// Whole-file WAV reading and writing through JUCE's WavAudioFormat.
namespace WavFile
{
struct Audio
{
    juce::AudioBuffer<float> samples;
    double sampleRate = 0.0;
};

// False, with the reason in error, when the file is missing, not a WAV file or too long to hold.
bool read(const juce::File& file, Audio& audio, juce::String& error);

// Writes 32-bit float samples unless another bit depth (16 or 24) is asked for; replaces the file.
bool write(const juce::File& file, const juce::AudioBuffer<float>& samples, double sampleRate,
           juce::String& error, int bitsPerSample = 32);
} // namespace WavFile
