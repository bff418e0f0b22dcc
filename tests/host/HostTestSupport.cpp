/*
 * Loads the built plug-in for each test and supplies the signals and measurements the tests
 * compare. The fixture puts a new host in place before the test body runs, and a test can load a
 * second one to set against it. Test input is cut from one guitar phrase that is rendered once and
 * shared, then scaled and shifted per channel. The measurements read a single channel; those that
 * take a range treat a negative length as "to the end of the buffer".
 */
#include "HostTestSupport.h"
#include "DemoPhrase.h"

#include <cmath>

namespace hosttest
{
juce::File bundle()
{
    return juce::File(VELMORA_VST3_BUNDLE);
}

// A failed ASSERT here makes GoogleTest skip the test body, so tests can use host without checking
// it for null.
void PluginTest::SetUp()
{
    juce::String error;
    host = OfflineHost::load(bundle(), error);
    ASSERT_NE(host, nullptr) << error;
}

// ASSERT macros work only in functions returning void, so a failed load is recorded with EXPECT
// and null is still returned; callers must check before use.
std::unique_ptr<OfflineHost> PluginTest::loadAnother()
{
    juce::String error;
    auto other = OfflineHost::load(bundle(), error);
    EXPECT_NE(other, nullptr) << error;
    return other;
}

const std::vector<float>& guitar()
{
    // Rendered on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const std::vector<float> phrase = DemoPhrase::render(sampleRate);
    return phrase;
}

juce::AudioBuffer<float> guitarBuffer(int numChannels, int length, std::initializer_list<float> gains,
                                      std::initializer_list<int> offsets)
{
    juce::AudioBuffer<float> buffer(numChannels, length);
    buffer.clear();
    const auto& source = guitar();
    for (int c = 0; c < numChannels; ++c)
    {
        // Channels beyond the end of a list get gain 0 and offset 0: two channels with gains
        // {1.0f} give guitar on the first and silence on the second.
        const float gain = c < static_cast<int>(gains.size()) ? gains.begin()[c] : 0.0f;
        const int offset = c < static_cast<int>(offsets.size()) ? offsets.begin()[c] : 0;
        // If the phrase ends before the buffer does, the remaining samples keep the zeros from
        // clear().
        for (int n = 0; n < length && offset + n < static_cast<int>(source.size()); ++n)
            buffer.setSample(c, n, gain * source[static_cast<size_t>(offset + n)]);
    }
    return buffer;
}

namespace
{
// For 1000 samples and start 200, a length of -1 becomes 800.
int lengthOf(const juce::AudioBuffer<float>& buffer, int start, int length)
{
    return length < 0 ? buffer.getNumSamples() - start : length;
}
} // namespace

double rms(const juce::AudioBuffer<float>& buffer, int channel, int start, int length)
{
    length = lengthOf(buffer, start, length);
    double sum = 0.0;
    for (int n = start; n < start + length; ++n)
        sum += static_cast<double>(buffer.getSample(channel, n)) * buffer.getSample(channel, n);
    return length > 0 ? std::sqrt(sum / length) : 0.0;
}

// std::max keeps the old result when compared with NaN, so NaN samples do not show in the peak;
// allFinite is the check that finds them.
float peak(const juce::AudioBuffer<float>& buffer, int channel, int start, int length)
{
    length = lengthOf(buffer, start, length);
    float result = 0.0f;
    for (int n = start; n < start + length; ++n)
        result = std::max(result, std::abs(buffer.getSample(channel, n)));
    return result;
}

bool allFinite(const juce::AudioBuffer<float>& buffer, int channel, int start, int length)
{
    length = lengthOf(buffer, start, length);
    for (int n = start; n < start + length; ++n)
        if (!std::isfinite(buffer.getSample(channel, n)))
            return false;
    return true;
}

// Only the length common to both buffers is compared, so a difference in length has to be tested
// separately.
float maxDifference(const juce::AudioBuffer<float>& a, int channelA, const juce::AudioBuffer<float>& b,
                    int channelB)
{
    const int length = std::min(a.getNumSamples(), b.getNumSamples());
    float result = 0.0f;
    for (int n = 0; n < length; ++n)
    {
        const float d = std::abs(a.getSample(channelA, n) - b.getSample(channelB, n));
        // The negated comparison is true for NaN, where d > result would be false. Once the result
        // is infinity no later sample can lower it.
        if (!(d <= result)) // NaN counts as the largest difference
            result = std::isnan(d) ? std::numeric_limits<float>::infinity() : d;
    }
    return result;
}
} // namespace hosttest
