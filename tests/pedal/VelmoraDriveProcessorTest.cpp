/*
 * Feeds generated signals through the pedal's drive chain at an 88.2 kHz oversampled rate and
 * measures what comes out. A helper builds a prepared, switched-on processor, another pushes a
 * signal through it in blocks, and the measuring functions look at the second half of the result,
 * once start-up transients have faded. The tests compare those figures with a hand-written filter,
 * with fixed voicing values or between two settings. Filter state stays in the processor between
 * runs, so a test that needs a fresh start builds another one or calls reset.
 */
#include "pedal/VelmoraDriveProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <memory>
#include <vector>

namespace
{
constexpr double oversampledRate = 88200.0;

std::vector<float> sine(double frequency, double amplitude, double rate, int length)
{
    std::vector<float> s(static_cast<size_t>(length));
    for (int n = 0; n < length; ++n)
        s[size_t(n)] = float(amplitude * std::sin(2.0 * M_PI * frequency * n / rate));
    return s;
}

// Amplitude of one frequency in the second half of a signal (after the filters settle).
double amplitudeAt(const std::vector<float>& s, double frequency, double rate)
{
    const size_t start = s.size() / 2;
    // A real sine of amplitude A is two rotating terms of A/2, so over N samples the sum reaches N
    // * A/2 and the factor 2/N gives A back. The second term cancels over whole cycles: 44100
    // samples at 88200 Hz hold 105 cycles of 210 Hz. Other lengths leave a small residue for the
    // tolerances to absorb.
    std::complex<double> sum = 0.0;
    for (size_t n = start; n < s.size(); ++n)
        sum += double(s[n]) * std::exp(std::complex<double>(0.0, -2.0 * M_PI * frequency * double(n) / rate));
    return 2.0 * std::abs(sum) / double(s.size() - start);
}

double rms(const std::vector<float>& s)
{
    double sum = 0.0;
    // An odd size puts the extra sample into the measured half: of 5 samples the last 3 count,
    // hence the divisor below.
    for (size_t n = s.size() / 2; n < s.size(); ++n)
        sum += double(s[n]) * s[n];
    return std::sqrt(sum / double(s.size() - s.size() / 2));
}

// std::max keeps p when the new sample is NaN, so a finite peak does not prove a finite signal;
// the clipping test checks that separately.
double peak(const std::vector<float>& s)
{
    double p = 0.0;
    for (size_t n = s.size() / 2; n < s.size(); ++n)
        p = std::max(p, std::abs(double(s[n])));
    return p;
}

std::unique_ptr<VelmoraDriveProcessor> makeProcessor(float drive, float level, bool mids = false)
{
    auto p = std::make_unique<VelmoraDriveProcessor>();
    p->prepare(oversampledRate, 512);
    // Far down, to keep the gate out of the way of quiet test inputs, which go as low as an
    // amplitude of 0.001.
    p->getNoiseGate().setThreshold(-100.0f);
    p->setMidsEnabled(mids);
    p->setDrive(drive);
    p->setLevel(level);
    p->setActive(1.0f);
    return p;
}

// Processes its own copy in place, in blocks of the 512 given to prepare. The last block may be
// shorter: 8820 samples make 17 full blocks and one of 116.
std::vector<float> run(VelmoraDriveProcessor& p, std::vector<float> s)
{
    for (size_t start = 0; start < s.size(); start += 512)
        p.process(s.data() + start, int(std::min<size_t>(512, s.size() - start)));
    return s;
}

// Total harmonic content relative to the fundamental, harmonics 2 to 9.
double harmonicRatio(const std::vector<float>& s, double f0, double rate)
{
    // Adds powers, then takes the root and divides by the fundamental, so plain gain leaves the
    // ratio unchanged.
    double harmonics = 0.0;
    for (int h = 2; h <= 9; ++h)
        harmonics += std::pow(amplitudeAt(s, f0 * h, rate), 2.0);
    return std::sqrt(harmonics) / amplitudeAt(s, f0, rate);
}
} // namespace

TEST(ChannelProcessor, BypassIsOnlyTheFiveHertzHighPass)
{
    // Reference: the bilinear first-order high-pass at 5 Hz, y = b0 (x - x') - a1 y'.
    const double K = std::tan(M_PI * 5.0 / oversampledRate);
    const double b0 = 1.0 / (1.0 + K), a1 = (K - 1.0) / (K + 1.0);

    // Two levels ten times apart must give the same output, which shows that bypass ignores the
    // level setting.
    for (float level : {0.1f, 1.0f})
    {
        auto p = makeProcessor(0.5f, level);
        p->setActive(0.5f);

        std::vector<float> step(8820, 1.0f);
        const auto out = run(*p, step);

        double y = 0.0, xPrev = 0.0;
        for (size_t n = 0; n < out.size(); ++n)
        {
            // The step makes x - x' equal 1 at the first sample and 0 afterwards: y starts at b0,
            // about 0.9998, then shrinks by the factor -a1, about 0.9996, per sample and ends near
            // 0.043.
            y = b0 * (1.0 - xPrev) - a1 * y;
            xPrev = 1.0;
            ASSERT_NEAR(out[n], y, 1e-5) << "sample " << n << ", level " << level;
        }
        EXPECT_LT(out.back(), 0.75f); // 0.1 s: decaying towards zero
    }
}

