/*
 * Reads a WAV file whole into memory and writes a buffer back out as one. Both functions report
 * failure by returning false with a message in error, and leave error alone on success. Streams
 * change owner on the way: each is handed to a JUCE reader or writer, which then closes the file
 * when it goes out of scope.
 */
#include "WavFile.h"

#include <limits>

namespace WavFile
{
bool read(const juce::File& file, Audio& audio, juce::String& error)
{
    auto stream = file.createInputStream();
    if (stream == nullptr)
    {
        error = "cannot open " + file.getFullPathName();
        return false;
    }

    juce::WavAudioFormat wav;
    // The reader takes over the stream, and the true argument has it deleted if the format is not
    // recognised.
    std::unique_ptr<juce::AudioFormatReader> reader(wav.createReaderFor(stream.release(), true));
    if (reader == nullptr)
    {
        error = file.getFullPathName() + " is not a WAV file JUCE can read";
        return false;
    }

    // The length is 64-bit in the reader but becomes an int below, so it is bounded first, at
    // 1073741823 samples.
    if (reader->numChannels < 1 || reader->sampleRate <= 0.0 ||
        reader->lengthInSamples > std::numeric_limits<int>::max() / 2)
    {
        error = file.getFullPathName() + " has no channels, no sample rate or too many samples";
        return false;
    }

    const auto length = static_cast<int>(reader->lengthInSamples);
    // The caller's buffer is resized before the read, so its contents only count when the function
    // returns true.
    audio.samples.setSize(static_cast<int>(reader->numChannels), length);
    audio.sampleRate = reader->sampleRate;
    if (!reader->read(&audio.samples, 0, length, 0, true, true))
    {
        error = "cannot read the samples of " + file.getFullPathName();
        return false;
    }
    return true;
}

bool write(const juce::File& file, const juce::AudioBuffer<float>& samples, double sampleRate,
           juce::String& error, int bitsPerSample)
{
    // A leftover file must be deleted, since the output stream would otherwise append to it.
    if (!file.getParentDirectory().createDirectory() || (file.exists() && !file.deleteFile()))
    {
        error = "cannot replace " + file.getFullPathName();
        return false;
    }

    auto stream = std::make_unique<juce::FileOutputStream>(file);
    if (!stream->openedOk())
    {
        error = "cannot create " + file.getFullPathName();
        return false;
    }

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer(wav.createWriterFor(
        stream.get(), sampleRate, static_cast<unsigned int>(samples.getNumChannels()), bitsPerSample, {}, 0));
    // On an unsupported format no writer takes the stream, so its unique_ptr still frees it.
    if (writer == nullptr)
    {
        error = "cannot write WAV with " + juce::String(samples.getNumChannels()) + " channels at " +
                juce::String(sampleRate) + " Hz and " + juce::String(bitsPerSample) + " bits";
        return false;
    }
    stream.release(); // the writer owns the stream from here on

    if (!writer->writeFromAudioSampleBuffer(samples, 0, samples.getNumSamples()))
    {
        error = "cannot write the samples to " + file.getFullPathName();
        return false;
    }
    return true;
}
} // namespace WavFile
