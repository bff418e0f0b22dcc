#include "pedal/VelmoraDriveProcessor.h"

#include <cmath>

namespace
{
constexpr float inputGain = 3.9810717f; // +12 dB
constexpr double midQ = 0.666667;
} // namespace

VelmoraDriveProcessor::VelmoraDriveProcessor()
{
    noiseGate.setRelease(100.0f);
    noiseGate.setAttack(2.0f);
    noiseGate.setRatio(4.0f);

    // Until the filters are designed every stage passes its input, as an inactive JUCE filter does.
    coefficients.highpass[0] = coefficients.lowpass[0] = coefficients.mid[0] = 1.0f;
    coefficients.dc[0] = 1.0;
}

void VelmoraDriveProcessor::prepare(double newSampleRate, int maximumBlockSize)
{
    juce::ignoreUnused(maximumBlockSize);
    sampleRate = newSampleRate;
    circuit.prepare(newSampleRate);

    noiseGate.prepare(newSampleRate);

    for (auto* filter : inputFilters)
        filter->reset();
    for (auto* filter : outputFilters)
        filter->reset();

    dcBlocker = juce::dsp::IIR::Filter<double>(
        juce::dsp::IIR::Coefficients<double>::makeFirstOrderHighPass(newSampleRate, 5.0));
    dcBlocker.reset();

    updateFilters();
    midFilter.reset();
    filterState = {};
}

void VelmoraDriveProcessor::reset()
{
    circuit.resetState();
    noiseGate.reset();
    filterState = {};
}

void VelmoraDriveProcessor::setMidsEnabled(bool enabled)
{
    midsOn = enabled;
    midFreq = enabled ? 1600.0f : 800.0f;
    midGainDb = enabled ? 9.5f : 5.5f;
    lowpassFreq = enabled ? 6000.0f : 5100.0f;
    highpassFreq = enabled ? 400.0f : 210.0f;
    updateFilters();
}

void VelmoraDriveProcessor::updateFilters()
{
    const float peakGain = std::pow(10.0f, midGainDb * 0.05f);
    midFilter.setCoefficients(juce::IIRCoefficients::makePeakFilter(sampleRate, midFreq, midQ, peakGain));

    using Design = juce::dsp::FilterDesign<float>;
    const auto highPass = Design::designIIRHighpassHighOrderButterworthMethod(highpassFreq, sampleRate, 1);
    const auto lowPass = Design::designIIRLowpassHighOrderButterworthMethod(lowpassFreq, sampleRate, 1);

    inputFilters.clear();
    outputFilters.clear();
    for (auto* coefficientSet : highPass)
        inputFilters.add(new juce::dsp::IIR::Filter<float>(coefficientSet));
    for (auto* coefficientSet : lowPass)
        outputFilters.add(new juce::dsp::IIR::Filter<float>(coefficientSet));

    // New input and output filters start from rest; the peak filter keeps its state.
    filterState.highpass = 0.0f;
    filterState.lowpass = 0.0f;
    copyCoefficients();
}

void VelmoraDriveProcessor::copyCoefficients()
{
    // An order-1 Butterworth design is one first-order section: b0, b1, a1.
    const auto firstOrder = [](const juce::OwnedArray<juce::dsp::IIR::Filter<float>>& sections, float* target)
    {
        jassert(sections.size() == 1 && sections[0]->coefficients->getFilterOrder() == 1);
        const float* raw = sections[0]->coefficients->getRawCoefficients();
        std::copy(raw, raw + 3, target);
    };
    firstOrder(inputFilters, coefficients.highpass);
    firstOrder(outputFilters, coefficients.lowpass);

    const auto mid = midFilter.getCoefficients();
    std::copy(mid.coefficients, mid.coefficients + 5, coefficients.mid);

    if (dcBlocker.coefficients->getFilterOrder() == 1)
    {
        const double* raw = dcBlocker.coefficients->getRawCoefficients();
        std::copy(raw, raw + 3, coefficients.dc);
    }
}