TEST(ChannelProcessor, VoicingsDesignTheirFilters)
{
    struct Voicing
    {
        bool mids;
        float highpass, lowpass, peak, peakDb;
    };
    for (const auto& v :
         {Voicing{false, 210.0f, 5100.0f, 800.0f, 5.5f}, Voicing{true, 400.0f, 6000.0f, 1600.0f, 9.5f}})
    {
        auto p = makeProcessor(0.0f, 1.0f, v.mids);
        EXPECT_EQ(p->getMidsEnabled(), v.mids);
        EXPECT_EQ(p->getHighpassFrequency(), v.highpass);
        EXPECT_EQ(p->getLowpassFrequency(), v.lowpass);
        EXPECT_EQ(p->getMidFrequency(), v.peak);
        EXPECT_EQ(p->getMidGainDb(), v.peakDb);

        // Sines through copies of the designed filters at the oversampled rate: -3 dB at each
        // first-order corner (within 2 %), the peak's full gain at its centre.
        using Filter = juce::dsp::IIR::Filter<float>;
        // Works on a filter with its own state, so earlier sines leave no trace. The input
        // amplitude is 1, which makes the measured amplitude the gain itself.
        const auto response = [&](const Filter& designed, double f)
        {
            Filter filter(designed.coefficients);
            auto s = sine(f, 1.0, oversampledRate, 88200);
            for (auto& x : s)
                x = filter.processSample(x);
            return amplitudeAt(s, f, oversampledRate);
        };
        // Fatal checks, because the next lines index and dereference the first entry.
        ASSERT_EQ(p->getInputFilters().size(), 1);
        ASSERT_EQ(p->getOutputFilters().size(), 1);
        const Filter& highPass = *p->getInputFilters()[0];
        const Filter& lowPass = *p->getOutputFilters()[0];

        const double half = 1.0 / std::sqrt(2.0);
        EXPECT_NEAR(response(highPass, v.highpass), half, half * 0.02);
        // The gains 2 % either side of the corner must straddle -3 dB, which fixes the slope's
        // direction as well as the corner.
        EXPECT_LT(response(highPass, v.highpass * 0.98), half);
        EXPECT_GT(response(highPass, v.highpass * 1.02), half);
        EXPECT_NEAR(response(lowPass, v.lowpass), half, half * 0.02);
        EXPECT_GT(response(lowPass, v.lowpass * 0.98), half);
        EXPECT_LT(response(lowPass, v.lowpass * 1.02), half);

        juce::IIRFilter peakFilter = p->getMidFilter();
        auto s = sine(v.peak, 1.0, oversampledRate, 88200);
        peakFilter.processSamples(s.data(), int(s.size()));
        EXPECT_NEAR(20.0 * std::log10(amplitudeAt(s, v.peak, oversampledRate)), v.peakDb, 0.05);
    }
}

TEST(ChannelProcessor, DriveAddsGainAndHarmonics)
{
    const double f0 = 441.0;
    const auto input = sine(f0, 0.005, oversampledRate, 44100);

    auto clean = makeProcessor(0.0f, 1.0f);
    auto driven = makeProcessor(1.0f, 1.0f);
    const auto low = run(*clean, input);
    const auto high = run(*driven, input);

    EXPECT_GT(rms(high), 4.0 * rms(low));
    // Needed beside the level check: a purely linear gain would raise the level but not this
    // ratio.
    EXPECT_GT(harmonicRatio(high, f0, oversampledRate), 2.0 * harmonicRatio(low, f0, oversampledRate));
}

TEST(ChannelProcessor, LoudInputIsClippedAndBounded)
{
    const double f0 = 220.0;
    auto p = makeProcessor(0.7f, 1.0f);

    const auto quiet = run(*p, sine(f0, 0.001, oversampledRate, 44100));
    // A second processor, so the loud run does not start from the state the quiet one left.
    auto loudProcessor = makeProcessor(0.7f, 1.0f);
    const auto loud = run(*loudProcessor, sine(f0, 2.0, oversampledRate, 44100));

    // A sine's crest factor is sqrt(2); clipping flattens it towards 1.
    EXPECT_LT(peak(loud) / rms(loud), 0.9 * peak(quiet) / rms(quiet));
    for (float s : loud)
        ASSERT_TRUE(std::isfinite(s));
    EXPECT_LT(peak(loud), 2.0);

    // At +24 dB over full scale and full drive, the clipper still holds (the audio processor
    // limits host samples to that range).
    auto extreme = makeProcessor(1.0f, 1.0f);
    const auto wild = run(*extreme, sine(f0, 16.0, oversampledRate, 8820));
    for (float s : wild)
        ASSERT_TRUE(std::isfinite(s));
    EXPECT_LT(peak(wild), 2.0);
}

TEST(ChannelProcessor, EmptyBuffersAndResetAfterPoisoning)
{
    auto p = makeProcessor(0.5f, 1.0f);
    float sample = 0.25f;
    p->process(&sample, 0);
    p->process(&sample, -1);
    EXPECT_EQ(sample, 0.25f);

    // A NaN poisons the state; reset returns the chain to its operating point.
    std::vector<float> poison(64, std::nanf(""));
    p->process(poison.data(), 64);
    p->reset();
    const auto out = run(*p, sine(441.0, 0.1, oversampledRate, 8820));
    for (float s : out)
        ASSERT_TRUE(std::isfinite(s));
    // Guards against a chain that is finite merely because it has gone silent.
    EXPECT_GT(rms(out), 1e-3);
}
