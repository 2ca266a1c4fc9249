// trembalk~ cost per vector and real-time factor (seconds of audio per second
// of CPU), measured through the runtime's process(): driver and filter fed by
// external input channels, the outlet routed to an output channel, 64 vectors
// per process() call, overlap 4 (N = 4 × vector size). The figures include the
// runtime's per-vector overhead (message delivery, copying the channels).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "objects/crosssynth/crosssynth.h"
#include "host/runtime/runtime.h"
#include "toolkit/cpu_features.h"

namespace {

constexpr long vectors_per_call = 64;
constexpr float sampling_rate = 44100.0f;

void BM_CrossSynthPerform(benchmark::State &state) {
    const int vector_size = static_cast<int>(state.range(0));
    const bool autonorm = state.range(1) != 0;
    tamberlyn::RuntimeOptions options;
    options.sampling_rate = sampling_rate;
    options.vector_size = vector_size;
    options.console = std::make_shared<tamberlyn::CapturedConsole>();
    tamberlyn::Runtime runtime(options);
    const std::vector<tamberlyn::Value> arguments = {4, 1};
    const tamberlyn::InstanceId id = runtime.create("trembalk~", arguments);
    runtime.route_input(0, id, 0);
    runtime.route_input(1, id, 1);
    runtime.route_output(id, 0, 0);
    runtime.send(id, tamberlyn::Message::named("autonorm", {autonorm ? 1 : 0}));

    const std::size_t length = static_cast<std::size_t>(vector_size) * vectors_per_call;
    std::vector<float> driver(length), filter(length), output(length);
    std::mt19937 generator(1);
    std::uniform_real_distribution<float> sample(-0.5f, 0.5f);
    for (std::size_t n = 0; n < length; ++n) {
        driver[n] = 0.5f * std::sin(6.2831853f * 220.0f * static_cast<float>(n) / sampling_rate);
        filter[n] = sample(generator);
    }
    const float *inputs[] = {driver.data(), filter.data()};
    float *outputs[] = {output.data()};
    runtime.start();

    for (auto _ : state) {
        runtime.process(inputs, outputs, vectors_per_call);
        benchmark::DoNotOptimize(output.data());
        benchmark::ClobberMemory();
    }
    state.counters["time_per_vector"] =
        benchmark::Counter(static_cast<double>(vectors_per_call),
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["realtime_factor"] = benchmark::Counter(static_cast<double>(length) / sampling_rate,
                                                           benchmark::Counter::kIsIterationInvariantRate);
    state.counters["per_sample"] =
        benchmark::Counter(static_cast<double>(length),
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.SetItemsProcessed(state.iterations() * static_cast<long>(length));
}

// Vector sizes 16 … 1024 give N = 64 … 4096 at the same overlap: the cost
// per output sample grows with log N (three transforms) plus a constant.
BENCHMARK(BM_CrossSynthPerform)
    ->ArgNames({"vector", "autonorm"})
    ->ArgsProduct({{16, 64, 256, 1024}, {0}})
    ->Args({64, 1})
    ->Args({256, 1});

// The cross step alone, per bin, on the spectra of noise at N = 1024 with the
// default threshold (every bin crossed):
// argument 0 the scalar path, 1 the AVX2 path, 2 the AVX-512 path.
void BM_CrossStep(benchmark::State &state) {
    const auto path = state.range(0);
    if ((path == 1 && !cpu_has_avx2_fma()) || (path == 2 && !cpu_has_avx512())) {
        state.SkipWithError("this processor lacks the path's instructions");
        return;
    }
    constexpr int n = 1024;
    std::vector<float> driver(n), filter(n), channel(n + 2, 0.0f), work(n);
    std::mt19937 generator(2);
    std::uniform_real_distribution<float> sample(-1.0f, 1.0f);
    for (int i = 0; i < n; ++i) {
        driver[static_cast<std::size_t>(i)] = sample(generator);
        filter[static_cast<std::size_t>(i)] = sample(generator);
    }
    CrossSynthObject x{};
    x.fft_size = n;
    x.half_fft_size = n / 2;
    x.driver_spectrum = work.data();
    x.filter_spectrum = filter.data();
    x.channel = channel.data();
    for (auto _ : state) {
        std::copy(driver.begin(), driver.end(), work.begin());
        switch (path) {
        case 2: crosssynth_cross_avx512(&x, 0.001f); break;
        case 1: crosssynth_cross_avx2(&x, 0.001f); break;
        default: crosssynth_cross_scalar(&x, 0.001f); break;
        }
        benchmark::DoNotOptimize(work.data());
        benchmark::ClobberMemory();
    }
    state.counters["per_bin"] = benchmark::Counter(n / 2 + 1, benchmark::Counter::kIsIterationInvariantRate |
                                                                  benchmark::Counter::kInvert);
}

BENCHMARK(BM_CrossStep)->ArgName("path")->Arg(0)->Arg(1)->Arg(2);

}  // namespace

BENCHMARK_MAIN();
