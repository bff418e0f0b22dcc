// The channel processor and the host-facing processor: cost per sample and per block, and the
// cost of the changes that rebuild (drive) or re-prepare (oversampling).
#include "pedal/VelmoraDriveAudioProcessor.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

namespace
{
std::vector<float> guitarLikeSignal(int length, double rate)
{
    std::vector<float> s(static_cast<size_t>(length));
    for (int n = 0; n < length; ++n)
    {
        const double t = n / rate;
        s[size_t(n)] = float(0.3 * std::sin(2.0 * M_PI * 196.0 * t) + 0.1 * std::sin(2.0 * M_PI * 587.0 * t));
    }
    return s;
}

void setParameter(VelmoraDriveAudioProcessor& p, const char* id, float plainValue)
{
    auto* parameter = p.apvts.getParameter(id);
    parameter->setValueNotifyingHost(parameter->convertTo0to1(plainValue));
}

void BM_ChannelProcessorSample(benchmark::State& state)
{
    VelmoraDriveProcessor processor;
    processor.prepare(88200.0, 512);
    processor.getNoiseGate().setThreshold(-50.0f);
    processor.setMidsEnabled(false);
    processor.setDrive(0.5f);
    processor.setLevel(0.8f);
    processor.setActive(1.0f);

    const auto input = guitarLikeSignal(88200, 88200.0);
    std::vector<float> block(512);
    size_t position = 0;
    for (auto _ : state)
    {
        for (size_t n = 0; n < block.size(); ++n)
            block[n] = input[(position + n) % input.size()];
        position += block.size();
        processor.process(block.data(), int(block.size()));
        benchmark::DoNotOptimize(block.data());
    }
    // Time per sample in ns: the inverse of a rate counted in units of 1e-9 samples.
    state.counters["ns/sample"] =
        benchmark::Counter(double(state.iterations()) * double(block.size()) * 1e-9,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ChannelProcessorSample);

// The pedal circuit alone (the model's step with the table solve), as the channel runs it.
void BM_CircuitSample(benchmark::State& state)
{
    VelmoraDriveCircuit circuit;
    circuit.prepare(88200.0);
    circuit.setDrive(0.5f);

    const auto input = guitarLikeSignal(88200, 88200.0);
    std::vector<float> block(512);
    size_t position = 0;
    for (auto _ : state)
    {
        for (size_t n = 0; n < block.size(); ++n)
            block[n] = 3.0f * input[(position + n) % input.size()];
        position += block.size();
        circuit.process(block.data(), int(block.size()));
        benchmark::DoNotOptimize(block.data());
    }
    state.counters["ns/sample"] =
        benchmark::Counter(double(state.iterations()) * double(block.size()) * 1e-9,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_CircuitSample);

// The two channels' chains in one loop (the stereo path), and the warm-up's zeros through both
// in series; per sample of each channel.
void BM_ChannelPairSample(benchmark::State& state)
{
    const bool series = state.range(0) != 0;
    VelmoraDriveProcessor first, second;
    for (auto* processor : {&first, &second})
    {
        processor->prepare(88200.0, 512);
        processor->getNoiseGate().setThreshold(-50.0f);
        processor->setDrive(0.5f);
        processor->setLevel(0.8f);
        processor->setActive(1.0f);
    }

    const auto input = guitarLikeSignal(88200, 88200.0);
    std::vector<float> left(512), right(512);
    size_t position = 0;
    for (auto _ : state)
    {
        if (series)
        {
            VelmoraDriveProcessor::processZerosInSeries(first, second, 512);
        }
        else
        {
            for (size_t n = 0; n < left.size(); ++n)
                left[n] = right[n] = input[(position + n) % input.size()];
            position += left.size();
            VelmoraDriveProcessor::processPair(first, left.data(), second, right.data(), int(left.size()));
            benchmark::DoNotOptimize(left.data());
        }
    }
    state.counters["ns/sample"] =
        benchmark::Counter(double(state.iterations()) * 2 * 512 * 1e-9,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetLabel(series ? "zeros in series" : "stereo pair");
}
BENCHMARK(BM_ChannelPairSample)->Arg(0)->Arg(1);

void BM_SetDrive(benchmark::State& state)
{
    VelmoraDriveProcessor processor;
    processor.prepare(88200.0, 512);
    float drive = 0.0f;
    for (auto _ : state)
    {
        drive = drive > 0.99f ? 0.0f : drive + 0.01f;
        processor.setDrive(drive);
    }
}
BENCHMARK(BM_SetDrive)->Unit(benchmark::kMicrosecond);

// processBlock of one instance at 48 kHz, 256-sample blocks. The real-time factor is audio
// seconds per CPU second; one core's share is its inverse.
void BM_ProcessBlock(benchmark::State& state)
{
    const bool mono = state.range(0) != 0;
    const int choice = int(state.range(1));
    const double rate = 48000.0;
    const int blockSize = 256;

    auto processor = std::make_unique<VelmoraDriveAudioProcessor>();
    setParameter(*processor, "isMono", mono ? 1.0f : 0.0f);
    setParameter(*processor, "oversampling", float(choice));
    setParameter(*processor, "pedal_drive", 0.5f);
    processor->setPlayConfigDetails(2, 2, rate, blockSize);
    processor->prepareToPlay(rate, blockSize);

    const auto input = guitarLikeSignal(int(rate), rate);
    juce::AudioBuffer<float> buffer(2, blockSize);
    juce::MidiBuffer midi;
    size_t position = 0;

    for (auto _ : state)
    {
        for (int c = 0; c < 2; ++c)
            for (int n = 0; n < blockSize; ++n)
                buffer.setSample(c, n, input[(position + size_t(n)) % input.size()]);
        position += blockSize;
        processor->processBlock(buffer, midi);
        benchmark::DoNotOptimize(buffer.getReadPointer(0));
    }

    const double audioSeconds = double(state.iterations()) * blockSize / rate;
    state.counters["realtime"] = benchmark::Counter(audioSeconds, benchmark::Counter::kIsRate);
    state.counters["core%"] =
        benchmark::Counter(audioSeconds / 100.0, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetLabel(std::string(mono ? "mono" : "stereo") + " x" + std::to_string(1 << choice));
}
BENCHMARK(BM_ProcessBlock)->Args({1, 0})->Args({1, 1})->Args({1, 2})->Args({1, 3})->Args({0, 1});

// prepareToPlay of a new instance (its lines for every factor at the host rate included), in
// blocks of 512 samples at a host rate of 48 or 192 kHz.
void BM_PrepareToPlay(benchmark::State& state)
{
    const double rate = double(state.range(0));
    for (auto _ : state)
    {
        state.PauseTiming();
        auto processor = std::make_unique<VelmoraDriveAudioProcessor>();
        processor->setPlayConfigDetails(2, 2, rate, 512);
        state.ResumeTiming();
        processor->prepareToPlay(rate, 512);
        state.PauseTiming();
        processor.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_PrepareToPlay)->Arg(48000)->Arg(192000)->Unit(benchmark::kMillisecond);

// One block that carries a parameter change: the drive (both models rebuilt) or the
// oversampling factor (a whole preparation with its warm-up), at 96 kHz in blocks of 512. The
// block's share of its real-time budget (5.3 ms) is reported as budget%.
void BM_ChangeInBlock(benchmark::State& state)
{
    const bool oversampling = state.range(0) != 0;
    const double rate = 96000.0;
    const int blockSize = 512;
    auto processor = std::make_unique<VelmoraDriveAudioProcessor>();
    processor->setPlayConfigDetails(2, 2, rate, blockSize);
    processor->prepareToPlay(rate, blockSize);
    const auto input = guitarLikeSignal(blockSize, rate);
    juce::AudioBuffer<float> buffer(2, blockSize);
    juce::MidiBuffer midi;
    int k = 0;

    for (auto _ : state)
    {
        if (oversampling)
        {
            // Back to x2 outside the measurement; the change up to x8 is the one measured.
            state.PauseTiming();
            setParameter(*processor, "oversampling", 1.0f);
            processor->processBlock(buffer, midi);
            state.ResumeTiming();
        }
        for (int c = 0; c < 2; ++c)
            buffer.copyFrom(c, 0, input.data(), blockSize);
        ++k;
        if (oversampling)
            setParameter(*processor, "oversampling", 3.0f);
        else
            setParameter(*processor, "pedal_drive", (k & 1) ? 0.3f : 0.7f);
        processor->processBlock(buffer, midi);
    }
    state.counters["budget%"] = benchmark::Counter(double(state.iterations()) * blockSize / rate / 100.0,
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetLabel(oversampling ? "oversampling x2 -> x8, 96 kHz, 512 samples"
                                : "drive, 96 kHz, 512 samples");
}
BENCHMARK(BM_ChangeInBlock)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
} // namespace

int main(int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    juce::ScopedNoDenormals noDenormals;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
