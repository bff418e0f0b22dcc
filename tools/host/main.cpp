// Runs a WAV file through a VST3 plug-in offline, at the file's sample rate, and writes the result
// as a 32-bit float WAV file.
#include "OfflineHost.h"
#include "WavFile.h"

#include <iostream>

namespace
{
// Goes to stderr, so stdout carries results alone. The caller then returns 2, which sets a wrong
// command line apart from the 1 that fail() gives for a failed run.
void printUsage(const char* program)
{
    std::cerr << "usage: " << program
              << " --plugin <bundle.vst3> --input <in.wav> --output <out.wav>\n"
                 "           [--block <samples>] [--channels <count>] [--set <id>=<value>]...\n"
                 "       "
              << program
              << " --plugin <bundle.vst3> --list\n"
                 "  --block     samples per processing block (default 512)\n"
                 "  --channels  channels of the input and output bus (default: the file's); a mono file\n"
                 "              is copied to every channel, surplus file channels are dropped\n"
                 "  --set       a parameter by its id, numeric VST3 id or name, with a value in the\n"
                 "              parameter's own units, e.g. --set pedal_drive=1 --set oversampling=x4\n";
}

// The id column stays blank for a parameter that is not a HostedAudioProcessorParameter, since the
// cast then gives null and the empty string is padded to ten spaces.
void listParameters(OfflineHost& host)
{
    std::cout << "index  vst3 id     name                  value\n";
    const auto& parameters = host.getPlugin().getParameters();
    for (int i = 0; i < parameters.size(); ++i)
    {
        auto* parameter = parameters[i];
        juce::String id;
        if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*>(parameter))
            id = hosted->getParameterID();
        std::cout << juce::String(i).paddedLeft(' ', 5) << "  " << id.paddedRight(' ', 10) << "  "
                  << parameter->getName(64).paddedRight(' ', 20) << "  " << parameter->getCurrentValueAsText()
                  << "\n";
    }
}

// Returns the exit code as well as printing, so that main can leave with "return fail(...)".
int fail(const juce::String& message)
{
    std::cerr << message << "\n";
    return 1;
}
} // namespace

