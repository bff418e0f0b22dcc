// Audio through the built plug-in: routing, block sizes, channel counts, bad input, automation.
#include "HostTestSupport.h"

#include <cmath>
#include <limits>

using namespace hosttest;

// Renders guitar phrases and test tones through the plug-in and, for the most part, judges the
// result against a second render rather than stored audio. Most tests go through render(), which
// keeps one order: channel layout, prepare, parameters, then the audio. monoReference() supplies
// the expected signal by running a single channel through another instance, so nothing the
// instance under test has processed can colour it. The parameterised fixtures repeat this for
// block sizes, channel counts and damaged samples. One test skips the host and builds the
// processor with the factory function declared here.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

namespace
{
using Settings = std::vector<std::pair<const char*, const char*>>;

constexpr int blockOf512 = 512;

// Runs the buffer (which holds max(in, out) channels, inputs first) through a host set up this way.
juce::AudioBuffer<float> render(OfflineHost& host, int numInputs, int numOutputs, int blockSize,
                                juce::AudioBuffer<float> audio, const Settings& settings = {})
{
    // EXPECT rather than ASSERT, because ASSERT macros need a function that returns void. A
    // refused layout is reported, but the render still goes on.
    EXPECT_TRUE(host.setChannels(numInputs, numOutputs));
    host.prepare(sampleRate, blockSize);
    for (const auto& [id, text] : settings)
        EXPECT_TRUE(host.setParameter(id, text)) << id;
    // Keeps the existing samples and zeroes the added ones: with 1 input and 2 outputs, channel 0
    // stays and channel 1 starts silent. The buffer was passed by value, so the caller's input
    // stays unchanged for later comparisons.
    audio.setSize(std::max(numInputs, numOutputs), audio.getNumSamples(), true, true);
    host.process(audio);
    return audio;
}

class ProcessingTest : public PluginTest
{
protected:
    // The same audio through a second, fresh instance with one input and one output channel.
    juce::AudioBuffer<float> monoReference(const juce::AudioBuffer<float>& audio, int channel,
                                           const Settings& settings = {})
    {
        juce::AudioBuffer<float> one(1, audio.getNumSamples());
        one.copyFrom(0, 0, audio, channel, 0, audio.getNumSamples());
        auto other = loadAnother();
        return render(*other, 1, 1, blockOf512, one, settings);
    }
};

const int length = static_cast<int>(0.75 * sampleRate);
const int laterPhrase = static_cast<int>(1.9 * sampleRate); // other notes than at the start
} // namespace

TEST_F(ProcessingTest, MonoSwitchSendsTheProcessedAverageToBothOutputs)
{
    // Different phrases at different levels, so that copying just one input to both outputs could
    // not pass for the average.
    const auto input = guitarBuffer(2, length, {1.0f, 0.8f}, {0, laterPhrase});
    // No settings are given: the test relies on isMono being on by default.
    const auto out = render(*host, 2, 2, blockOf512, input);

    // Two silent buffers would satisfy every comparison below, so silence has to stop the test
    // first.
    ASSERT_GT(rms(out, 0), 1e-3);
    // Compared with exactly zero: the outputs must carry the same samples, and even a rounding
    // difference fails.
    EXPECT_EQ(maxDifference(out, 0, out, 1), 0.0f);

    juce::AudioBuffer<float> average(1, length);
    for (int n = 0; n < length; ++n)
        average.setSample(0, n, (input.getSample(0, n) + input.getSample(1, n)) * 0.5f);
    const auto expected = monoReference(average, 0);
    EXPECT_LT(maxDifference(out, 0, expected, 0), 1e-6f);
}

