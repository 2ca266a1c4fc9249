// soak: renders hours of audio offline through one object (or each in turn)
// with random automation of every control and message every few vectors,
// and fails when the output is not finite, memory grows or (when asked) the
// cost per vector drifts.
//
//   soak [--object nimbrel~|quellory~|trembalk~|all] [--hours H] [--seed S]
//        [--vector-size D] [--sampling-rate R] [--drift-bound B]
//
// Each object runs as two instances fed the same audio: one steered by
// numbers and messages, one whose control inlets carry signals. Input audio
// and every setting stay finite and the audio within ±1000, while the shape
// of the audio changes every few vectors (noise, tones, impulses, silence,
// subnormal noise).
//
// Checks, per object (growth and drift once the run spans least_windows
// windows of window_vectors vectors, 200000 vectors: about 5 minutes of
// audio at vector size 64):
//   - every output sample is finite;
//   - memory: the resident set in the last fifth of the run stays within
//     memory_slack_bytes of its largest value in the first fifth;
//   - cost, with --drift-bound B: the median thread CPU time per vector over
//     the windows of the last fifth is at most B times that of the second
//     fifth (the first is warm-up: stores still empty, tails still filling).
//     Without it the drift is only reported: on a shared machine a neighbour
//     can inflate CPU time by more than any fault would, so the test
//     command's short soaks do not judge it.
// Exit status: 0 when every check passes, 1 when one fails, 2 for bad usage.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

#include "host/runtime/runtime.h"

namespace {

using tamberlyn::InstanceId;
using tamberlyn::Message;
using tamberlyn::Runtime;
using tamberlyn::Value;

constexpr double memory_slack_bytes = 16.0 * 1024 * 1024;
// Vectors per cost and memory sample: about 2400 automation events, so that
// each sample averages over the states the automation visits (a playing
// store can cost a thousand times a muted one).
constexpr long window_vectors = 20000;
// Fewest samples for the drift and growth checks; shorter runs only report.
constexpr std::size_t least_windows = 10;

class NullConsole final : public tamberlyn::ConsoleSink {
public:
    void write(tamberlyn::LineKind, std::string_view) override {}
};

double resident_bytes() {
    long pages = 0, resident = 0;
    if (FILE *statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(statm);
    }
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE));
}

double peak_resident_bytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss * 1024.0;
}

double thread_seconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + now.tv_nsec * 1e-9;
}

double wall_seconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + now.tv_nsec * 1e-9;
}

using Random = std::mt19937_64;

double uniform(Random &random, double low, double high) {
    return std::uniform_real_distribution<double>(low, high)(random);
}

int pick(Random &random, int count) { return std::uniform_int_distribution<int>(0, count - 1)(random); }

// What one object's automation may send: a named message or a number into an
// inlet, drawn fresh at every event.
struct Automation {
    std::string class_name;
    int creation_arguments;
    std::vector<Value> (*arguments)(Random &);
    Message (*event)(Random &);
    // Range of a control signal on inlet i (i >= 1), for the signal-steered instance.
    std::pair<double, double> (*control_range)(int inlet);
};

double choose(Random &random, std::initializer_list<double> values) {
    return *(values.begin() + pick(random, static_cast<int>(values.size())));
}

// nimbrel~: cutoff anywhere from below 0 to far above Nyquist, resonance
// beyond both limits, "clear".
Message lowpass_event(Random &random) {
    switch (pick(random, 5)) {
    case 0: return Message::named("clear");
    case 1: return Message::number_int(1, static_cast<std::int32_t>(uniform(random, -2000, 30000)));
    case 2: return Message::number_float(1, choose(random, {0, 20, 440, 5000, 22050, 1e6, -300}));
    case 3: return Message::number_float(2, uniform(random, -0.5, 1.5));
    default: return Message::number_float(1, uniform(random, 0, 20000));
    }
}

std::vector<Value> lowpass_arguments(Random &random) {
    return {uniform(random, 0, 10000), uniform(random, 0, 1)};
}

std::pair<double, double> lowpass_range(int inlet) {
    return inlet == 1 ? std::pair{-1000.0, 20000.0} : std::pair{-0.2, 1.2};
}

