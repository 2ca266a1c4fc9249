// Cost per vector of each object with normal and with subnormal signals, to
// show whether subnormal numbers slow a path. Each object runs through the
// runtime at vector size 64, 64 vectors per process() call, on noise of
// amplitude 0.5 (normal) or 1e-39 (subnormal) in every audio inlet.
//   nimbrel~   the recursion (results that are subnormal are flushed)
//   quellory~  recording (fold, FFT, conversion) and playback of a store
//              recorded from the same signal (oscillator bank)
//   trembalk~  both analyses, the cross step, resynthesis, overlap-add
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "host/runtime/runtime.h"

namespace {

constexpr int vector_size = 64;
constexpr long vectors_per_call = 64;
constexpr std::size_t length = static_cast<std::size_t>(vector_size) * vectors_per_call;

enum Path { lowpass, sampler_recording, sampler_playback, crosssynth };

std::vector<float> noise(float amplitude, unsigned seed) {
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> sample(-amplitude, amplitude);
    std::vector<float> samples(length);
    for (float &s : samples) s = sample(generator);
    return samples;
}

void BM_Signal(benchmark::State &state) {
    const auto path = static_cast<Path>(state.range(0));
    const float amplitude = state.range(1) ? 1e-39f : 0.5f;
    tamberlyn::Runtime runtime(
        {.vector_size = vector_size, .console = std::make_shared<tamberlyn::CapturedConsole>()});
    const char *class_name = path == lowpass ? "nimbrel~" : path == crosssynth ? "trembalk~" : "quellory~";
    // A long store, so that recording lasts through the whole measurement.
    const std::vector<tamberlyn::Value> arguments =
        path == lowpass             ? std::vector<tamberlyn::Value>{1000.0, 0.7}
        : path == sampler_recording ? std::vector<tamberlyn::Value>{1e6, 0.0, 20000.0}
        : path == sampler_playback  ? std::vector<tamberlyn::Value>{500.0, 0.0, 20000.0}
                                    : std::vector<tamberlyn::Value>{};
    const tamberlyn::InstanceId id = runtime.create(class_name, arguments);
    const int audio_inlets = path == crosssynth ? 2 : 1;
    std::vector<std::vector<float>> inputs;
    for (int inlet = 0; inlet < audio_inlets; ++inlet) {
        runtime.route_input(inlet, id, inlet);
        inputs.push_back(noise(amplitude, 1 + static_cast<unsigned>(inlet)));
    }
    runtime.route_output(id, 0, 0);
    std::vector<float> output(length);
    std::vector<const float *> in;
    for (const auto &channel : inputs) in.push_back(channel.data());
    float *out[] = {output.data()};
    runtime.start();
    if (path == sampler_recording || path == sampler_playback) runtime.send(id, tamberlyn::Message::bang());
    // Fills the 345-frame store (playback) and warms up every tail.
    for (int call = 0; call < (path == sampler_playback ? 7 : 1); ++call)
        runtime.process(in, out, vectors_per_call);

    for (auto _ : state) {
        runtime.process(in, out, vectors_per_call);
        benchmark::DoNotOptimize(output.data());
        benchmark::ClobberMemory();
    }
    state.counters["time_per_vector"] =
        benchmark::Counter(static_cast<double>(vectors_per_call),
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_Signal)
    ->ArgNames({"path", "subnormal"})
    ->ArgsProduct({{lowpass, sampler_recording, sampler_playback, crosssynth}, {0, 1}});

}  // namespace

BENCHMARK_MAIN();