TEST_F(ProcessingTest, OneInputChannelForcesMonoOnEveryOutput)
{
    // Asks for stereo on purpose: the outputs must match although the switch is off.
    const Settings stereo = {{"isMono", "Off"}};
    const auto input = guitarBuffer(1, length, {1.0f});
    const auto out = render(*host, 1, 2, blockOf512, input, stereo);

    ASSERT_GT(rms(out, 0), 1e-3);
    EXPECT_EQ(maxDifference(out, 0, out, 1), 0.0f);
    EXPECT_LT(maxDifference(out, 0, monoReference(input, 0, stereo), 0), 1e-6f);

    // The same as two equal inputs averaged by the mono switch.
    auto other = loadAnother();
    // Runs with the default mono switch; the average of two equal samples x is (x + x) * 0.5 = x,
    // so the result must match the single input.
    const auto doubled = render(*other, 2, 2, blockOf512, guitarBuffer(2, length, {1.0f, 1.0f}));
    EXPECT_LT(maxDifference(out, 0, doubled, 0), 1e-6f);
}

TEST_F(ProcessingTest, StereoKeepsTheChannelsApart)
{
    const Settings stereo = {{"isMono", "Off"}};
    const auto input = guitarBuffer(2, length, {1.0f, 0.0f});
    const auto left = render(*host, 2, 2, blockOf512, input, stereo);
    const auto leftRms = rms(left, 0);
    // leftRms scales the limits further down, so a silent render would make them meaningless.
    ASSERT_GT(leftRms, 1e-3);
    // A channel without input carries only the pedal's settling as it switches on with the first
    // block (below -60 dBFS); crosstalk would be within a few decibels of the signal.
    EXPECT_LT(rms(left, 1), 1e-2 * leftRms);
    EXPECT_LT(maxDifference(left, 0, monoReference(input, 0, stereo), 0), 1e-6f);

    // The right channel runs through the second channel processor, whose warm-up differs a little.
    auto other = loadAnother();
    const auto right = render(*other, 2, 2, blockOf512, guitarBuffer(2, length, {0.0f, 1.0f}), stereo);
    // A hundredth of the left level is 40 dB below it.
    EXPECT_LT(rms(right, 0), 1e-2 * leftRms);
    // Subtracts the left result from the right one in a copy, leaving the mismatch in channel 1.
    // Its RMS must stay 60 dB below the signal, a looser test than the sample-by-sample limits
    // above.
    juce::AudioBuffer<float> difference(right);
    difference.addFrom(1, 0, left, 0, 0, length, -1.0f);
    EXPECT_LT(rms(difference, 1), 1e-3 * leftRms);
}

namespace
{
struct BlockCase
{
    int blockSize;
    // Selects more than the routing: the stereo cases also raise the drive to 0.6 and switch the
    // mids on, while the mono cases run on the defaults.
    bool stereo;
};

// Builds names such as "Stereo64". GoogleTest needs them unique within the suite, which takes both
// fields.
std::string blockCaseName(const ::testing::TestParamInfo<BlockCase>& info)
{
    return (info.param.stereo ? "Stereo" : "Mono") + std::to_string(info.param.blockSize);
}

// Uses WithParamInterface instead of TestWithParam, since the fixture already inherits a
// GoogleTest base class and must not get a second one.
class BlockSizeTest : public ProcessingTest, public ::testing::WithParamInterface<BlockCase>
{
};
} // namespace

// Parameters stay put, so the result cannot depend on how the host cuts the audio into blocks.
TEST_P(BlockSizeTest, ResultDoesNotDependOnTheBlockSize)
{
    const Settings settings = GetParam().stereo
                                  ? Settings{{"isMono", "Off"}, {"pedal_drive", "0.6"}, {"pedal_mids", "On"}}
                                  : Settings{};
    const int samples = static_cast<int>(0.5 * sampleRate);
    const auto input = guitarBuffer(2, samples, {1.0f, 0.7f}, {0, laterPhrase});

    const auto out = render(*host, 2, 2, GetParam().blockSize, input, settings);
    auto other = loadAnother();
    const auto reference = render(*other, 2, 2, blockOf512, input, settings);

    ASSERT_GT(rms(reference, 0), 1e-3);
    for (int c = 0; c < 2; ++c)
    {
        EXPECT_TRUE(allFinite(out, c)) << "channel " << c;
        EXPECT_LT(maxDifference(out, c, reference, c), 1e-5f) << "channel " << c;
    }
}

