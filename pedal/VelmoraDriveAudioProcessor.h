#pragma once

#include "pedal/VelmoraDriveProcessor.h"
#include "web/VersionStatus.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>
#include <memory>
#include <vector>

// Names of the state tree's root properties that hold the editor's size (decimal text).
extern const juce::String editorWidthProperty;
extern const juce::String editorHeightProperty;

// What the host loads: parameters and state, channel processors behind an oversampler, mono
// or stereo routing, and the editor.
class VelmoraDriveAudioProcessor : public juce::AudioProcessor
{
public:
    // Told the number of input channels on every preparation, possibly on the audio thread.
    class ChannelCountListener
    {
    public:
        virtual void channelCountChanged(int numInputChannels) = 0;
        virtual ~ChannelCountListener() = default;
    };

    VelmoraDriveAudioProcessor();
    ~VelmoraDriveAudioProcessor() override;

    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    void prepareToPlay(double sampleRate, int blockSize) override;
    void releaseResources() override;
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    const juce::String getName() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;
    double getTailLengthSeconds() const override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram(int index) override;
    const juce::String getProgramName(int index) override;
    void changeProgramName(int index, const juce::String& newName) override;

    void getStateInformation(juce::MemoryBlock& destData) override;
    void setStateInformation(const void* data, int sizeInBytes) override;

    // Applies the parameters to every channel processor; the first step of every block.
    void updateParameters();

    void addChannelCountListener(ChannelCountListener* listener);
    void removeChannelCountListener(ChannelCountListener* listener);

    // Read-only views for tests and tools.
    const VelmoraDriveProcessor& getChannelProcessor(int index) const { return processors[size_t(index)]; }
    size_t getOversamplingFactor() const { return oversampler->getOversamplingFactor(); }
    int getOversamplingIndex() const { return oversamplingIndex; }

    VersionStatus versionStatus;

private:
    // Before the tree that records into it, so that it outlives the tree.
    juce::UndoManager undoManager;

public:
    juce::AudioProcessorValueTreeState apvts;

private:
    // One host block of at most lastBlockSize samples.
    void processSlice(juce::dsp::AudioBlock<float> block, int numIn, int numOut, bool mono);
    // Back to the operating point after non-finite output, without allocating.
    void recoverFromNonFiniteOutput(juce::AudioBuffer<float>& buffer);

    // Calls fn on every channel processor: the two above and those of channels 2 and up.
    template <typename Function>
    void forEachChannelProcessor(Function&& fn);

    // The clipper's lines for every oversampling factor at the host rate, made in prepareToPlay
    // so that a change of factor (prepared again on the audio thread) solves nothing; shared by
    // all channel processors, which it outlives.
    void preparePortLines(double sampleRate, int minimumStages);
    std::vector<VelmoraDriveCircuit::SharedPortLines> portLines;

    std::array<VelmoraDriveProcessor, 2> processors;
    // One more processor per input channel beyond the second (made on preparation), so that no
    // two channels share a processor's state.
    std::vector<std::unique_ptr<VelmoraDriveProcessor>> extraProcessors;
    juce::HeapBlock<float> monoBuffer;

    juce::CriticalSection channelCountListenerLock;
    std::vector<ChannelCountListener*> channelCountListeners;

    std::atomic<float>* isMonoParam = nullptr;
    std::atomic<float>* driveParam = nullptr;
    std::atomic<float>* gateParam = nullptr;
    std::atomic<float>* levelParam = nullptr;
    std::atomic<float>* midsParam = nullptr;
    std::atomic<float>* activeParam = nullptr;
    std::atomic<float>* oversamplingParam = nullptr;

    double lastSampleRate = 44100.0;
    int lastBlockSize = 1024;
    int oversamplingIndex = 1;
    int oversamplerChannels = 2;
    std::unique_ptr<juce::dsp::Oversampling<float>> oversampler;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(VelmoraDriveAudioProcessor)
};
