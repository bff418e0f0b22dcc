/*
 * Drives the whole audio processor the way a host does: set the channel layout, prepare, change
 * parameters, then pass blocks that are processed in place. The tests then read the audio back or
 * look into the channel processors for their rate, drive and port lines. Parameter changes reach
 * the channel processors in the next processBlock, so several tests run one block before they
 * measure. Comparisons between two processors are exact, which needs both to receive the same
 * parameters and the same sequence of blocks.
 */
#include "pedal/VelmoraDriveAudioProcessor.h"
#include "AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace
{
// Takes the parameter's plain value, such as a choice index or a drive, and normalises it, because
// setValueNotifyingHost expects 0 to 1. A failed ASSERT returns from this helper only, so the
// calling test carries on after an unknown id.
void setParameter(VelmoraDriveAudioProcessor& p, const char* id, float plainValue)
{
    auto* parameter = p.apvts.getParameter(id);
    ASSERT_NE(parameter, nullptr) << id;
    parameter->setValueNotifyingHost(parameter->convertTo0to1(plainValue));
}

// The processor comes back prepared, with equal input and output counts. Parameters set afterwards
// are still pending until a block is processed.
std::unique_ptr<VelmoraDriveAudioProcessor> makeProcessor(double rate, int blockSize, int channels = 2)
{
    auto p = std::make_unique<VelmoraDriveAudioProcessor>();
    p->setPlayConfigDetails(channels, channels, rate, blockSize);
    p->prepareToPlay(rate, blockSize);
    return p;
}

// Block k of a continuous tone is had by passing offset = k * length, which avoids a phase jump at
// block borders. Channels are 0.7 rad apart, so their contents differ and a mix-up between
// channels changes the samples.
juce::AudioBuffer<float> sineBuffer(int channels, int length, double rate, double frequency, float amplitude,
                                    int offset = 0)
{
    juce::AudioBuffer<float> b(channels, length);
    for (int c = 0; c < channels; ++c)
        for (int n = 0; n < length; ++n)
            b.setSample(c, n,
                        amplitude * float(std::sin(2.0 * M_PI * frequency * (n + offset) / rate + 0.7 * c)));
    return b;
}

bool allFinite(const juce::AudioBuffer<float>& b)
{
    for (int c = 0; c < b.getNumChannels(); ++c)
        for (int n = 0; n < b.getNumSamples(); ++n)
            if (!std::isfinite(b.getSample(c, n)))
                return false;
    return true;
}

class CountingListener : public VelmoraDriveAudioProcessor::ChannelCountListener
{
public:
    void channelCountChanged(int numInputChannels) override
    {
        ++calls;
        last = numInputChannels;
    }
    // The -1 is no valid channel count, so it tells "never called" from a real notification.
    int calls = 0, last = -1;
};
} // namespace

TEST(AudioProcessor, OversamplingFactorFollowsChoiceAndRate)
{
    // Below 88.2 kHz at least one x2 stage runs; "x1" is x1 only from 88.2 kHz on.
    struct Case
    {
        double rate;
        int choice;
        int factor;
    };
    // From 88.2 kHz on the factor is 2^choice; below that it is the larger of 2 and 2^choice. At
    // 44.1 kHz choices 0 and 1 therefore both run the circuit at 88.2 kHz, while 96 kHz with
    // choice 3 gives 768 kHz.
    const Case cases[] = {
        {44100, 0, 2}, {44100, 1, 2}, {44100, 2, 4}, {44100, 3, 8}, {48000, 0, 2}, {48000, 1, 2},
        {48000, 2, 4}, {48000, 3, 8}, {88200, 0, 1}, {88200, 1, 2}, {88200, 2, 4}, {88200, 3, 8},
        {96000, 0, 1}, {96000, 1, 2}, {96000, 2, 4}, {96000, 3, 8},
    };

    for (const auto& c : cases)
    {
        VelmoraDriveAudioProcessor p;
        // Set before prepareToPlay, so preparation alone must pick up the choice; no block is
        // processed here.
        setParameter(p, "oversampling", float(c.choice));
        p.setPlayConfigDetails(2, 2, c.rate, 256);
        p.prepareToPlay(c.rate, 256);
        EXPECT_EQ(int(p.getOversamplingFactor()), c.factor) << c.rate << " Hz, choice " << c.choice;
        EXPECT_EQ(p.getChannelProcessor(0).getSampleRate(), c.rate * c.factor);
        EXPECT_EQ(p.getChannelProcessor(1).getSampleRate(), c.rate * c.factor);
        EXPECT_EQ(p.getChannelProcessor(0).getCircuit().getModel().sampleRate, c.rate * c.factor);
    }
}