// One processor's chain for the length of a loop: coefficients and state copied in (so that
// they can stay in registers), handed back by finish. The runner's address must not escape,
// or every store to the samples would make the compiler reload its state; so the circuit's
// stepper is begun outside and copied in. JUCE's difference equations: first-order sections
// out = b0 x + s, s = b1 x - a1 out (the DC blocker in double precision); the peak filter
// out = c0 x + v1, v1 = c1 x - c3 out + v2, v2 = c2 x - c4 out.
//
// A block runs through two loops: the stages before the circuit (the gate's pow below the
// threshold is a call, which would make the compiler keep the circuit's state in memory), and
// the circuit with the stages after it. Each keeps few values alive.
class VelmoraDriveProcessor::Runner
{
public:
    Runner(VelmoraDriveProcessor& p, const Model::OnePortStepper& begun)
        : owner(p)
        , bypassed(p.active <= 0.5f)
        , gate(p.noiseGate.getCoefficients())
        , gateState(p.noiseGate.getState())
        , h0(p.coefficients.highpass[0])
        , h1(p.coefficients.highpass[1])
        , h2(p.coefficients.highpass[2])
        , l0(p.coefficients.lowpass[0])
        , l1(p.coefficients.lowpass[1])
        , l2(p.coefficients.lowpass[2])
        , m0(p.coefficients.mid[0])
        , m1(p.coefficients.mid[1])
        , m2(p.coefficients.mid[2])
        , m3(p.coefficients.mid[3])
        , m4(p.coefficients.mid[4])
        , d0(p.coefficients.dc[0])
        , d1(p.coefficients.dc[1])
        , d2(p.coefficients.dc[2])
        , level(p.circuit.getLevel())
        , state(p.filterState)
        , steps(begun)
    {
    }

    bool isBypassed() const { return bypassed; }

    // The gate, the high-pass and the peak filter are at rest: fed zeros, they give zeros.
    bool beforeCircuitAtRest() const
    {
        return gateState.rms == 0.0f && gateState.envelope == 0.0f && state.highpass == 0.0f &&
               state.mid1 == 0.0f && state.mid2 == 0.0f;
    }

    // Bypassed, only the DC blocker runs.
    float stepBypassed(float sample) { return static_cast<float>(dcBlock(sample)); }

    float stepGate(float sample) { return NoiseGate::processSample(gate, gateState, sample); }

    // For the warm-up, whose output is not heard: below the threshold the gain may differ from
    // pow in the last bit, and the loop calls nothing.
    float stepGateInexact(float sample) { return NoiseGate::processSample<false>(gate, gateState, sample); }

    float stepFilters(float gated)
    {
        const float highpassed = h0 * gated + state.highpass;
        state.highpass = h1 * gated - h2 * highpassed;
        const float boosted = highpassed * inputGain;

        const float peaked = m0 * boosted + state.mid1;
        state.mid1 = m1 * boosted - m3 * peaked + state.mid2;
        state.mid2 = m2 * boosted - m4 * peaked;
        return peaked;
    }

    float stepFromCircuit(float peaked)
    {
        const float clipped = steps.step(peaked);

        const float lowpassed = l0 * clipped + state.lowpass;
        state.lowpass = l1 * clipped - l2 * lowpassed;

        return static_cast<float>(dcBlock(lowpassed)) * level;
    }

    void finish()
    {
        const auto done = steps; // the loop's stepper keeps out of memory
        owner.circuit.finishSteps(done);
        owner.noiseGate.getState() = gateState;
        owner.filterState = state;
    }

private:
    double dcBlock(float sample)
    {
        const double in = sample;
        const double out = d0 * in + state.dc;
        state.dc = d1 * in - d2 * out;
        return out;
    }

    VelmoraDriveProcessor& owner;
    const bool bypassed;
    const NoiseGate::Coefficients gate;
    NoiseGate::State gateState;
    const float h0, h1, h2, l0, l1, l2, m0, m1, m2, m3, m4;
    const double d0, d1, d2;
    const float level;
    FilterState state;
    Model::OnePortStepper steps;
};

