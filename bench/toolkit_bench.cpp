// The toolkit's per-hop routines: the oscillator bank per bin and sample,
// folding and amplitude-frequency conversion per frame.
#include "toolkit/ampfreq.h"
#include "toolkit/cpu_features.h"
#include "toolkit/real_fft.h"
#include "toolkit/windows.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

// Both oscillator benches index a table of this many points, and half of it bounds their
// increments: 8192 / 2 - 1 gives a top of 4095 table steps per sample.
constexpr int32_t kTableLength = 8192;

// The caller's fixed seed makes every run time the same data, so differences between runs do not
// come from the input.
std::vector<float> random_floats(size_t count, float low, float high, uint32_t seed) {
    std::mt19937 engine(seed);
    std::uniform_real_distribution<float> uniform(low, high);
    std::vector<float> v(count);
    for (float &x : v) x = uniform(engine);
    return v;
}

// Every bin above the threshold, at random increments below half the table,
// as the sampler plays a frame. Argument 2 chooses the path: 0 the scalar
// path, which is the literal loop (the reference), 1 the AVX2 path, 2 the
// AVX-512 path, 3 what the dispatch chooses here.
void oscillator_bank_hop(benchmark::State &state) {
    const int32_t bins = static_cast<int32_t>(state.range(0));
    const int32_t count = static_cast<int32_t>(state.range(1));
    const auto path = state.range(2);
    // Checked before the path is called, since executing instructions the processor lacks would
    // end the whole program. Paths 0 and 3 need no check here.
    if ((path == 1 && !cpu_has_avx2_fma()) || (path == 2 && !cpu_has_avx512())) {
        state.SkipWithError("this processor lacks the path's instructions");
        return;
    }
    const auto play = path == 0   ? oscillator_bank_scalar
                      : path == 1 ? oscillator_bank_avx2
                      : path == 2 ? oscillator_bank_avx512
                                  : oscillator_bank;
    std::vector<float> table(kTableLength);
    for (int32_t i = 0; i < kTableLength; ++i)
        table[static_cast<size_t>(i)] = static_cast<float>(std::cos(6.2831853072 * i / kTableLength));
    // Two floats per bin, so 129 bins take 258. The random fill covers both slots, and the loop
    // below then overwrites the even ones with amplitude 0.5, leaving the increments in the odd
    // ones.
    std::vector<float> frame =
        random_floats(2 * static_cast<size_t>(bins), 0.01f, kTableLength / 2.0f - 1, 1);
    for (int32_t k = 0; k < bins; ++k) frame[static_cast<size_t>(2 * k)] = 0.5f;
    // Allocated outside the timed loop, so what one hop leaves in these arrays is what the next
    // one starts from.
    std::vector<float> last_freq(static_cast<size_t>(bins), 0.0f), last_amp(static_cast<size_t>(bins), 0.0f),
        position(static_cast<size_t>(bins), 0.0f), output(static_cast<size_t>(count), 0.0f);
    for (auto _ : state) {
        play(frame.data(), output.data(), count, 1.0f / static_cast<float>(count), last_freq.data(),
             last_amp.data(), position.data(), table.data(), kTableLength, 0.0f, 0, bins);
        benchmark::DoNotOptimize(output.data());
        benchmark::ClobberMemory();
    }
    // The rate counts bins times samples over all iterations and is then inverted, giving seconds
    // per bin and sample. With 129 bins and 64 samples, 8256 per iteration, a hop of 8.256 µs
    // reads as 1 ns.
    state.counters["per_bin_sample"] =
        benchmark::Counter(static_cast<double>(bins) * count,
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(oscillator_bank_hop)
    ->ArgNames({"bins", "count", "path"})
    ->ArgsProduct({{129, 1025}, {64, 256}, {0, 1, 2, 3}});

// Cost against the number of sounding bins at a fixed hop, on the dispatched path.
void oscillator_bank_growth(benchmark::State &state) {
    const int32_t bins = static_cast<int32_t>(state.range(0));
    constexpr int32_t count = 256;
    std::vector<float> table(kTableLength);
    for (int32_t i = 0; i < kTableLength; ++i)
        table[static_cast<size_t>(i)] = static_cast<float>(std::cos(6.2831853072 * i / kTableLength));
    std::vector<float> frame =
        random_floats(2 * static_cast<size_t>(bins), 0.01f, kTableLength / 2.0f - 1, 1);
    for (int32_t k = 0; k < bins; ++k) frame[static_cast<size_t>(2 * k)] = 0.5f;
    std::vector<float> last_freq(static_cast<size_t>(bins), 0.0f), last_amp(static_cast<size_t>(bins), 0.0f),
        position(static_cast<size_t>(bins), 0.0f), output(count, 0.0f);
    for (auto _ : state) {
        oscillator_bank(frame.data(), output.data(), count, 1.0f / count, last_freq.data(), last_amp.data(),
                        position.data(), table.data(), kTableLength, 0.0f, 0, bins);
        benchmark::DoNotOptimize(output.data());
        benchmark::ClobberMemory();
    }
    // Gives the linear fit requested at registration its N; the fit needs this value from each
    // run.
    state.SetComplexityN(bins);
}
BENCHMARK(oscillator_bank_growth)
    ->ArgName("bins")
    ->RangeMultiplier(4)
    ->Range(16, 4096)
    ->Complexity(benchmark::oN);

// Arguments: FFT size N and window size Nw.
void fold_frame_per_frame(benchmark::State &state) {
    const int32_t n = static_cast<int32_t>(state.range(0));
    const int32_t nw = static_cast<int32_t>(state.range(1));
    const std::vector<float> input = random_floats(static_cast<size_t>(nw), -1, 1, 2);
    std::vector<float> analysis(static_cast<size_t>(nw)), synthesis(static_cast<size_t>(nw));
    // The hop is a quarter of the FFT size, 256 for N = 1024, and the loop advances time by the
    // same amount.
    make_hamming_windows(analysis.data(), synthesis.data(), nw, n, n / 4);
    std::vector<float> buffer(static_cast<size_t>(n));
    int32_t time = 0;
    for (auto _ : state) {
        fold_frame(input.data(), analysis.data(), nw, buffer.data(), n, time);
        time += n / 4;
        benchmark::DoNotOptimize(buffer.data());
        benchmark::ClobberMemory();
    }
}
// The pair 1024, 4096 is the one whose window exceeds the FFT size, so four stretches of input
// fold into one buffer. In the others the two lengths are equal.
BENCHMARK(fold_frame_per_frame)
    ->ArgNames({"N", "Nw"})
    ->Args({256, 256})
    ->Args({1024, 1024})
    ->Args({1024, 4096})
    ->Args({4096, 4096});

// The spectrum of noise, so that every bin has an amplitude and a phase.
void convert_to_ampfreq_per_frame(benchmark::State &state) {
    const int32_t n = static_cast<int32_t>(state.range(0));
    std::vector<int32_t> work(2 + 64);
    std::vector<float> trig(static_cast<size_t>(n / 2));
    // The tables only point into work and trig, so both vectors must outlive every use of them,
    // and they must be initialised before the transform.
    FftTables tables{work.data(), trig.data()};
    init_fft_tables(n, &tables);
    std::vector<float> spectrum = random_floats(static_cast<size_t>(n), -1, 1, 3);
    // Transformed once, in place and before timing, so that the loop measures the conversion
    // alone.
    real_fft(n, 1, spectrum.data(), &tables);
    // N / 2 + 1 bins of two floats each: N = 1024 gives 513 bins and 1026 floats, with one
    // remembered phase per bin.
    std::vector<float> frame(static_cast<size_t>(n + 2)), last_phase(static_cast<size_t>(n / 2 + 1), 0.0f);
    for (auto _ : state) {
        // The first factor is the bin spacing in Hz, the second turns a phase change in radians
        // over a hop of N / 4 into Hz. For N = 1024 they are about 43.07 and 27.42.
        convert_to_ampfreq(spectrum.data(), frame.data(), n / 2, last_phase.data(),
                           44100.0f / static_cast<float>(n),
                           44100.0f / (6.2831853072f * static_cast<float>(n / 4)));
        benchmark::DoNotOptimize(frame.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(convert_to_ampfreq_per_frame)->ArgName("N")->Arg(256)->Arg(1024)->Arg(4096);

}  // namespace

BENCHMARK_MAIN();