TEST(AudioProcessor, OversamplingChangeWhilePlayingPreparesOnce)
{
    auto p = makeProcessor(48000.0, 256);
    CountingListener listener;
    // Registered after makeProcessor has already prepared, so the count starts at 0 and each
    // further preparation adds one call.
    p->addChannelCountListener(&listener);

    juce::MidiBuffer midi;
    auto block = sineBuffer(2, 256, 48000.0, 440.0, 0.1f);
    p->processBlock(block, midi);
    EXPECT_EQ(listener.calls, 0);

    // Choice 2 is x4, which takes the circuit from 48 kHz to 192 kHz. Exactly one call shows that
    // the change prepared once, and the block after it must not prepare again.
    setParameter(*p, "oversampling", 2.0f);
    p->processBlock(block, midi);
    EXPECT_EQ(p->getOversamplingIndex(), 2);
    EXPECT_EQ(p->getChannelProcessor(0).getSampleRate(), 192000.0);
    EXPECT_EQ(listener.calls, 1);
    EXPECT_EQ(listener.last, 2);

    p->processBlock(block, midi);
    EXPECT_EQ(listener.calls, 1);
    // The listener is declared after p and so is destroyed before it; the processor must not be
    // left holding its address.
    p->removeChannelCountListener(&listener);
}

TEST(AudioProcessor, ClipperLinesForEveryFactorAreMadeInPreparation)
{
    // At 192 kHz the factors run the circuit at 192 kHz (the tables) and at 384, 768 and
    // 1536 kHz (the law solved for each K). A change of factor or of drive while playing takes
    // the lines prepareToPlay made, the same for both channels, and makes none.
    auto p = makeProcessor(192000.0, 256);
    juce::MidiBuffer midi;
    auto block = sineBuffer(2, 256, 192000.0, 440.0, 0.1f);
    // Returns an address, so the checks below compare the identity of the lines: equal contents in
    // a second copy would fail.
    const auto linesInUse = [&p](int channel)
    { return &p->getChannelProcessor(channel).getCircuit().getPortLines(); };

    std::vector<const VelmoraDriveCircuit::PortLines*> seen;
    // Choices 1 and 3 come up twice, at indices 1 and 4 and at 3 and 5, so that a return to a
    // factor can be compared with its first use.
    for (float choice : {0.0f, 1.0f, 2.0f, 3.0f, 1.0f, 3.0f})
    {
        setParameter(*p, "oversampling", choice);
        // The drive moves along with the factor, from 0 to 0.75, so a rebuild for a new drive is
        // covered in the same block.
        setParameter(*p, "pedal_drive", 0.25f * choice);
        p->processBlock(block, midi);
        const auto* lines = linesInUse(0);
        EXPECT_EQ(lines, linesInUse(1));
        EXPECT_EQ(lines->sampleRate, 192000.0 * (1 << int(choice)));
        seen.push_back(lines);
    }
    EXPECT_EQ(seen[4], seen[1]);
    EXPECT_EQ(seen[5], seen[3]);

    // Now only the drive changes, with the factor still at x8: the lines must stay those of the
    // last round.
    setParameter(*p, "pedal_drive", 0.9f);
    p->processBlock(block, midi);
    EXPECT_EQ(linesInUse(0), seen.back());
}

TEST(AudioProcessor, FirstBlockAppliesTheParameters)
{
    auto p = makeProcessor(44100.0, 128);
    // Before the first block the values are still at -1, which marks them as not yet applied and
    // differs from the values expected below.
    EXPECT_EQ(p->getChannelProcessor(0).getDrive(), -1.0f);
    EXPECT_EQ(p->getChannelProcessor(1).getActive(), -1.0f);

    juce::MidiBuffer midi;
    auto block = sineBuffer(2, 128, 44100.0, 440.0, 0.1f);
    p->processBlock(block, midi);
    for (int k = 0; k < 2; ++k)
    {
        // No parameter was set in this test, so these are the parameters' defaults arriving at
        // both channels.
        EXPECT_EQ(p->getChannelProcessor(k).getDrive(), 0.0f);
        EXPECT_EQ(p->getChannelProcessor(k).getLevel(), 0.8f);
        EXPECT_EQ(p->getChannelProcessor(k).getActive(), 1.0f);
        EXPECT_FALSE(p->getChannelProcessor(k).getMidsEnabled());
    }
}

