#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>

// Loads a built VST3 bundle through JUCE's VST3 hosting and drives it the way a host application
// does: bus layout while inactive, then preparation, then blocks of audio with the parameter
// changes made since the previous block. Everything runs on the calling thread, which must be the
// message thread (the VST3 interfaces expect set-up and state calls there).
class OfflineHost
{
public:
    // Nullptr, with the reason in error, when the bundle holds no loadable VST3 plug-in.
    static std::unique_ptr<OfflineHost> load(const juce::File& bundle, juce::String& error);
    ~OfflineHost();

    const juce::PluginDescription& getDescription() const { return description; }
    juce::AudioPluginInstance& getPlugin() { return *plugin; }

    // Channel counts of the one input and the one output bus (1 mono, 2 stereo, 6 as 5.1, others
    // by JUCE's canonical layouts). Releases the plug-in first; prepare again afterwards.
    bool setChannels(int numInputs, int numOutputs);
    int getNumInputChannels() const;
    int getNumOutputChannels() const;

    void prepare(double sampleRate, int blockSize);
    double getSampleRate() const { return preparedRate; }
    int getBlockSize() const { return preparedBlockSize; }

    // A parameter found by what a user knows of it: the plug-in's own string id (published by
    // JUCE's VST3 client as a hash), the numeric VST3 id as the host lists it, or the display name.
    juce::AudioProcessorParameter* findParameter(const juce::String& id) const;
    // Sets a parameter from text in its own units ("0.7", "-60", "x4", "On"); false when unknown.
    bool setParameter(const juce::String& id, const juce::String& text);
    // Sets a parameter's normalised value (0 to 1); false when unknown.
    bool setNormalised(const juce::String& id, float value);

    // The numeric id under which JUCE's VST3 client publishes a parameter with this string id.
    static juce::String vst3IdFor(const juce::String& parameterId);

    // Processes the buffer in place. It needs max(inputs, outputs) channels; a buffer longer than
    // the prepared block size is cut into prepared-size blocks, since a VST3 plug-in must never see
    // more samples than it was set up for.
    void process(juce::AudioBuffer<float>& audio);
    // The same, calling beforeBlock(index, firstSample) ahead of each block (for automation).
    void process(juce::AudioBuffer<float>& audio, const std::function<void(int, int)>& beforeBlock);

    juce::MemoryBlock getState();
    void setState(const juce::MemoryBlock& state);

    // JUCE's VST3 host keeps the plug-in's own chunk (its component state) base64-encoded inside
    // a container of its own; these take it out of, and put it into, such a container.
    static juce::MemoryBlock componentStateOf(const juce::MemoryBlock& hostState);
    static juce::MemoryBlock hostStateFor(const juce::MemoryBlock& componentState);

private:
    OfflineHost() = default;

    juce::VST3PluginFormat format;
    juce::PluginDescription description;
    std::unique_ptr<juce::AudioPluginInstance> plugin;
    juce::MidiBuffer midi;
    double preparedRate = 0.0;
    int preparedBlockSize = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(OfflineHost)
};
