// real_fft against FFTW's single-precision real transforms (planned with
// FFTW_MEASURE, out of place), forward and inverse. Every iteration first
// copies the input into the transform's buffer, for both peers alike, since
// real_fft works in place and FFTW's inverse destroys its input. After the
// usual table the run prints real_fft's time over FFTW's.
#include "toolkit/real_fft.h"

#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

const int32_t kSizes[] = {64, 256, 1024, 4096, 16384};

// The input copied into the transform's buffer before every transform, that
// buffer and a spare one for FFTW's output, in one aligned block. The strides
// keep every buffer 64-byte aligned and the copy's source and target 320 bytes
// apart modulo 4096: a copy between addresses only a few bytes apart modulo
// 4096 runs many times slower on some processors and would swamp the timing.
class Workspace {
public:
    explicit Workspace(int32_t n)
        : stride_(static_cast<size_t>((n + 2 + 15) / 16 * 16 + 64)),
          block_(fftwf_alloc_real(3 * stride_)),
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

void tamberlyn_transform(benchmark::State &state, int32_t n, int32_t sign) {
    std::vector<int32_t> work(2 + 64);
    std::vector<float> trig(static_cast<size_t>(n / 2));
    FftTables tables{work.data(), trig.data()};
    init_fft_tables(n, &tables);
    Workspace space(n);
    for (auto _ : state) {
        space.restore_target();
        real_fft(n, sign, space.target(), &tables);
        benchmark::DoNotOptimize(space.target());
        benchmark::ClobberMemory();
    }
}

void fftw_forward(benchmark::State &state, int32_t n) {
    Workspace space(n);
    fftwf_complex *spectrum = reinterpret_cast<fftwf_complex *>(space.spare());
    const fftwf_plan plan = fftwf_plan_dft_r2c_1d(n, space.target(), spectrum, FFTW_MEASURE);
    for (auto _ : state) {
        space.restore_target();
        fftwf_execute(plan);
        benchmark::DoNotOptimize(spectrum);
        benchmark::ClobberMemory();
    }
    fftwf_destroy_plan(plan);
}

void fftw_inverse(benchmark::State &state, int32_t n) {
    Workspace space(n);
    fftwf_complex *spectrum = reinterpret_cast<fftwf_complex *>(space.target());
    const fftwf_plan plan = fftwf_plan_dft_c2r_1d(n, spectrum, space.spare(), FFTW_MEASURE);
    for (auto _ : state) {
        space.restore_target();
        fftwf_execute(plan);
        benchmark::DoNotOptimize(space.spare());
        benchmark::ClobberMemory();
    }
    fftwf_destroy_plan(plan);
}

std::string name(const char *peer, const char *direction, int32_t n) {
    return std::string(peer) + "_" + direction + "/" + std::to_string(n);
}

void register_benchmarks() {
    for (int32_t n : kSizes) {
        benchmark::RegisterBenchmark(name("real_fft", "forward", n).c_str(), tamberlyn_transform, n, 1);
        benchmark::RegisterBenchmark(name("fftw", "forward", n).c_str(), fftw_forward, n);
        benchmark::RegisterBenchmark(name("real_fft", "inverse", n).c_str(), tamberlyn_transform, n, -1);
        benchmark::RegisterBenchmark(name("fftw", "inverse", n).c_str(), fftw_inverse, n);
    }
}

// The console table, followed by real_fft's time per transform over FFTW's.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            if (run.error_occurred) continue;
            Time &time = times_[run.run_name.str()];
            if (run.run_type == Run::RT_Iteration) {
                time.sum += run.GetAdjustedRealTime();
                time.count += 1;
            } else if (run.aggregate_name == "mean") {
                time.mean = run.GetAdjustedRealTime();
            }
        }
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\nreal_fft time / FFTW time (below 1: real_fft is faster)\n%8s %10s %10s\n", "N",
                    "forward", "inverse");
        for (int32_t n : kSizes) {
            std::printf("%8d %10s %10s\n", n, ratio("forward", n).c_str(), ratio("inverse", n).c_str());
        }
    }

private:
    std::string ratio(const char *direction, int32_t n) const {
        const auto ours = times_.find(name("real_fft", direction, n));
        const auto theirs = times_.find(name("fftw", direction, n));
        if (ours == times_.end() || theirs == times_.end() || !(theirs->second.value() > 0)) return "-";
        char text[32];
        std::snprintf(text, sizeof text, "%.2f", ours->second.value() / theirs->second.value());
        return text;
    }

    // Time per transform: the mean aggregate when repetitions report one, else the runs' average.
    struct Time {
        double sum = 0;
        int count = 0;
        double mean = -1;
        double value() const { return mean >= 0 ? mean : count > 0 ? sum / count : -1; }
    };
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