namespace
{
// Each of the chain's three loops over a block, for one runner or two side by side.
template <typename Runner>
void runBlock(Runner& chain, float* samples, int numSamples)
{
    if (chain.isBypassed())
    {
        for (int n = 0; n < numSamples; ++n)
            samples[n] = chain.stepBypassed(samples[n]);
        return;
    }
    for (int n = 0; n < numSamples; ++n)
        samples[n] = chain.stepFilters(chain.stepGate(samples[n]));
    for (int n = 0; n < numSamples; ++n)
        samples[n] = chain.stepFromCircuit(samples[n]);
}

template <typename Runner>
void runBlocks(Runner& a, float* first, Runner& b, float* second, int numSamples)
{
    for (int n = 0; n < numSamples; ++n)
        first[n] = a.stepFilters(a.stepGate(first[n]));
    for (int n = 0; n < numSamples; ++n)
        second[n] = b.stepFilters(b.stepGate(second[n]));
    for (int n = 0; n < numSamples; ++n)
    {
        first[n] = a.stepFromCircuit(first[n]);
        second[n] = b.stepFromCircuit(second[n]);
    }
}
} // namespace

void VelmoraDriveProcessor::process(float* samples, int numSamples)
{
    if (numSamples <= 0)
        return;
    const auto begun = circuit.beginSteps();
    Runner chain(*this, begun);
    runBlock(chain, samples, numSamples);
    chain.finish();
}

void VelmoraDriveProcessor::processPair(VelmoraDriveProcessor& first, float* firstSamples,
                                        VelmoraDriveProcessor& second, float* secondSamples, int numSamples)
{
    if (first.active <= 0.5f || second.active <= 0.5f)
    {
        first.process(firstSamples, numSamples);
        second.process(secondSamples, numSamples);
        return;
    }
    if (numSamples <= 0)
        return;
    const auto firstBegun = first.circuit.beginSteps(), secondBegun = second.circuit.beginSteps();
    Runner a(first, firstBegun), b(second, secondBegun);
    runBlocks(a, firstSamples, b, secondSamples, numSamples);
    a.finish();
    b.finish();
}

void VelmoraDriveProcessor::processZerosInSeries(VelmoraDriveProcessor& first, VelmoraDriveProcessor& second,
                                                 int numSamples)
{
    constexpr int piece = 256;
    if (numSamples <= 0)
        return;

    const auto firstBegun = first.circuit.beginSteps(), secondBegun = second.circuit.beginSteps();
    Runner a(first, firstBegun), b(second, secondBegun);

    // Both running, the first's stages before the circuit at rest (so, fed zeros, they stay at
    // rest and give zeros: only its circuit and what follows need to run): the second processor
    // one piece behind the first, so that the two work side by side on independent samples.
    if (!a.isBypassed() && !b.isBypassed() && a.beforeCircuitAtRest())
    {
        float ahead[piece], behind[piece];
        int behindLength = 0;
        for (int done = 0; done < numSamples || behindLength > 0;)
        {
            const int length = std::min(piece, numSamples - done);
            for (int n = 0; n < behindLength; ++n)
                behind[n] = b.stepFilters(b.stepGateInexact(behind[n]));
            const int both = std::min(length, behindLength);
            for (int n = 0; n < both; ++n)
            {
                ahead[n] = a.stepFromCircuit(0.0f);
                behind[n] = b.stepFromCircuit(behind[n]);
            }
            for (int n = both; n < length; ++n)
                ahead[n] = a.stepFromCircuit(0.0f);
            for (int n = both; n < behindLength; ++n)
                behind[n] = b.stepFromCircuit(behind[n]);
            done += length;
            std::copy(ahead, ahead + length, behind);
            behindLength = length;
        }
        a.finish();
        b.finish();
        return;
    }

    a.finish();
    b.finish();
    float samples[piece];
    for (int remaining = numSamples; remaining > 0; remaining -= piece)
    {
        const int length = std::min(piece, remaining);
        std::fill(samples, samples + length, 0.0f);
        first.process(samples, length);
        second.process(samples, length);
    }
}
