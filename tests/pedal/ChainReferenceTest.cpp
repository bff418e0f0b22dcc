// The audio processor's mono path against the slow, straightforward form of the same chain:
// JUCE's oversampler, noise gate and filters used as they come, each stage a pass over the
// oversampled block, the circuit's own process one of those passes. (The circuit's step is
// checked against its double-precision equations and the model's processSample elsewhere.)
#include "pedal/VelmoraDriveAudioProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace
{
constexpr double hostRate = 48000.0;

// A plucked note with a few decaying harmonics, loud enough to clip at full drive.
std::vector<float> pluckedInput(int length)
{
    // Harmonic h has amplitude 1/h and decays at 4 + 3h per second, so the fundamental (7 per
    // second) outlasts the fifth (19 per second). The amplitudes sum to at most 2.283, so the 0.4
    // below keeps the note under 0.92 in magnitude.
    std::vector<float> s(static_cast<size_t>(length));
    for (int n = 0; n < length; ++n)
    {
        const double t = n / hostRate;
        double v = 0.0;
        for (int h = 1; h <= 5; ++h)
            v += std::sin(2.0 * M_PI * 146.8 * h * t) * std::exp(-t * (4.0 + 3.0 * h)) / h;
        s[size_t(n)] = float(0.4 * v);
    }
    return s;
}

// One channel of the chain, stage by stage over a block.
class SlowChannel
{
public:
    // The rate is the oversampled one, since each stage here runs between up-sampling and
    // down-sampling. With the host rate instead, every corner frequency and time constant would be
    // off by the oversampling factor.
    SlowChannel(double rate, float drive, bool mids)
    {
        circuit.prepare(rate);
        circuit.setDrive(drive);

        gate.setRelease(100.0f);
        gate.setAttack(2.0f);
        gate.setRatio(4.0f);
        // 4096 is the longest block the chain sees: 512 host samples at eight times oversampling.
        gate.prepare({rate, 4096, 1});
        gate.setThreshold(-50.0f);

        using Design = juce::dsp::FilterDesign<float>;
        // A first-order design yields a single section, so element 0 is the whole filter; the
        // low-pass below relies on the same.
        highPass = juce::dsp::IIR::Filter<float>(
            Design::designIIRHighpassHighOrderButterworthMethod(mids ? 400.0f : 210.0f, rate, 1)[0]);
        lowPass = juce::dsp::IIR::Filter<float>(
            Design::designIIRLowpassHighOrderButterworthMethod(mids ? 6000.0f : 5100.0f, rate, 1)[0]);
        // The peak filter takes a linear gain, hence the conversion from decibels: 9.5 dB becomes
        // about 2.99 and 5.5 dB about 1.88.
        peak.setCoefficients(juce::IIRCoefficients::makePeakFilter(
            rate, mids ? 1600.0f : 800.0f, 0.666667, std::pow(10.0f, (mids ? 9.5f : 5.5f) * 0.05f)));
        dcBlocker = juce::dsp::IIR::Filter<double>(
            juce::dsp::IIR::Coefficients<double>::makeFirstOrderHighPass(rate, 5.0));
    }

    // Works in place, and every stage keeps its state between calls, so blocks must arrive in
    // order and without gaps. The passes can't be reordered around the circuit: it clips, so what
    // is filtered before it changes the distortion itself.
    void process(float* samples, int count)
    {
        for (int n = 0; n < count; ++n)
            samples[n] = highPass.processSample(gate.processSample(0, samples[n])) * 3.9810717f;
        peak.processSamples(samples, count);
        circuit.process(samples, count);
        for (int n = 0; n < count; ++n)
            samples[n] = lowPass.processSample(samples[n]);
        for (int n = 0; n < count; ++n)
            samples[n] = float(dcBlocker.processSample(double(samples[n]))) * 0.8f; // the default level
    }

private:
    VelmoraDriveCircuit circuit;
    juce::dsp::NoiseGate<float> gate;
    juce::dsp::IIR::Filter<float> highPass, lowPass;
    juce::IIRFilter peak;
    juce::dsp::IIR::Filter<double> dcBlocker;
};

// The mono path around one channel: up-sample a block, run the chain, down-sample.
std::vector<float> slowRender(const std::vector<float>& input, int stages, float drive, bool mids)
{
    constexpr int block = 512;
    // The stage count is an exponent: 3 stages give eight times the rate. The last argument leaves
    // the latency fractional; the test compares sample by sample without aligning, so the filter
    // type and these flags must give the same delay as the processor.
    juce::dsp::Oversampling<float> oversampler(
        1, size_t(stages), juce::dsp::Oversampling<float>::filterHalfBandPolyphaseIIR, true, false);
    oversampler.reset();
    oversampler.initProcessing(block);
    SlowChannel channel(hostRate * (1 << stages), drive, mids);

    std::vector<float> out(input);
    for (size_t start = 0; start < out.size(); start += block)
    {
        float* samples = out.data() + start;
        // The block refers to the output vector directly, so the result replaces the input there.
        // The last one may be shorter: 9600 samples leave 384 after 18 full blocks.
        juce::dsp::AudioBlock<float> host(&samples, 1, std::min<size_t>(block, out.size() - start));
        // The returned block is the oversampler's own buffer. The chain overwrites it, and
        // processSamplesDown then reads it from there.
        auto up = oversampler.processSamplesUp(host);
        channel.process(up.getChannelPointer(0), int(up.getNumSamples()));
        oversampler.processSamplesDown(host);
    }
    return out;
}

// Takes the index of the oversampling choice, not a stage count. A fresh processor per render
// keeps filter and gate state from leaking between runs.
std::vector<float> pluginRender(const std::vector<float>& input, int choice, float drive, bool mids,
                                int block)
{
    auto p = std::make_unique<VelmoraDriveAudioProcessor>();
    const auto set = [&](const char* id, float value)
    {
        auto* parameter = p->apvts.getParameter(id);
        // The host-facing setter expects a normalized 0 to 1 value, so the plain value is
        // converted through the parameter's own range.
        parameter->setValueNotifyingHost(parameter->convertTo0to1(value));
    };
    set("oversampling", float(choice));
    set("pedal_drive", drive);
    set("pedal_mids", mids ? 1.0f : 0.0f);
    p->setPlayConfigDetails(2, 2, hostRate, block);
    p->prepareToPlay(hostRate, block);

    std::vector<float> out(input.size());
    juce::AudioBuffer<float> buffer(2, block);
    juce::MidiBuffer midi;
    for (size_t start = 0; start < input.size(); start += size_t(block))
    {
        const int length = int(std::min<size_t>(size_t(block), input.size() - start));
        // Shrinks the buffer for a short last block, so the processor sees the true length, and
        // keeps the allocation.
        buffer.setSize(2, length, false, false, true);
        for (int c = 0; c < 2; ++c)
            buffer.copyFrom(c, 0, input.data() + start, length);
        p->processBlock(buffer, midi);
        std::copy(buffer.getReadPointer(0), buffer.getReadPointer(0) + length, out.data() + start);
    }
    return out;
}

class ChainReferenceTest : public ::testing::TestWithParam<int>
{
};
} // namespace