// quellory~: recordings, switches, playback modes (per bin, phase-locked, by inverse FFT), band, threshold,
// store sizes, overlaps, window factors and the three control inlets.
Message sampler_event(Random &random) {
    switch (pick(random, 19)) {
    case 0: return Message::bang();
    case 1: return Message::named("acquire_sample");
    case 2: return Message::named("mute", {static_cast<double>(pick(random, 6) == 0)});
    case 3: return Message::named("playthrough", {static_cast<double>(pick(random, 2))});
    case 4: return Message::named("abs_thresh", {choose(random, {0, 0.001, 0.1, 1, 10, -1})});
    case 5: return Message::named("low_freq", {choose(random, {0, 100, 500, 2000, -5})});
    case 6: return Message::named("high_freq", {choose(random, {400, 4000, 10000, 22050, 30000})});
    case 7: return Message::named("size", {choose(random, {10, 100, 500, 1000, 3000, 0, -5})});
    case 8: return Message::named("overlap", {choose(random, {1, 2, 4, 8, 16, 3})});
    case 9: return Message::named("winfac", {choose(random, {1, 2, 4, 3})});
    case 10: return Message::named("fftinfo");
    case 11: return Message::named("verbose", {static_cast<double>(pick(random, 2))});
    case 12: return Message::number_float(1, choose(random, {1, 0.5, 0, -1, 2.5, 1e6, -1e6}));
    case 13: return Message::number_float(2, uniform(random, -0.5, 1.5));
    case 14: return Message::number_float(3, choose(random, {1, 0.5, 2, 0, 1.5, 100}));
    case 15: return Message::named("phaselock", {static_cast<double>(pick(random, 2))});
    case 16: return Message::named("formant", {static_cast<double>(pick(random, 2))});
    case 17: return Message::named("fftsynth", {static_cast<double>(pick(random, 2))});
    default: return Message::number_int(1, pick(random, 3) - 1);
    }
}

std::vector<Value> sampler_arguments(Random &random) {
    return {choose(random, {100, 500, 1000}), 0.0, choose(random, {4000, 8000}), choose(random, {1, 2, 4, 8}),
            choose(random, {1, 2})};
}

std::pair<double, double> sampler_range(int inlet) {
    if (inlet == 1) return {-3.0, 3.0};
    if (inlet == 2) return {-0.2, 1.2};
    return {0.0, 3.0};
}

// trembalk~: switches, sizes and the threshold.
Message crosssynth_event(Random &random) {
    switch (pick(random, 7)) {
    case 0: return Message::named("mute", {static_cast<double>(pick(random, 6) == 0)});
    case 1: return Message::named("overlap", {choose(random, {1, 2, 4, 8, 16, 3})});
    case 2: return Message::named("winfac", {choose(random, {1, 2, 4, 0})});
    case 3: return Message::named("fftinfo");
    case 4: return Message::named("autonorm", {static_cast<double>(pick(random, 2))});
    default: return Message::number_float(2, choose(random, {-1, 0, 0.001, 0.1, 1, 100, 1e6}));
    }
}

std::vector<Value> crosssynth_arguments(Random &random) {
    return {choose(random, {1, 2, 4, 8}), choose(random, {1, 2})};
}

std::pair<double, double> crosssynth_range(int) { return {-0.1, 10.0}; }

const Automation automations[] = {
    {"nimbrel~", 2, lowpass_arguments, lowpass_event, lowpass_range},
    {"quellory~", 5, sampler_arguments, sampler_event, sampler_range},
    {"trembalk~", 2, crosssynth_arguments, crosssynth_event, crosssynth_range},
};