TEST(AudioProcessor, BlocksWithoutChangesAllocateNothing)
{
    for (bool mono : {true, false})
    {
        auto p = makeProcessor(48000.0, 256);
        setParameter(*p, "isMono", mono ? 1.0f : 0.0f);
        setParameter(*p, "pedal_drive", 0.6f);
        juce::MidiBuffer midi;
        auto block = sineBuffer(2, 256, 48000.0, 220.0, 0.3f);
        p->processBlock(block, midi); // applies the parameters (a rebuild allocates)

        // The input is built before counting starts, since creating buffers allocates. Offsets
        // from 256 on continue the tone of the warm-up block.
        std::vector<juce::AudioBuffer<float>> blocks;
        for (int k = 1; k <= 50; ++k)
            blocks.push_back(sineBuffer(2, 256, 48000.0, 220.0, 0.3f, 256 * k));

        velmora::test::ScopedAllocationCounter counter;
        for (auto& b : blocks)
            p->processBlock(b, midi);
        EXPECT_EQ(counter.allocations(), 0u) << (mono ? "mono" : "stereo");
    }
}

TEST(AudioProcessor, LongBlocksRunInPreparedSlices)
{
    // A host block longer than prepared gives what the same audio gives in prepared-size blocks.
    auto sliced = makeProcessor(44100.0, 512);
    auto reference = makeProcessor(44100.0, 512);
    setParameter(*sliced, "isMono", 0.0f);
    setParameter(*reference, "isMono", 0.0f);
    juce::MidiBuffer midi;

    // 2000 is not a multiple of 512: three full slices leave a last one of 464 samples, so a
    // partial slice is covered too.
    const int length = 2000;
    auto whole = sineBuffer(2, length, 44100.0, 330.0, 0.2f);
    auto pieces = whole;
    // Apply the parameters first in both, with one silent prepared-size block.
    juce::AudioBuffer<float> silence(2, 512);
    silence.clear();
    sliced->processBlock(silence, midi);
    // The first processor wrote its output into this buffer, so it is cleared again to give both
    // the same input.
    silence.clear();
    reference->processBlock(silence, midi);

    sliced->processBlock(whole, midi);
    for (int start = 0; start < length; start += 512)
    {
        const int n = std::min(512, length - start);
        // This buffer refers to the memory of pieces instead of copying it, so the processed
        // samples land there for the comparison below.
        juce::AudioBuffer<float> piece(pieces.getArrayOfWritePointers(), 2, start, n);
        reference->processBlock(piece, midi);
    }

    for (int c = 0; c < 2; ++c)
        for (int n = 0; n < length; ++n)
            ASSERT_EQ(whole.getSample(c, n), pieces.getSample(c, n)) << c << ", " << n;
}

TEST(AudioProcessor, EveryChannelOfAWideLayoutIsProcessed)
{
    auto p = makeProcessor(48000.0, 256, 6);
    setParameter(*p, "isMono", 0.0f);
    setParameter(*p, "pedal_drive", 0.8f);
    juce::MidiBuffer midi;

    juce::AudioBuffer<float> block;
    for (int k = 0; k < 20; ++k)
    {
        // Twenty blocks make about 107 ms of continuous tone. Only the last one is measured, after
        // the start-up has passed.
        block = sineBuffer(6, 256, 48000.0, 200.0, 0.3f, 256 * k);
        p->processBlock(block, midi);
    }
    ASSERT_TRUE(allFinite(block));
    for (int c = 0; c < 6; ++c)
        EXPECT_GT(block.getRMSLevel(c, 0, 256), 0.05f) << "channel " << c;
}

TEST(AudioProcessor, ChannelsOfAWideLayoutDoNotShareState)
{
    // Signal on channel 2 only: every other channel comes out exactly as with no signal at all.
    auto withSignal = makeProcessor(48000.0, 256, 6);
    auto silent = makeProcessor(48000.0, 256, 6);
    for (auto* p : {withSignal.get(), silent.get()})
    {
        setParameter(*p, "isMono", 0.0f);
        setParameter(*p, "pedal_drive", 0.8f);
    }
    juce::MidiBuffer midi;

    for (int k = 0; k < 10; ++k)
    {
        auto a = sineBuffer(6, 256, 48000.0, 200.0, 0.3f, 256 * k);
        for (int c = 0; c < 6; ++c)
            if (c != 2)
                a.clear(c, 0, 256);
        // A fresh silent buffer each round, because processBlock replaces its contents with
        // output.
        juce::AudioBuffer<float> b(6, 256);
        b.clear();

        withSignal->processBlock(a, midi);
        silent->processBlock(b, midi);
        // Equality is exact because both processors run the same steps on these channels; even a
        // tiny leak from channel 2 would show.
        for (int c : {0, 1, 3, 4, 5})
            for (int n = 0; n < 256; ++n)
                ASSERT_EQ(a.getSample(c, n), b.getSample(c, n)) << "channel " << c << ", block " << k;
        // Guards against a trivial pass: the channel with the signal must really sound.
        EXPECT_GT(a.getRMSLevel(2, 0, 256), 0.05f);
    }
}