// Sizes on both sides of the 512 reference: 1 makes each sample a block, 7 does not divide 512 and
// so shifts the block edges, and 4096 spans eight reference blocks.
INSTANTIATE_TEST_SUITE_P(Blocks, BlockSizeTest,
                         ::testing::Values(BlockCase{1, false}, BlockCase{7, false}, BlockCase{64, false},
                                           BlockCase{4096, false}, BlockCase{1, true}, BlockCase{7, true},
                                           BlockCase{64, true}, BlockCase{4096, true}),
                         blockCaseName);

namespace
{
class ChannelCountTest : public ProcessingTest, public ::testing::WithParamInterface<int>
{
protected:
    // Channel c carries the phrase from a different place, at a different level.
    juce::AudioBuffer<float> input(int channels) const
    {
        juce::AudioBuffer<float> buffer(channels, length);
        for (int c = 0; c < channels; ++c)
        {
            // Channel 5, for instance, gets level 0.5 and starts 3 seconds into the phrase. The
            // level reaches zero at channel 10, so this formula suits no more than ten channels.
            const auto one =
                guitarBuffer(1, length, {1.0f - 0.1f * c}, {c * static_cast<int>(0.6 * sampleRate)});
            buffer.copyFrom(c, 0, one, 0, 0, length);
        }
        return buffer;
    }
};
} // namespace

TEST_P(ChannelCountTest, MonoSwitchAveragesEveryInputOntoEveryOutput)
{
    const int channels = GetParam();
    const auto in = input(channels);
    const auto out = render(*host, channels, channels, blockOf512, in);

    juce::AudioBuffer<float> average(1, length);
    // A new AudioBuffer holds undefined samples, and addFrom would add to them.
    average.clear();
    for (int c = 0; c < channels; ++c)
        average.addFrom(0, 0, in, c, 0, length);
    average.applyGain(1.0f / static_cast<float>(channels));
    const auto expected = monoReference(average, 0);

    ASSERT_GT(rms(expected, 0), 1e-3);
    for (int c = 0; c < channels; ++c)
        EXPECT_LT(maxDifference(out, c, expected, 0), 1e-6f) << "channel " << c;
}

TEST_P(ChannelCountTest, StereoSwitchProcessesEveryChannel)
{
    const int channels = GetParam();
    const Settings stereo = {{"isMono", "Off"}};
    const auto in = input(channels);
    const auto out = render(*host, channels, channels, blockOf512, in, stereo);

    // Only channel 0 is held to a reference; the others play other phrases and are merely checked
    // for being finite, audible and within four times its peak.
    EXPECT_LT(maxDifference(out, 0, monoReference(in, 0, stereo), 0), 1e-6f);
    const auto bound = 4.0f * peak(out, 0);
    for (int c = 0; c < channels; ++c)
    {
        SCOPED_TRACE("channel " + std::to_string(c));
        EXPECT_TRUE(allFinite(out, c));
        EXPECT_GT(rms(out, c), 1e-3);
        EXPECT_LT(peak(out, c), bound);
    }
}

INSTANTIATE_TEST_SUITE_P(Channels, ChannelCountTest, ::testing::Values(1, 2, 6),
                         [](const auto& info) { return std::to_string(info.param) + "Channels"; });

namespace
{
struct BadInput
{
    const char* name;
    float value;
    // How many samples in a row are replaced, in both channels.
    int samples;
};

class BadInputTest : public ProcessingTest, public ::testing::WithParamInterface<BadInput>
{
};
} // namespace

