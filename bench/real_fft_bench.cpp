// real_fft against FFTW's single-precision real transforms planned with
// FFTW_MEASURE and with FFTW_PATIENT, both out of place and in place, forward
// and inverse. Every
// iteration first copies the input into the transform's buffer, for both peers
// alike, since real_fft works in place and FFTW's inverse destroys its input.
// After the usual table the run prints, per size, real_fft's CPU time per
// transform, that time over N·log2(N) (flat when the cost grows as N log N),
// its ratio to the fastest of FFTW's four plans, its gain over the plain
// (scalar) form and over the AVX2 form's passes (where the processor has a
// wider form; for N <= 256 that is the codelets' gain). Run with
// --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true for
// medians of interleaved runs, the figures to quote.
#include "toolkit/cpu_features.h"
#include "toolkit/real_fft.h"
#include "toolkit/real_fft_forms.h"

#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

const int32_t kSizes[] = {64, 128, 256, 512, 1024, 2048, 4096, 8192, 16384};

// The input copied into the transform's buffer before every transform, that
// buffer and a spare one for FFTW's output, in one aligned block. The strides
// keep every buffer 64-byte aligned and the copy's source and target 320 bytes
// apart modulo 4096: a copy between addresses only a few bytes apart modulo
// 4096 runs many times slower on some processors and would swamp the timing.
class Workspace {
public:
    explicit Workspace(int32_t n)
        : stride_(static_cast<size_t>((n + 2 + 15) / 16 * 16 + 64)), block_(fftwf_alloc_real(3 * stride_)),
          length_(static_cast<size_t>(n + 2)) {
        std::mt19937 engine(7);
        std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
        for (size_t i = 0; i < 3 * stride_; ++i) block_[i] = uniform(engine);
    }
    ~Workspace() { fftwf_free(block_); }
    Workspace(const Workspace &) = delete;
    Workspace &operator=(const Workspace &) = delete;

    float *target() { return block_ + stride_; }
    float *spare() { return block_ + 2 * stride_; }
    void restore_target() { std::memcpy(target(), block_, length_ * sizeof(float)); }

private:
    size_t stride_;
    float *block_;
    size_t length_;
};

using Form = void (*)(int32_t n, int32_t sign, float *data, const FftTables *tables);

// real_fft as callers see it (the vector form where the processor has one),
// or its plain form, the reference for the vector form's gain.
void tamberlyn_transform(benchmark::State &state, int32_t n, int32_t sign, Form form) {
    std::vector<int32_t> work(REAL_FFT_MAX_WORK_LENGTH);
    std::vector<float> trig(static_cast<size_t>(n / 2));
    FftTables tables{work.data(), trig.data()};
    init_fft_tables(n, &tables);
    Workspace space(n);
    for (auto _ : state) {
        space.restore_target();
        form(n, sign, space.target(), &tables);
        benchmark::DoNotOptimize(space.target());
        benchmark::ClobberMemory();
    }
}

// FFTW's transform of the target into the spare buffer, or into the target
// itself (which has room for the N/2 + 1 complex bins).
enum class Placement { out_of_place, in_place };

void fftw_transform(benchmark::State &state, int32_t n, int32_t sign, Placement placement,
                    unsigned planning) {
    Workspace space(n);
    float *output = placement == Placement::in_place ? space.target() : space.spare();
    const fftwf_plan plan =
        sign >= 0
            ? fftwf_plan_dft_r2c_1d(n, space.target(), reinterpret_cast<fftwf_complex *>(output), planning)
            : fftwf_plan_dft_c2r_1d(n, reinterpret_cast<fftwf_complex *>(space.target()), output, planning);
    for (auto _ : state) {
        space.restore_target();
        fftwf_execute(plan);
        benchmark::DoNotOptimize(output);
        benchmark::ClobberMemory();
    }
    fftwf_destroy_plan(plan);
}

struct FftwPlan {
    const char *peer;
    Placement placement;
    unsigned planning;
};

const FftwPlan kFftwPlans[] = {
    {"fftw_out", Placement::out_of_place, FFTW_MEASURE},
    {"fftw_in", Placement::in_place, FFTW_MEASURE},
    {"fftw_out_patient", Placement::out_of_place, FFTW_PATIENT},
    {"fftw_in_patient", Placement::in_place, FFTW_PATIENT},
};

std::string name(const char *peer, const char *direction, int32_t n) {
    return std::string(peer) + "_" + direction + "/" + std::to_string(n);
}

