// Cost of one quellory~ vector at overlap 4, run through the runtime one
// vector at a time: recording (fold, FFT, conversion), playback with every
// bin of the spectrum sounding, and the muted object as the runtime's own
// per-vector cost; and the playback modes beside each other. "realtime" is
// audio seconds processed per second.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "objects/sampler/sampler.h"
#include "host/runtime/runtime.h"

namespace {

using tamberlyn::InstanceId;
using tamberlyn::Message;
using tamberlyn::Runtime;
using tamberlyn::RuntimeOptions;
using tamberlyn::Value;

constexpr float rate = 44100.0f;

RuntimeOptions options_for(int vector_size) {
    RuntimeOptions options;
    options.sampling_rate = rate;
    options.vector_size = vector_size;
    return options;
}

// One sampler with a 10 s store, a band up to the Nyquist frequency and
// threshold 0, fed with noise and run a vector at a time.
class SamplerPatch {
public:
    explicit SamplerPatch(int vector_size)
        : runtime_(options_for(vector_size)), input_(static_cast<std::size_t>(vector_size)),
          output_(input_.size()), sync_(input_.size()) {
        const std::vector<Value> arguments = {10000.0, 0.0, 22050.0, 4.0, 1.0};
        id_ = runtime_.create("quellory~", arguments);
        runtime_.route_input(0, id_, 0);
        runtime_.route_output(id_, 0, 0);
        runtime_.route_output(id_, 1, 1);
        std::mt19937 generator(1);
        std::uniform_real_distribution<float> sample(-0.5f, 0.5f);
        for (float &s : input_) s = sample(generator);
        runtime_.start();
    }

    SamplerObject &record() { return *static_cast<SamplerObject *>(runtime_.record(id_)); }
    void send(const Message &message) { runtime_.send(id_, message); }

    void run_vector() {
        const float *inputs[] = {input_.data()};
        float *outputs[] = {output_.data(), sync_.data()};
        runtime_.process(inputs, outputs, 1);
    }

    void record_store() {
        send(Message::bang());
        while (record().recording) run_vector();
    }

private:
    Runtime runtime_;
    InstanceId id_ = 0;
    std::vector<float> input_, output_, sync_;
};

void count_audio(benchmark::State &state, int vector_size) {
    state.counters["realtime"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * vector_size / rate, benchmark::Counter::kIsRate);
}

void BM_SamplerRecording(benchmark::State &state) {
    const int vector_size = static_cast<int>(state.range(0));
    SamplerPatch patch(vector_size);
    SamplerObject &x = patch.record();
    patch.send(Message::bang());
    for (auto _ : state) {
        // Restarting costs a store of two fields, once per thousands of vectors.
        if (x.frames_recorded >= x.frame_count) patch.send(Message::bang());
        patch.run_vector();
    }
    count_audio(state, vector_size);
}

// Argument 2: the upper band edge in Hz, which sets how many bins sound
// (22050 all of them). per_oscillator_sample divides by the band's bins.
void BM_SamplerPlayback(benchmark::State &state) {
    const int vector_size = static_cast<int>(state.range(0));
    SamplerPatch patch(vector_size);
    patch.record_store();
    patch.send(Message::named("high_freq", {static_cast<double>(state.range(1))}));
    const SamplerObject &x = patch.record();
    const int bins = x.high_bin - x.low_bin;
    state.counters["bins"] = bins;
    for (auto _ : state) patch.run_vector();
    count_audio(state, vector_size);
    state.counters["per_oscillator_sample"] =
        benchmark::Counter(static_cast<double>(bins) * vector_size,
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The same store played with `phaselock 1` (argument 2), with `formant 1`
// at a fifth up as well (argument 3) and by inverse FFT (`fftsynth 1`,
// argument 4), beside the default playback of the same band: on noise, a
// peak every few bins.
void BM_SamplerPlaybackModes(benchmark::State &state) {
    const int vector_size = static_cast<int>(state.range(0));
    SamplerPatch patch(vector_size);
    patch.record_store();
    patch.send(Message::named("high_freq", {22050.0}));
    patch.send(Message::named("phaselock", {static_cast<double>(state.range(1))}));
    patch.send(Message::named("formant", {static_cast<double>(state.range(2))}));
    if (state.range(2)) patch.send(Message::number_float(3, 1.5));
    patch.send(Message::named("fftsynth", {static_cast<double>(state.range(3))}));
    for (auto _ : state) patch.run_vector();
    count_audio(state, vector_size);
}

void BM_SamplerMuted(benchmark::State &state) {
    const int vector_size = static_cast<int>(state.range(0));
    SamplerPatch patch(vector_size);
    patch.send(Message::named("mute", {1.0}));
    for (auto _ : state) patch.run_vector();
    count_audio(state, vector_size);
}

BENCHMARK(BM_SamplerRecording)->Arg(64)->Arg(256)->Unit(benchmark::kNanosecond);
// N = 256 and 1024 with every bin sounding, and N = 1024 with a quarter and
// a half of them: the cost grows linearly with the sounding bins.
BENCHMARK(BM_SamplerPlayback)
    ->ArgNames({"vector", "high_hz"})
    ->Args({64, 22050})
    ->Args({256, 22050})
    ->Args({256, 5512})
    ->Args({256, 11025})
    ->Unit(benchmark::kNanosecond);
BENCHMARK(BM_SamplerPlaybackModes)
    ->ArgNames({"vector", "phaselock", "formant", "fftsynth"})
    ->Args({256, 0, 0, 0})
    ->Args({256, 1, 0, 0})
    ->Args({256, 0, 1, 0})
    ->Args({256, 1, 1, 0})
    ->Args({256, 0, 0, 1})
    ->Args({256, 1, 0, 1})
    ->Args({256, 1, 1, 1})
    ->Args({64, 0, 0, 0})
    ->Args({64, 1, 0, 0})
    ->Args({64, 0, 0, 1})
    ->Unit(benchmark::kNanosecond);
BENCHMARK(BM_SamplerMuted)->Arg(64)->Arg(256)->Unit(benchmark::kNanosecond);

}  // namespace

BENCHMARK_MAIN();