TEST_P(BadInputTest, OutputRecoversAfterwards)
{
    const Settings stereo = {{"isMono", "Off"}};
    const int samples = static_cast<int>(1.5 * sampleRate);
    const int at = static_cast<int>(0.25 * sampleRate);
    const int settled = static_cast<int>(0.75 * sampleRate);

    auto input = guitarBuffer(2, samples, {1.0f, 0.8f}, {0, laterPhrase});
    // Must be rendered before the loop below overwrites part of the input.
    const auto clean = render(*loadAnother(), 2, 2, blockOf512, input, stereo);
    for (int c = 0; c < 2; ++c)
        for (int n = at; n < at + GetParam().samples; ++n)
            input.setSample(c, n, GetParam().value);

    const auto out = render(*host, 2, 2, blockOf512, input, stereo);
    for (int c = 0; c < 2; ++c)
    {
        SCOPED_TRACE("channel " + std::to_string(c));
        // Checked from 0.75 s on, half a second after the first bad sample; what comes out before
        // that is left open.
        EXPECT_TRUE(allFinite(out, c, settled));
        // Finite output alone would also be met by a plug-in that fell silent for good, so a tenth
        // of the undamaged level is required.
        EXPECT_GT(rms(out, c, settled), 0.1 * rms(clean, c, settled));
        EXPECT_LT(peak(out, c, settled), 2.0f * peak(clean, c) + 1e-3f);
    }
}

// The 600 NaNs outlast a whole 512-sample block. The huge value is finite, so a test for NaN and
// infinity lets it through, yet its square, 1e60, is beyond the float range.
INSTANTIATE_TEST_SUITE_P(
    Values, BadInputTest,
    ::testing::Values(BadInput{"OneNaN", std::numeric_limits<float>::quiet_NaN(), 1},
                      BadInput{"NaNBlock", std::numeric_limits<float>::quiet_NaN(), 600},
                      BadInput{"PlusInfinity", std::numeric_limits<float>::infinity(), 1},
                      BadInput{"MinusInfinity", -std::numeric_limits<float>::infinity(), 1},
                      BadInput{"Huge", 1.0e30f, 8}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProcessingTest, DriveAutomatedEveryBlockStaysBounded)
{
    const Settings stereo = {{"isMono", "Off"}};
    const int samples = static_cast<int>(1.0 * sampleRate);
    const auto input = guitarBuffer(2, samples, {1.0f, 0.8f}, {0, laterPhrase});

    // The louder of the two ends of the drive range, each held still, becomes the yardstick for
    // the automated run.
    float staticPeak = 0.0f;
    for (const char* drive : {"0", "1"})
    {
        auto settings = stereo;
        settings.emplace_back("pedal_drive", drive);
        const auto out = render(*loadAnother(), 2, 2, 64, input, settings);
        staticPeak = std::max({staticPeak, peak(out, 0), peak(out, 1)});
    }
    ASSERT_GT(staticPeak, 1e-3f);

    // From one end of the knob to the other on every block, then a sweep at every block.
    auto out = input;
    // Repeats the steps of render() by hand, because process() needs a callback here.
    ASSERT_TRUE(host->setChannels(2, 2));
    host->prepare(sampleRate, 64);
    ASSERT_TRUE(host->setParameter("isMono", "Off"));
    // Rounds up so that a partial last block counts: 100 samples would make 2 blocks.
    const int blocks = (samples + 63) / 64;
    host->process(out,
                  [&](int block, int)
                  {
                      // The first half alternates 0, 1, 0, 1. The second climbs from 0: with 750
                      // blocks, the last one gives 374 / 375, and with 751 it gives exactly 1, so
                      // the value stays within 0 to 1.
                      const float value = block < blocks / 2
                                              ? static_cast<float>(block % 2)
                                              : static_cast<float>(block - blocks / 2) / (blocks / 2);
                      host->setNormalised("pedal_drive", value);
                  });

    for (int c = 0; c < 2; ++c)
    {
        SCOPED_TRACE("channel " + std::to_string(c));
        EXPECT_TRUE(allFinite(out, c));
        EXPECT_LT(peak(out, c), 2.0f * staticPeak);
    }
}

// JUCE allows a host to hand a processor more samples than announced in prepareToPlay; VST3 does
// not (JUCE's VST3 client, as built here, leaves such a call silent), so this runs the processor
// in-process.
TEST(ProcessorInProcess, BlockLargerThanPreparedIsProcessedWhole)
{
    for (const bool stereo : {false, true})
    {
        SCOPED_TRACE(stereo ? "stereo" : "mono");
        // 16384 samples, which both block sizes divide evenly: 32 blocks of 512 or 4 of 4096.
        const int samples = 4 * 4096;
        const auto input = guitarBuffer(2, samples, {1.0f, 0.7f}, {0, laterPhrase});

        auto run = [&](int preparedBlock, int blockSize)
        {
            std::unique_ptr<juce::AudioProcessor> processor(createPluginFilter());
            // Sets the switch by its ID before preparing; parameters without an ID fail the cast
            // and are passed over.
            for (auto* parameter : processor->getParameters())
                if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*>(parameter))
                    if (withId->paramID == "isMono")
                        parameter->setValueNotifyingHost(stereo ? 0.0f : 1.0f);
            processor->prepareToPlay(sampleRate, preparedBlock);
            // Processing happens in place, so each run needs its own copy of the input.
            auto audio = input;
            juce::MidiBuffer midi;
            for (int start = 0; start < samples; start += blockSize)
            {
                // Refers to the samples of audio without copying them, so processBlock writes its
                // result straight into the buffer that is returned.
                juce::AudioBuffer<float> block(audio.getArrayOfWritePointers(), 2, start,
                                               std::min(blockSize, samples - start));
                processor->processBlock(block, midi);
            }
            return audio;
        };

        const auto expected = run(512, 512);
        // Hands over eight times the announced block size.
        const auto out = run(512, 4096);
        ASSERT_GT(rms(expected, 0), 1e-3);
        for (int c = 0; c < 2; ++c)
            EXPECT_LT(maxDifference(out, c, expected, c), 1e-5f) << "channel " << c;
    }
}

