// The live host's work per JACK period for one object, against the period's
// length at 44100 Hz: a file channel pulled from its ring, period / 64
// vectors of the runtime's process(), the result pushed into a file ring and
// drained as the streaming thread would (outside the timing). "load_pct" is
// the period's cost over its duration in percent: 100 means the period took
// as long as it lasts.
#include <benchmark/benchmark.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "host/jack/file_streams.h"
#include "host/runtime/runtime.h"

namespace {

constexpr int vector_size = 64;
constexpr double rate = 44100.0;

struct ObjectCase {
    const char *class_name;
    std::vector<tamberlyn::Value> arguments;
    bool record_first;  // quellory~ plays from a full store
};

void run_period(benchmark::State &state, const ObjectCase &object) {
    const auto period = static_cast<std::size_t>(state.range(0));
    tamberlyn::RuntimeOptions options;
    options.sampling_rate = static_cast<float>(rate);
    options.vector_size = vector_size;
    options.console = std::make_shared<tamberlyn::CapturedConsole>();
    tamberlyn::Runtime runtime(options);
    const tamberlyn::InstanceId id = runtime.create(object.class_name, object.arguments);
    for (int inlet = 0; inlet < std::min(runtime.inlet_count(id), 2); ++inlet)
        runtime.route_input(inlet, id, inlet);
    runtime.route_output(id, 0, 0);
    runtime.start();

    std::mt19937 generator(1);
    std::uniform_real_distribution<float> sample(-0.5f, 0.5f);
    tamberlyn::jack::InputStream file_in(2, 1 << 16,
                                         [&](std::span<float *const> channels, std::int64_t frames) {
                                             for (float *channel : channels)
                                                 for (std::int64_t i = 0; i < frames; ++i)
                                                     channel[i] = sample(generator);
                                         });
    tamberlyn::jack::OutputStream file_out(1, 1 << 16, [](std::span<const float *const>, std::int64_t) {});
    std::vector<float> left(period), right(period), output(period);
    float *in_channels[] = {left.data(), right.data()};
    const float *inputs[] = {left.data(), right.data()};
    float *outputs[] = {output.data()};
    const float *written[] = {output.data()};
    const long vectors = static_cast<long>(period) / vector_size;
    if (object.record_first) {
        file_in.refill();
        runtime.send(id, tamberlyn::Message::bang());
        for (int v = 0; v < 2000; ++v) {
            file_in.pull(in_channels, period);
            runtime.process(inputs, outputs, vectors);
            file_in.refill();
        }
    }

    std::chrono::duration<double> busy{0};
    for (auto _ : state) {
        state.PauseTiming();
        file_in.refill();
        file_out.drain();
        state.ResumeTiming();
        const auto began = std::chrono::steady_clock::now();
        file_in.pull(in_channels, period);
        runtime.process(inputs, outputs, vectors);
        file_out.push(written, period);
        busy += std::chrono::steady_clock::now() - began;
    }
    const double lasted = static_cast<double>(state.iterations()) * static_cast<double>(period) / rate;
    state.counters["load_pct"] = 100.0 * busy.count() / lasted;
}

void BM_LivePeriodLowpass(benchmark::State &state) { run_period(state, {"nimbrel~", {1000.0, 0.7}, false}); }
void BM_LivePeriodCrossSynth(benchmark::State &state) { run_period(state, {"trembalk~", {}, false}); }
void BM_LivePeriodSampler(benchmark::State &state) { run_period(state, {"quellory~", {200.0}, true}); }

BENCHMARK(BM_LivePeriodLowpass)->Arg(64)->Arg(256)->Arg(1024);
BENCHMARK(BM_LivePeriodCrossSynth)->Arg(64)->Arg(256)->Arg(1024);
BENCHMARK(BM_LivePeriodSampler)->Arg(64)->Arg(256)->Arg(1024);

}  // namespace

BENCHMARK_MAIN();
