// The engine's per-sample step and its rebuild on the pedal's netlist.
#include "engine/Model.h"
#include "pedal/VelmoraDriveNetlist.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <memory>
#include <xmmintrin.h>

namespace
{
// A precomputed sine so that the loop measures the model, not std::sin.
const std::array<float, 1024>& testSignal()
{
    static const auto signal = []
    {
        // Five whole cycles fill the 1024 entries, so the phase at entry 1024 would equal that at
        // entry 0 and the loops can wrap round without a jump in the signal.
        std::array<float, 1024> s{};
        for (size_t n = 0; n < s.size(); ++n)
            s[n] = std::sin(2.0f * 3.14159265f * 5.0f * float(n) / float(s.size()));
        return s;
    }();
    return signal;
}

// Stands in for a table lookup: one multiply.
class LinearSolver : public CustomSolver
{
public:
    void solve(const CircuitVector& p, const CircuitMatrix&, const CircuitVector&, CircuitVector& i) override
    {
        i[0] = -1e-4f * p[0];
    }
};

void BM_PedalProcessSample(benchmark::State& state)
{
    auto model = std::make_unique<Model>(velmoraDriveNetlist(), 88200.0, 3, 0, true);
    LinearSolver solver;
    // The model is given the address of a local, so the solver has to outlive the sample loop.
    model->customSolver = &solver;
    model->initialiseState();

    const auto& signal = testSignal();
    size_t n = 0;
    // The mask works as a modulo only because the signal's 1024 entries are a power of two: 1024 &
    // 1023 is 0. It must change with the array's size.
    for (auto _ : state)
        benchmark::DoNotOptimize(model->processSample(0.1f * signal[n++ & 1023]));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PedalProcessSample);

void BM_DiodeClipperNewtonSample(benchmark::State& state)
{
    // 2.2 kOhm into 10 nF is a low-pass with its corner near 7.2 kHz, with the nonlinear element
    // across the capacitor. No customSolver is assigned here.
    const std::vector<CircuitComponent> clipper = {
        {ComponentTypes::Input, 0.0, {1, 0}, "IN"},       {ComponentTypes::Resistor, 2200.0, {1, 2}, "R1"},
        {ComponentTypes::Capacitor, 10e-9, {2, 0}, "C1"}, {ComponentTypes::Nonlinear1, 0.0, {2, 0}, "D1"},
        {ComponentTypes::Output, 0.0, {2, 0}, "OUT"},
    };
    auto model = std::make_unique<Model>(clipper, 192000.0, 2, 0, true);

    const auto& signal = testSignal();
    size_t n = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(model->processSample(2.0f * signal[n++ & 1023]));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DiodeClipperNewtonSample);

void BM_PedalRebuild(benchmark::State& state)
{
    auto model = std::make_unique<Model>(velmoraDriveNetlist(), 88200.0, 3, 0, true);
    double r = 1.0;
    for (auto _ : state)
    {
        // The value changes on every pass, so no rebuild repeats the previous input: it grows 1.7,
        // 2.89 and so on to about 577,000, the first above 400,000, then restarts at 1.
        r = r > 400000.0 ? 1.0 : r * 1.7;
        model->netlist[0].value = r;
        model->rebuild();
        benchmark::DoNotOptimize(model->A(0, 0));
    }
}
BENCHMARK(BM_PedalRebuild)->Unit(benchmark::kMicrosecond);
} // namespace

int main(int argc, char** argv)
{
    // As in the plug-in's audio callback: denormals flushed to zero.
    _mm_setcsr(_mm_getcsr() | 0x8040);

    // The control register belongs to the thread, so it is set before the benchmarks run on this
    // one.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