TEST_F(ProcessingTest, OversamplingKeepsTheLevelAtEveryHostRate)
{
    // A 0.5 V 220 Hz tone at full drive, clipped hard: each factor runs the circuit at another
    // rate, and none may change how loud the pedal is.
    for (const double rate : {44100.0, 48000.0, 96000.0, 192000.0})
    {
        // Hides the file-wide length, as the duration here must follow the rate under test.
        const int length = static_cast<int>(0.5 * rate);
        juce::AudioBuffer<float> tone(1, length);
        for (int n = 0; n < length; ++n)
            tone.setSample(0, n, 0.5f * static_cast<float>(std::sin(2.0 * M_PI * 220.0 * n / rate)));

        // Starting values beyond any real level, so the first factor replaces both.
        double lowest = 1e9, highest = -1e9;
        for (const char* factor : {"x1", "x2", "x4", "x8"})
        {
            auto instance = loadAnother();
            ASSERT_TRUE(instance->setChannels(1, 1));
            instance->prepare(rate, blockOf512);
            ASSERT_TRUE(instance->setParameter("pedal_drive", "1"));
            // The factor changes after prepare(), and the test does not prepare the instance
            // again.
            ASSERT_TRUE(instance->setParameter("oversampling", factor));
            auto out = tone;
            instance->process(out);

            // The second quarter second: 55 whole periods, once the start has settled.
            const double level = 20.0 * std::log10(rms(out, 0, length / 2, length / 2));
            std::printf("%6.0f Hz, %s: %.3f dB\n", rate, factor, level);
            lowest = std::min(lowest, level);
            highest = std::max(highest, level);
        }
        // Compares the factors within one host rate, not the rates with each other. 0.05 dB is
        // about 0.6 percent in amplitude.
        EXPECT_LT(highest - lowest, 0.05) << rate << " Hz";
    }
}