int main(int argc, char* argv[])
{
    juce::File bundle, input, output;
    int blockSize = 512, channels = 0;
    bool list = false;
    juce::StringPairArray settings;
    // Holds each id once, in the order first given, while settings holds the latest value: "--set
    // a=1 --set b=2 --set a=3" applies a=3 and then b=2.
    juce::StringArray order;

    // Relative paths are resolved against this folder; getChildFile returns an absolute path as it
    // is.
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    for (int i = 1; i < argc; ++i)
    {
        const juce::String option(argv[i]);
        // An option that needs a value but comes last matches no branch below and ends in the
        // usage text.
        const bool hasValue = i + 1 < argc;

        if (option == "--list")
            list = true;
        else if (option == "--plugin" && hasValue)
            bundle = cwd.getChildFile(argv[++i]);
        else if (option == "--input" && hasValue)
            input = cwd.getChildFile(argv[++i]);
        else if (option == "--output" && hasValue)
            output = cwd.getChildFile(argv[++i]);
        else if (option == "--block" && hasValue)
            blockSize = juce::String(argv[++i]).getIntValue();
        else if (option == "--channels" && hasValue)
            channels = juce::String(argv[++i]).getIntValue();
        else if (option == "--set" && hasValue && juce::String(argv[i + 1]).containsChar('='))
        {
            // The split is at the first "=", so "name=a=b" gives the id "name" and the value
            // "a=b". A setting without any "=" ends in the usage text.
            const juce::String setting(argv[++i]);
            const auto id = setting.upToFirstOccurrenceOf("=", false, false).trim();
            order.addIfNotAlreadyThere(id);
            settings.set(id, setting.fromFirstOccurrenceOf("=", false, false).trim());
        }
        else
        {
            printUsage(argv[0]);
            return 2;
        }
    }

    // A default File means that the option was not given. Listing needs the plug-in alone;
    // processing needs all three paths.
    if (bundle == juce::File() || (!list && (input == juce::File() || output == juce::File())))
    {
        printUsage(argv[0]);
        return 2;
    }
    if (blockSize < 1 || blockSize > 65536)
        return fail("the block size must be between 1 and 65536 samples");
    // Zero passes because it is the default and stands for the file's own count.
    if (channels < 0 || channels > 8)
        return fail("the channel count must be between 1 and 8");

    // JUCE's message manager has to exist before a plug-in is loaded and until it is gone. Locals
    // are destroyed in reverse order, so this must stay declared above host.
    juce::ScopedJuceInitialiser_GUI juce;

    juce::String error;
    auto host = OfflineHost::load(bundle, error);
    if (host == nullptr)
        return fail(error);

    const auto& description = host->getDescription();
    std::cout << description.name << " " << description.version << " by " << description.manufacturerName
              << "\n";

    // Listing ends here, before any audio file is opened or a channel layout is asked for.
    if (list)
    {
        listParameters(*host);
        return 0;
    }

    WavFile::Audio in;
    if (!WavFile::read(input, in, error))
        return fail(error);

    // Without --channels the file's count is used, capped at 8: a 10-channel file runs as 8
    // channels.
    const auto numChannels = channels > 0 ? channels : juce::jmin(in.samples.getNumChannels(), 8);
    // The layout is settled before prepare, because a JUCE processor's buses are not to change
    // once it is prepared.
    if (!host->setChannels(numChannels, numChannels))
        return fail("the plug-in does not accept " + juce::String(numChannels) + " channels");

    host->prepare(in.sampleRate, blockSize);

    for (const auto& id : order)
    {
        if (!host->setParameter(id, settings[id]))
            return fail("the plug-in has no parameter \"" + id + "\" (see --list)");
        // Read back from the plug-in, so the line shows the value it now holds in its own wording,
        // not the text that was typed.
        auto* parameter = host->findParameter(id);
        std::cout << "  " << parameter->getName(64) << " = " << parameter->getText(parameter->getValue(), 64)
                  << "\n";
    }

    juce::AudioBuffer<float> audio(numChannels, in.samples.getNumSamples());
    // A channel past the file's last one repeats that last one: a stereo file on four channels
    // gives 0, 1, 1, 1, and a mono file gives 0 throughout.
    for (int c = 0; c < numChannels; ++c)
        audio.copyFrom(c, 0, in.samples, juce::jmin(c, in.samples.getNumChannels() - 1), 0,
                       audio.getNumSamples());

    const auto started = juce::Time::getMillisecondCounterHiRes();
    // Works in place: audio holds the input before the call and the result after it. The clock is
    // read right around it, so loading and file access stay out of the measured time.
    host->process(audio);
    const auto seconds = (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0;

    if (!WavFile::write(output, audio, in.sampleRate, error))
        return fail(error);

    const auto audioSeconds = audio.getNumSamples() / in.sampleRate;
    const auto layout = numChannels == 1 ? juce::String("mono") : juce::String(numChannels) + " channels";
    std::cout << "wrote " << output.getFullPathName() << " (" << layout << ", " << in.sampleRate << " Hz, "
              << juce::String(audioSeconds, 2) << " s, blocks of " << blockSize << ")\n";
    // With no samples audioSeconds is 0 and the factor below would divide by it. The output file
    // has been written by now, so this still counts as success.
    if (audio.getNumSamples() == 0)
        return 0;
    // Half a second of processing for 10 s of audio prints a factor of 0.0500 and 20.0 times
    // faster. The jmax keeps the second division finite if the clock shows no elapsed time.
    std::cout << "real-time factor " << juce::String(seconds / audioSeconds, 4) << ": "
              << juce::String(seconds, 3) << " s of processing for " << juce::String(audioSeconds, 2)
              << " s of audio (" << juce::String(audioSeconds / juce::jmax(seconds, 1e-9), 1)
              << " times faster than real time)\n";
    return 0;
}
