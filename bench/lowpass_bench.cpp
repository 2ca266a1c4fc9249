// nimbrel~ cost per sample, measured through the runtime's process(): one
// instance fed by an external input channel, its outlet routed to an output
// channel, 64 vectors per process() call. The figure includes the runtime's
// per-vector overhead (message delivery, copying the channels in and out).
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "runtime/runtime.h"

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
    state.counters["time_per_sample"] = benchmark::Counter(
        static_cast<double>(length),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.SetItemsProcessed(state.iterations() * static_cast<long>(length));
}

void BM_LowpassNumberControls(benchmark::State &state) { run_lowpass(state, false); }
void BM_LowpassCutoffSignal(benchmark::State &state) { run_lowpass(state, true); }

BENCHMARK(BM_LowpassNumberControls)->Arg(64)->Arg(1024);
BENCHMARK(BM_LowpassCutoffSignal)->Arg(64)->Arg(1024);

}  // namespace

BENCHMARK_MAIN();