TEST_P(ChainReferenceTest, EqualsTheSlowFormAtEveryDriveVoicingAndBlockSize)
{
    const int choice = GetParam();
    // Choices 0 and 1 therefore share one reference; 2 and 3 give four and eight times.
    const int stages = std::max(choice, 1); // below 88.2 kHz "x1" runs at x2
    const auto input = pluckedInput(int(0.2 * hostRate));

    for (float drive : {0.0f, 0.5f, 1.0f})
        for (bool mids : {false, true})
        {
            const auto reference = slowRender(input, stages, drive, mids);
            float peak = 0.0f;
            for (float s : reference)
                peak = std::max(peak, std::abs(s));
            // Guards against an empty comparison: if the gate stayed shut, two silent outputs
            // would agree.
            ASSERT_GT(peak, 0.05f) << "drive " << drive;

            for (int block : {1, 64, 512})
            {
                const auto out = pluginRender(input, choice, drive, mids, block);
                float largest = 0.0f;
                for (size_t n = 0; n < out.size(); ++n)
                    largest = std::max(largest, std::abs(out[n] - reference[n]));
                // With a peak above 0.05, this bound is under 0.02 percent of it. One reference
                // serves all three block sizes, so a result that depended on the block size would
                // show up here.
                EXPECT_LT(largest, 1e-5f)
                    << "drive " << drive << (mids ? ", mids" : "") << ", blocks of " << block;
            }
        }
}

INSTANTIATE_TEST_SUITE_P(Oversampling, ChainReferenceTest, ::testing::Values(0, 1, 2, 3),
                         [](const ::testing::TestParamInfo<int>& info)
                         { return "x" + std::to_string(1 << info.param); });