// One segment of audio: a shape that lasts until the next automation event.
void fill_audio(Random &random, std::vector<float> &samples, std::size_t from, std::size_t count) {
    const double amplitude = choose(random, {1, 0.1, 1000, 1e-3});
    std::normal_distribution<float> gauss(0.0f, 0.3f);
    switch (pick(random, 6)) {
    case 0:  // noise
        for (std::size_t i = from; i < from + count; ++i)
            samples[i] = static_cast<float>(std::clamp(amplitude * gauss(random), -1000.0, 1000.0));
        break;
    case 1: {  // tone
        const double step = uniform(random, 0.001, 1.0);
        const double phase = uniform(random, 0, 6.28);
        for (std::size_t i = from; i < from + count; ++i)
            samples[i] = static_cast<float>(amplitude * std::sin(phase + step * static_cast<double>(i)));
        break;
    }
    case 2:  // silence: lets every tail decay through the subnormal range
        std::fill(samples.begin() + static_cast<long>(from),
                  samples.begin() + static_cast<long>(from + count), 0.0f);
        break;
    case 3:  // subnormal noise
        for (std::size_t i = from; i < from + count; ++i) samples[i] = 1e-39f * gauss(random);
        break;
    case 4:  // sparse impulses
        std::fill(samples.begin() + static_cast<long>(from),
                  samples.begin() + static_cast<long>(from + count), 0.0f);
        for (std::size_t i = from; i < from + count; i += 1 + static_cast<std::size_t>(pick(random, 2000)))
            samples[i] = static_cast<float>(amplitude);
        break;
    default:  // DC
        std::fill(samples.begin() + static_cast<long>(from),
                  samples.begin() + static_cast<long>(from + count),
                  static_cast<float>(amplitude * (pick(random, 2) ? 1 : -1)));
        break;
    }
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

struct Options {
    std::string object = "all";
    double hours = 1.0;
    std::uint64_t seed = 1;
    int vector_size = 64;
    float sampling_rate = 44100.0f;
    double drift_bound = 0;  // 0: the drift is reported, not checked
};

// Soaks one class; returns whether every check passed.
bool soak(const Automation &automation, const Options &options) {
    Random random(options.seed);
    Runtime runtime({.sampling_rate = options.sampling_rate,
                     .vector_size = options.vector_size,
                     .console = std::make_shared<NullConsole>()});
    const InstanceId by_numbers = runtime.create(automation.class_name, automation.arguments(random));
    const InstanceId by_signals = runtime.create(automation.class_name, automation.arguments(random));
    const int inlets = runtime.inlet_count(by_numbers);
    const int outlets = runtime.outlet_count(by_numbers);
    // Channel 0 (and 1 for a second audio inlet) is audio into both; one
    // channel per control inlet of the signal-steered instance follows.
    const int audio_inlets = automation.class_name == "trembalk~" ? 2 : 1;
    for (int inlet = 0; inlet < audio_inlets; ++inlet) {
        runtime.route_input(inlet, by_numbers, inlet);
        runtime.route_input(inlet, by_signals, inlet);
    }
    for (int inlet = audio_inlets; inlet < inlets; ++inlet) runtime.route_input(inlet, by_signals, inlet);
    for (int outlet = 0; outlet < outlets; ++outlet) {
        runtime.route_output(by_numbers, outlet, outlet);
        runtime.route_output(by_signals, outlet, outlets + outlet);
    }

    const auto d = static_cast<std::size_t>(options.vector_size);
    const long total_vectors =
        std::lround(options.hours * 3600.0 * options.sampling_rate / options.vector_size);
    constexpr long block_vectors = 64;
    std::vector<std::vector<float>> inputs(static_cast<std::size_t>(inlets),
                                           std::vector<float>(block_vectors * d));
    std::vector<std::vector<float>> outputs(static_cast<std::size_t>(2 * outlets),
                                            std::vector<float>(block_vectors * d));
    std::vector<const float *> in;
    for (auto &channel : inputs) in.push_back(channel.data());
    std::vector<float *> out;
    for (auto &channel : outputs) out.push_back(channel.data());

    std::vector<double> window_costs, window_memory;
    double window_cpu = 0;
    long window_done = 0;
    const double wall_start = wall_seconds();
    for (long done = 0; done < total_vectors;) {
        const long vectors = std::min(block_vectors, total_vectors - done);
        // Automation: an event and a new shape of audio and control every 1 to 16 vectors.
        for (long v = 0; v < vectors;) {
            const long segment = std::min<long>(vectors - v, 1 + pick(random, 16));
            const std::size_t from = static_cast<std::size_t>(v) * d;
            const std::size_t count = static_cast<std::size_t>(segment) * d;
            for (int inlet = 0; inlet < audio_inlets; ++inlet)
                fill_audio(random, inputs[static_cast<std::size_t>(inlet)], from, count);
            for (int inlet = audio_inlets; inlet < inlets; ++inlet) {
                const auto [low, high] = automation.control_range(inlet);
                std::fill_n(inputs[static_cast<std::size_t>(inlet)].begin() + static_cast<long>(from), count,
                            static_cast<float>(uniform(random, low, high)));
            }
            runtime.schedule(runtime.time() +
                                 static_cast<double>(v) * options.vector_size / options.sampling_rate,
                             pick(random, 2) ? by_numbers : by_signals, automation.event(random));
            v += segment;
        }

        const double before = thread_seconds();
        runtime.process(in, out, vectors);
        window_cpu += thread_seconds() - before;
        for (std::size_t channel = 0; channel < outputs.size(); ++channel)
            for (std::size_t i = 0; i < static_cast<std::size_t>(vectors) * d; ++i)
                if (!std::isfinite(outputs[channel][i])) {
                    std::printf("%s (seed %llu): FAIL output channel %zu is %g at vector %ld\n",
                                automation.class_name.c_str(), static_cast<unsigned long long>(options.seed),
                                channel, static_cast<double>(outputs[channel][i]),
                                done + static_cast<long>(i / d));
                    return false;
                }
        done += vectors;
        window_done += vectors;
        if (window_done >= window_vectors || done == total_vectors) {
            window_costs.push_back(window_cpu / static_cast<double>(window_done));
            window_memory.push_back(resident_bytes());
            window_cpu = 0;
            window_done = 0;
        }
    }
    const double wall = wall_seconds() - wall_start;

    const std::size_t fifth = std::max<std::size_t>(1, window_costs.size() / 5);
    // The start cost is taken after a fifth of warm-up, once the stores hold
    // recordings and every tail has filled.
    const std::size_t warm = window_costs.size() >= 2 * fifth ? fifth : 0;
    const std::vector<double> first_costs(window_costs.begin() + static_cast<long>(warm),
                                          window_costs.begin() + static_cast<long>(warm + fifth));
    const std::vector<double> last_costs(window_costs.end() - static_cast<long>(fifth), window_costs.end());
    const double start_cost = median(first_costs), end_cost = median(last_costs);
    const double start_memory =
        *std::max_element(window_memory.begin(), window_memory.begin() + static_cast<long>(fifth));
    const double end_memory =
        *std::max_element(window_memory.end() - static_cast<long>(fifth), window_memory.end());
    std::printf("%s (seed %llu, vector size %d): %.3f h of audio in %.1f s wall (real-time factor %.0f), "
                "peak RSS %.1f MB, RSS %.1f -> %.1f MB, cost per vector %.2f -> %.2f us (both instances)\n",
                automation.class_name.c_str(), static_cast<unsigned long long>(options.seed),
                options.vector_size, options.hours, wall, options.hours * 3600.0 / wall,
                peak_resident_bytes() / 1048576.0, start_memory / 1048576.0, end_memory / 1048576.0,
                start_cost * 1e6, end_cost * 1e6);
    if (window_costs.size() < least_windows) {
        std::printf("%s: run too short to check growth and drift (%zu of %zu windows of %ld vectors)\n",
                    automation.class_name.c_str(), window_costs.size(), least_windows, window_vectors);
        return true;
    }
    bool passed = true;
    if (end_memory > start_memory + memory_slack_bytes) {
        std::printf("%s: FAIL memory grew by %.1f MB\n", automation.class_name.c_str(),
                    (end_memory - start_memory) / 1048576.0);
        passed = false;
    }
    if (options.drift_bound > 0 && end_cost > options.drift_bound * start_cost) {
        std::printf("%s: FAIL cost per vector drifted by a factor of %.2f (bound %.2f)\n",
                    automation.class_name.c_str(), end_cost / start_cost, options.drift_bound);
        passed = false;
    }
    return passed;
}

[[noreturn]] void usage(const char *problem) {
    std::fprintf(stderr,
                 "soak: %s\nusage: soak [--object nimbrel~|quellory~|trembalk~|all] [--hours H] "
                 "[--seed S] [--vector-size D] [--sampling-rate R] [--drift-bound B]\n",
                 problem);
    std::exit(2);
}

Options parse(int argc, char **argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view flag = argv[i];
        if (i + 1 >= argc) usage("every option takes a value");
        const char *value = argv[++i];
        char *end = nullptr;
        if (flag == "--object") {
            options.object = value;
        } else if (flag == "--hours") {
            options.hours = std::strtod(value, &end);
            if (*end || !(options.hours > 0 && options.hours < 1e4)) usage("--hours needs a number above 0");
        } else if (flag == "--seed") {
            options.seed = std::strtoull(value, &end, 10);
            if (*end) usage("--seed needs a whole number");
        } else if (flag == "--vector-size") {
            options.vector_size = static_cast<int>(std::strtol(value, &end, 10));
            if (*end) usage("--vector-size needs a power of two from 1 to 16384");
        } else if (flag == "--sampling-rate") {
            options.sampling_rate = std::strtof(value, &end);
            if (*end) usage("--sampling-rate needs a number of Hz");
        } else if (flag == "--drift-bound") {
            options.drift_bound = std::strtod(value, &end);
            if (*end || !(options.drift_bound >= 1)) usage("--drift-bound needs a factor of at least 1");
        } else {
            usage("unknown option");
        }
    }
    return options;
}

}  // namespace

int main(int argc, char **argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each object's figures as soon as it finishes
    const Options options = parse(argc, argv);
    bool passed = true, found = false;
    try {
        for (const Automation &automation : automations)
            if (options.object == "all" || options.object == automation.class_name) {
                found = true;
                passed = soak(automation, options) && passed;
            }
    } catch (const tamberlyn::RuntimeError &failed) {
        usage(failed.what());
    }
    if (!found) usage("no such object");
    return passed ? 0 : 1;
}