void register_benchmarks() {
    for (int32_t n : kSizes) {
        for (const auto &[direction, sign] : {std::pair{"forward", 1}, std::pair{"inverse", -1}}) {
            benchmark::RegisterBenchmark(name("real_fft", direction, n).c_str(), tamberlyn_transform, n, sign,
                                         real_fft);
            benchmark::RegisterBenchmark(name("real_fft_plain", direction, n).c_str(), tamberlyn_transform, n,
                                         sign, tamberlyn::toolkit::real_fft_plain);
            // The codelets of the small sizes forced, in each form the processor runs.
            if (cpu_has_avx2_fma() && n <= tamberlyn::toolkit::real_fft_codelet_max_size)
                benchmark::RegisterBenchmark(name("real_fft_avx2_codelet", direction, n).c_str(),
                                             tamberlyn_transform, n, sign,
                                             tamberlyn::toolkit::real_fft_avx2_codelet);
            if (cpu_has_avx512() && n <= tamberlyn::toolkit::real_fft_codelet_max_size)
                benchmark::RegisterBenchmark(name("real_fft_avx512_codelet", direction, n).c_str(),
                                             tamberlyn_transform, n, sign,
                                             tamberlyn::toolkit::real_fft_avx512_codelet);
            if (cpu_has_avx512()) {  // both vector forms' passes forced, at every size
                benchmark::RegisterBenchmark(name("real_fft_avx2", direction, n).c_str(), tamberlyn_transform,
                                             n, sign, tamberlyn::toolkit::real_fft_avx2);
                benchmark::RegisterBenchmark(name("real_fft_avx512", direction, n).c_str(),
                                             tamberlyn_transform, n, sign,
                                             tamberlyn::toolkit::real_fft_avx512);
            }
            for (const auto &[peer, placement, planning] : kFftwPlans)
                benchmark::RegisterBenchmark(name(peer, direction, n).c_str(), fftw_transform, n, sign,
                                             placement, planning);
        }
    }
}

// The console table, followed by real_fft's cost per size and its ratio to FFTW.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            if (run.error_occurred) continue;
            Time &time = times_[run.run_name.str()];
            if (run.run_type == Run::RT_Iteration) {
                time.sum += run.GetAdjustedCPUTime();
                time.count += 1;
            } else if (run.aggregate_name == "median") {
                time.median = run.GetAdjustedCPUTime();
            }
        }
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf(
            "\nreal_fft CPU time per transform, that time / (N log2 N), its ratio to the fastest of\n"
            "FFTW's plans (MEASURE and PATIENT, out of place and in place; below 1: real_fft is\n"
            "faster) and its gains over the plain form and the AVX2 form (their times over real_fft's)\n");
        std::printf("%6s %11s %7s %6s %6s %6s %11s %7s %6s %6s %6s\n", "N", "forward", "/NlogN", "ratio",
                    "plain", "avx2", "inverse", "/NlogN", "ratio", "plain", "avx2");
        for (int32_t n : kSizes) {
            std::printf("%6d", n);
            for (const char *direction : {"forward", "inverse"}) {
                const double ours = value(name("real_fft", direction, n));
                double fftw = INFINITY;
                for (const FftwPlan &plan : kFftwPlans)
                    fftw = std::min(fftw, value(name(plan.peer, direction, n)));
                const double plain = value(name("real_fft_plain", direction, n));
                const double avx2 = value(name("real_fft_avx2", direction, n));
                std::printf(" %11s %7s %6s %6s %6s", format(ours, "%.1f ns").c_str(),
                            format(ours / (n * std::log2(n)), "%.3f").c_str(),
                            format(ours / fftw, "%.2f").c_str(), format(plain / ours, "%.2f").c_str(),
                            format(avx2 / ours, "%.2f").c_str());
            }
            std::printf("\n");
        }
    }

private:
    // CPU time per transform in ns: the median aggregate when repetitions
    // report one, else the runs' average; infinite when the benchmark did not run.
    struct Time {
        double sum = 0;
        int count = 0;
        double median = -1;
    };

    double value(const std::string &run) const {
        const auto found = times_.find(run);
        if (found == times_.end()) return INFINITY;
        const Time &time = found->second;
        return time.median >= 0 ? time.median : time.count > 0 ? time.sum / time.count : INFINITY;
    }

    static std::string format(double value, const char *pattern) {
        if (!std::isfinite(value)) return "-";
        char text[32];
        std::snprintf(text, sizeof text, pattern, value);
        return text;
    }

    std::map<std::string, Time> times_;
};

}  // namespace

int main(int argc, char **argv) {
    register_benchmarks();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