TEST(AudioProcessor, BadSamplesNeverLeaveTheProcessor)
{
    auto p = makeProcessor(48000.0, 256);
    setParameter(*p, "pedal_drive", 1.0f);
    juce::MidiBuffer midi;

    // Besides NaN and the infinities there are finite values far beyond any audio level, which a
    // check for finiteness alone would let through. One processor takes them all in turn, so each
    // value also meets the state left by the ones before.
    const float bad[] = {std::nanf(""), INFINITY, -INFINITY, 1e30f, -3e8f};
    for (float value : bad)
    {
        auto block = sineBuffer(2, 256, 48000.0, 440.0, 0.2f);
        // The bad sample sits at a different position in each channel.
        block.setSample(0, 100, value);
        block.setSample(1, 7, value);
        p->processBlock(block, midi);
        ASSERT_TRUE(allFinite(block)) << value;
        EXPECT_LT(block.getMagnitude(0, 256), 2.0f) << value;

        // The next ordinary block sounds again.
        for (int k = 0; k < 4; ++k)
        {
            block = sineBuffer(2, 256, 48000.0, 440.0, 0.2f, 256 * (k + 1));
            p->processBlock(block, midi);
        }
        ASSERT_TRUE(allFinite(block));
        // Finite output is not enough, since a processor that had gone silent would pass that
        // check; after four ordinary blocks the tone must be back.
        EXPECT_GT(block.getRMSLevel(0, 0, 256), 0.01f) << value;
    }
}

TEST(AudioProcessor, ChannelCountListeners)
{
    VelmoraDriveAudioProcessor p;
    CountingListener once, twice, removed;
    p.addChannelCountListener(&once);
    p.addChannelCountListener(&twice);
    // Registered twice on purpose: a duplicate is kept and called once per registration, hence two
    // calls after one preparation.
    p.addChannelCountListener(&twice);
    p.addChannelCountListener(&removed);
    p.addChannelCountListener(nullptr);
    p.removeChannelCountListener(&removed);

    // One input and two outputs, so that last == 1 shows the listener receives the input count.
    p.setPlayConfigDetails(1, 2, 44100.0, 64);
    p.prepareToPlay(44100.0, 64);
    EXPECT_EQ(once.calls, 1);
    EXPECT_EQ(once.last, 1);
    EXPECT_EQ(twice.calls, 2);
    EXPECT_EQ(removed.calls, 0);

    // A single removal drops both registrations, as the count stays at 2. The second preparation
    // still notifies the other listener although the channel count has not changed.
    p.removeChannelCountListener(&twice);
    p.prepareToPlay(44100.0, 64);
    EXPECT_EQ(twice.calls, 2);
    EXPECT_EQ(once.calls, 2);
}

TEST(AudioProcessor, StateCarriesTheRootProperties)
{
    // Never prepared: saving and loading the state must work without prepareToPlay.
    VelmoraDriveAudioProcessor p;
    setParameter(p, "pedal_drive", 0.25f);

    juce::MemoryBlock chunk;
    p.getStateInformation(chunk);
    auto xml = juce::AudioProcessor::getXmlFromBinary(chunk.getData(), int(chunk.getSize()));
    ASSERT_NE(xml, nullptr);
    EXPECT_TRUE(xml->hasTagName("PARAMETERS"));
    EXPECT_EQ(xml->getStringAttribute("editorWidth"), "297");
    EXPECT_EQ(xml->getStringAttribute("editorHeight"), "540");
    EXPECT_EQ(xml->getStringAttribute("version"), "1.1.0");
    EXPECT_EQ(xml->getNumChildElements(), 10);

    // A load clears the undo history; an ignored chunk does not touch the state.
    VelmoraDriveAudioProcessor q;
    q.setStateInformation(chunk.getData(), int(chunk.getSize()));
    EXPECT_FLOAT_EQ(q.apvts.getRawParameterValue("pedal_drive")->load(), 0.25f);
    // Starts with the four bytes JUCE writes ahead of its binary XML, so the chunk gets past that
    // check and has to be rejected for what follows.
    const char garbage[] = "VC2!garbage that is not a chunk";
    q.setStateInformation(garbage, int(sizeof garbage));
    q.setStateInformation(nullptr, 0);
    EXPECT_FLOAT_EQ(q.apvts.getRawParameterValue("pedal_drive")->load(), 0.25f);
}
