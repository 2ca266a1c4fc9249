// nimbrel~ cost per sample, measured through the runtime's process(): one
// instance fed by an external input channel, its outlet routed to an output
// channel, 64 vectors per process() call. The figure includes the runtime's
// per-vector overhead (message delivery, copying the channels in and out).
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "objects/lowpass/lowpass.h"
#include "host/runtime/runtime.h"
#include "toolkit/cpu_features.h"

namespace {

constexpr long vectors_per_call = 64;

void run_lowpass(benchmark::State &state, bool cutoff_signal) {
    const int vector_size = static_cast<int>(state.range(0));
    tamberlyn::RuntimeOptions options;
    options.vector_size = vector_size;
    options.console = std::make_shared<tamberlyn::CapturedConsole>();
    tamberlyn::Runtime runtime(options);
    const std::vector<tamberlyn::Value> arguments = {1000.0, 0.7};
    const tamberlyn::InstanceId id = runtime.create("nimbrel~", arguments);
    runtime.route_input(0, id, 0);
    runtime.route_output(id, 0, 0);

    const std::size_t length = static_cast<std::size_t>(vector_size) * vectors_per_call;
    std::vector<float> input(length);
    std::mt19937 generator(1);
    std::uniform_real_distribution<float> sample(-1.0f, 1.0f);
    for (float &s : input) {
        s = sample(generator);
    }
    // A cutoff that changes every vector costs one cosine per vector.
    std::vector<float> cutoff(length);
    for (std::size_t n = 0; n < length; ++n) {
        cutoff[n] = 500.0f + static_cast<float>(n / static_cast<std::size_t>(vector_size) % 2) * 1000.0f;
    }
    if (cutoff_signal) {
        runtime.route_input(1, id, 1);
    }
    std::vector<float> output(length);
    const float *inputs[] = {input.data(), cutoff.data()};
    float *outputs[] = {output.data()};
    const std::size_t input_channels = cutoff_signal ? 2 : 1;
    runtime.start();

    for (auto _ : state) {
        runtime.process({inputs, input_channels}, outputs, vectors_per_call);
        benchmark::DoNotOptimize(output.data());
        benchmark::ClobberMemory();
    }
    state.counters["time_per_sample"] =
        benchmark::Counter(static_cast<double>(length),
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.SetItemsProcessed(state.iterations() * static_cast<long>(length));
}

void BM_LowpassNumberControls(benchmark::State &state) { run_lowpass(state, false); }
void BM_LowpassCutoffSignal(benchmark::State &state) { run_lowpass(state, true); }

BENCHMARK(BM_LowpassNumberControls)->Arg(64)->Arg(1024);
BENCHMARK(BM_LowpassCutoffSignal)->Arg(64)->Arg(1024);

// The floor for the recursion: one sample's dependent chain alone, y1 to the
// next y1 (gain·x − a1·y1 − a2·y2 in double, rounded to float and widened
// again), with nothing else in the loop. Fused is the shortest form of the
// same arithmetic: a1·y1 is exact in double, so one fused multiply-add gives
// the same first difference.
template <bool Fused>
__attribute__((target("avx2,fma"))) float critical_chain(const float *in, long n, double gain, double a1,
                                                         double a2) {
    double y1 = 0.0, y2 = 0.0;
    for (long i = 0; i < n; ++i) {
        const double forced = gain * in[i];
        const double first = Fused ? std::fma(-a1, y1, forced) : forced - a1 * y1;
        const double y = static_cast<float>(first - a2 * y2);
        y2 = y1;
        y1 = y;
    }
    return static_cast<float>(y1);
}

// A LowpassObject at 1000 Hz, resonance 0.7, and a block of noise.
struct FilterBlock {
    LowpassObject x{};
    std::vector<float> input, output;
    explicit FilterBlock(long n) : input(static_cast<std::size_t>(n)), output(input.size()) {
        x.radians_per_hz = static_cast<float>(6.283185307179586 / 44100.0);
        x.cutoff = 1000.0f;
        x.resonance = 0.7f;
        lowpass_update_coefficients(&x);
        std::mt19937 generator(1);
        std::uniform_real_distribution<float> sample(-1.0f, 1.0f);
        for (float &s : input) s = sample(generator);
    }
};

// Argument: 0 the plain chain, 1 the fused one. Per sample, as the filter below.
void BM_LowpassCriticalPath(benchmark::State &state) {
    if (!cpu_has_avx2_fma()) {
        state.SkipWithError("no AVX2 and FMA here");
        return;
    }
    constexpr long n = 1024;
    FilterBlock block(n);
    const double gain = static_cast<float>(1.0 + block.x.a1 + block.x.a2);
    for (auto _ : state) {
        const float y = state.range(0)
                            ? critical_chain<true>(block.input.data(), n, gain, block.x.a1, block.x.a2)
                            : critical_chain<false>(block.input.data(), n, gain, block.x.a1, block.x.a2);
        benchmark::DoNotOptimize(y);
    }
    state.counters["time_per_sample"] = benchmark::Counter(
        static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The filter's two paths called directly (no runtime): argument 0 plain, 1 fused.
void BM_LowpassFilter(benchmark::State &state) {
    const bool fused = state.range(0) != 0;
    if (fused && !cpu_has_avx2_fma()) {
        state.SkipWithError("no AVX2 and FMA here");
        return;
    }
    constexpr long n = 1024;
    FilterBlock block(n);
    for (auto _ : state) {
        if (fused) {
            lowpass_filter_fma(&block.x, block.input.data(), block.output.data(), n);
        } else {
            lowpass_filter_scalar(&block.x, block.input.data(), block.output.data(), n);
        }
        benchmark::DoNotOptimize(block.output.data());
        benchmark::ClobberMemory();
    }
    state.counters["time_per_sample"] = benchmark::Counter(
        static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_LowpassCriticalPath)->ArgName("fused")->Arg(0)->Arg(1);
BENCHMARK(BM_LowpassFilter)->ArgName("fused")->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
