// Writes the demo clip (a plucked-string guitar phrase, mono, 24-bit) as a WAV file.
#include "DemoPhrase.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <iostream>

// Exit codes separate the failures: 2 for bad arguments, 1 for a file that cannot be written, 0
// once every sample is handed to the writer.
int main(int argc, char* argv[])
{
    if (argc != 2 && !(argc == 4 && juce::String(argv[2]) == "--rate"))
    {
        std::cerr << "usage: " << argv[0] << " <out.wav> [--rate <Hz>]   (default 44100 Hz)\n";
        return 2;
    }

    // Text that is not a number parses as 0, so the range check below rejects it too.
    const double rate = argc == 4 ? juce::String(argv[3]).getDoubleValue() : 44100.0;
    if (rate < 8000.0 || rate > 384000.0)
    {
        std::cerr << "the sample rate must be between 8000 and 384000 Hz\n";
        return 2;
    }

    const auto samples = DemoPhrase::render(rate);
    // The whole clip is held in memory; at 44100 Hz its 10 seconds are 441000 samples.
    juce::AudioBuffer<float> buffer(1, static_cast<int>(samples.size()));
    buffer.copyFrom(0, 0, samples.data(), buffer.getNumSamples());

    const auto file = juce::File::getCurrentWorkingDirectory().getChildFile(argv[1]);
    file.getParentDirectory().createDirectory();
    // An output stream opened on an existing file continues at its end, so the old clip has to go
    // first.
    file.deleteFile();

    auto stream = std::make_unique<juce::FileOutputStream>(file);
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer;
    if (stream->openedOk())
        writer.reset(wav.createWriterFor(stream.get(), rate, 1, 24, {}, 0));
    // Reached both when the file did not open and when no writer could be made; the stream still
    // belongs to its unique_ptr here.
    if (writer == nullptr)
    {
        std::cerr << "cannot write " << file.getFullPathName() << "\n";
        return 1;
    }
    stream.release(); // owned by the writer

    if (!writer->writeFromAudioSampleBuffer(buffer, 0, buffer.getNumSamples()))
    {
        std::cerr << "cannot write " << file.getFullPathName() << "\n";
        return 1;
    }
    std::cout << file.getFullPathName() << ": " << juce::String(samples.size() / rate, 2) << " s at " << rate
              << " Hz\n";
    return 0;
}
