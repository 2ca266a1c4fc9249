// What quellory~'s playback sounds like, measured: for the default playback,
// `phaselock 1`, `formant 1` (with and without phaselock), each also with
// `fftsynth 1` (playback by inverse FFT) and, when given
// their renders, a peer's, on three test sounds:
//   tone   220 Hz, 8 partials of amplitude 1/k, vector size 256, overlap 4,
//          window factors 1 and 2;
//   sine   1 kHz, vector size 64, overlap 4, window factor 1;
//   vowel  140 Hz harmonics under resonances at 730, 1090 and 2440 Hz,
//          vector size 256, overlap 4, transposed ×1.5.
// Each tone and sine is recorded into a 1 s store and played for 5 s at
// increments 1, 0.5, 0.25, −1 and frozen at the middle (the first three and
// the backwards run cross the loop's wrap). Measures, over the playback after
// its first 0.2 s: level (RMS vs the input's, dB), swing (largest minus
// smallest 100 ms block level, dB), harmonics (worst of harmonics 1–8: its
// level relative to the fundamental against the input's, dB), pitch (cents);
// for the vowel, the mean absolute error of its harmonics below 4 kHz against
// the source's envelope after matching the overall level (dB).
//
//   bench_sampler_quality                 measures quellory~ only
//   bench_sampler_quality --inputs DIR    writes the test sounds to DIR (float WAV)
//   bench_sampler_quality --peer DIR NAME measures also the renders in DIR named
//                                         <sound>-<case>.wav, as the row NAME
// bench/sampler_quality.sh runs all three with Rubber Band as the peer.
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/runtime/runtime.h"
#include "objects/sampler/sampler.h"
#include "tests/support/tone_measures.h"

namespace {

using tamberlyn::Message;
using tamberlyn::Runtime;
using tamberlyn::RuntimeOptions;
using tamberlyn::Value;

using tamberlyn::testing::block;
using tamberlyn::testing::db;
using tamberlyn::testing::frequency_near;
using tamberlyn::testing::level_at;
using tamberlyn::testing::pi;
using tamberlyn::testing::rate;
using tamberlyn::testing::rms;
using tamberlyn::testing::swing;
using tamberlyn::testing::vowel_envelope;
constexpr double store_seconds = 1.0;
constexpr double play_seconds = 5.0;
constexpr double settle_seconds = 0.2;
constexpr double vowel_pitch = 140.0;
constexpr double vowel_transposition = 1.5;

using Signal = std::vector<float>;

Signal harmonic_signal(double fundamental, int partials, double seconds, double (*amplitude)(int, double)) {
    Signal s(static_cast<std::size_t>(seconds * rate));
    for (int k = 1; k <= partials; ++k) {
        const double a = amplitude(k, fundamental * k);
        for (std::size_t n = 0; n < s.size(); ++n)
            s[n] += static_cast<float>(a * std::cos(2 * pi * fundamental * k * n / rate + k));
    }
    return s;
}

Signal tone(double seconds) {
    return harmonic_signal(220, 8, seconds, [](int k, double) { return 0.25 / k; });
}
Signal sine(double seconds) {
    return harmonic_signal(1000, 1, seconds, [](int, double) { return 0.5; });
}
Signal vowel(double seconds) {
    const int partials = static_cast<int>(5500 / vowel_pitch);
    return harmonic_signal(vowel_pitch, partials, seconds,
                           [](int, double f) { return 0.1 * vowel_envelope(f); });
}

struct Playback {
    std::string name;      // the case's name in the table and in peer file names
    double increment;      // frames per vector; 0: frozen at the store's middle
    double transposition;  // factor
};

struct Setup {
    std::string sound;  // tone, sine, vowel
    int vector_size;
    int winfac;
};

struct Mode {
    const char *name;
    bool phaselock, formant, fftsynth;
};

// quellory~ records `input` into a 1 s store from creation, then plays it.
Signal render(const Setup &setup, const Signal &input, const Playback &playback, const Mode &mode) {
    RuntimeOptions options;
    options.sampling_rate = static_cast<float>(rate);
    options.vector_size = setup.vector_size;
    Runtime runtime(options);
    const std::vector<Value> arguments = {store_seconds * 1000, 0.0, 4000.0, 4.0,
                                          static_cast<double>(setup.winfac)};
    const auto id = runtime.create("quellory~", arguments);
    runtime.route_input(0, id, 0);
    runtime.route_output(id, 0, 0);
    runtime.route_output(id, 1, 1);
    runtime.start();
    const auto &x = *static_cast<const SamplerObject *>(runtime.record(id));
    const int d = setup.vector_size;
    Signal in(d), out(d), sync(d);
    const auto run = [&](const float *source) {
        const float *inputs[] = {source};
        float *outputs[] = {out.data(), sync.data()};
        runtime.process(inputs, outputs, 1);
    };
    runtime.send(id, Message::bang());
    for (long v = 0; x.recording; ++v) run(input.data() + v * d);
    runtime.send(id, Message::named("phaselock", {mode.phaselock ? 1.0 : 0.0}));
    runtime.send(id, Message::named("formant", {mode.formant ? 1.0 : 0.0}));
    runtime.send(id, Message::named("fftsynth", {mode.fftsynth ? 1.0 : 0.0}));
    runtime.send(id, Message::number_float(1, playback.increment));
    runtime.send(id, Message::number_float(3, playback.transposition));
    if (playback.increment == 0) runtime.send(id, Message::number_float(2, 0.5));
    Signal result;
    for (long v = 0; v < static_cast<long>(play_seconds * rate / d); ++v) {
        run(in.data());
        result.insert(result.end(), out.begin(), out.end());
    }
    return result;
}

// The measured stretch: the signal after its settling time.
std::vector<float> settled(const Signal &s) {
    const auto skip = static_cast<std::size_t>(settle_seconds * rate);
    return skip < s.size() ? std::vector<float>(s.begin() + skip, s.end()) : std::vector<float>{};
}

struct Measures {
    double level, swing, harmonics, cents;
};

Measures measure_harmonic(const Signal &output, const Signal &input, double fundamental, int partials,
                          double transposition) {
    const auto played = settled(output);
    const auto source = settled(input);
    Measures m{};
    if (played.size() < 2 * block) return {NAN, NAN, NAN, NAN};
    m.level = db(rms(played.data(), played.size()) / rms(source.data(), source.size()));
    m.swing = swing(played);
    const double target = fundamental * transposition;
    const double f1 = frequency_near(played, target);
    m.cents = 1200 * std::log2(f1 / target);
    const double in1 = level_at(source, fundamental), out1 = level_at(played, f1);
    m.harmonics = 0;
    for (int k = 2; k <= partials; ++k) {
        const double balance_in = db(level_at(source, fundamental * k) / in1);
        const double balance_out = db(level_at(played, f1 * k) / out1);
        m.harmonics = std::max(m.harmonics, std::fabs(balance_out - balance_in));
    }
    return m;
}

// Mean absolute error of the harmonics below 4 kHz against the envelope, after level matching.
double formant_error(const Signal &output) {
    const auto played = settled(output);
    const double target = vowel_pitch * vowel_transposition;
    const double f1 = frequency_near(played, target);
    std::vector<double> differences;
    for (int k = 1; f1 * k < 4000; ++k)
        differences.push_back(db(level_at(played, f1 * k) + 1e-12) - db(vowel_envelope(target * k)));
    double mean = 0;
    for (double d : differences) mean += d;
    mean /= static_cast<double>(differences.size());
    double error = 0;
    for (double d : differences) error += std::fabs(d - mean);
    return error / static_cast<double>(differences.size());
}

void write_wav(const std::filesystem::path &path, const Signal &s) {
    SF_INFO info{};
    info.samplerate = static_cast<int>(rate);
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE *file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file) throw std::runtime_error("cannot write " + path.string() + ": " + sf_strerror(nullptr));
    sf_write_float(file, s.data(), static_cast<sf_count_t>(s.size()));
    sf_close(file);
}

std::optional<Signal> read_wav(const std::filesystem::path &path) {
    SF_INFO info{};
    SNDFILE *file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) return std::nullopt;
    Signal frames(static_cast<std::size_t>(info.frames) * info.channels);
    sf_readf_float(file, frames.data(), info.frames);
    sf_close(file);
    Signal mono(static_cast<std::size_t>(info.frames));
    for (std::size_t i = 0; i < mono.size(); ++i) mono[i] = frames[i * info.channels];
    return mono;
}

const std::vector<Playback> speeds = {
    {"x1", 1, 1}, {"half", 0.5, 1}, {"quarter", 0.25, 1}, {"backwards", -1, 1}, {"frozen", 0, 1}};
const std::vector<Setup> harmonic_setups = {{"tone", 256, 1}, {"tone", 256, 2}, {"sine", 64, 1}};
const Mode modes[] = {{"default", false, false, false},
                      {"phaselock", true, false, false},
                      {"fftsynth", false, false, true},
                      {"fftsynth+phaselock", true, false, true}};
const Mode vowel_modes[] = {
    {"default", false, false, false},        {"phaselock", true, false, false},
    {"formant", false, true, false},         {"phaselock+formant", true, true, false},
    {"fftsynth+formant", false, true, true}, {"fftsynth+lock+formant", true, true, true}};

Signal source_of(const std::string &sound, double seconds) {
    if (sound == "tone") return tone(seconds);
    if (sound == "sine") return sine(seconds);
    return vowel(seconds);
}

void print_row(const char *who, const std::string &what, const std::optional<Measures> &m) {
    if (!m) {
        std::printf("| %-18s | %-22s | — | — | — | — |\n", who, what.c_str());
        return;
    }
    std::printf("| %-18s | %-22s | %+.1f | %.1f | %.1f | %+.1f |\n", who, what.c_str(), m->level, m->swing,
                m->harmonics, m->cents);
}

}  // namespace

int main(int argc, char **argv) {
    std::optional<std::filesystem::path> peer_dir;
    std::string peer_name = "peer";
    if (argc == 3 && std::string(argv[1]) == "--inputs") {
        const std::filesystem::path dir = argv[2];
        // 3 s, so that a peer's render at speed 1 is long enough to measure.
        for (const char *sound : {"tone", "sine", "vowel"})
            write_wav(dir / (std::string(sound) + ".wav"), source_of(sound, 3.0));
        return 0;
    }
    if (argc == 4 && std::string(argv[1]) == "--peer") {
        peer_dir = argv[2];
        peer_name = argv[3];
    } else if (argc != 1) {
        std::fprintf(stderr, "usage: %s [--inputs DIR | --peer DIR NAME]\n", argv[0]);
        return 2;
    }

    const double input_seconds = store_seconds + play_seconds;
    std::printf(
        "| playback | sound, case | level dB | 100 ms swing dB | worst harmonic dB | pitch cents |\n");
    std::printf("|---|---|---|---|---|---|\n");
    for (const Setup &setup : harmonic_setups) {
        const Signal input = source_of(setup.sound, input_seconds);
        const double fundamental = setup.sound == "tone" ? 220 : 1000;
        const int partials = setup.sound == "tone" ? 8 : 1;
        const std::string label =
            setup.sound + " D" + std::to_string(setup.vector_size) + " wf" + std::to_string(setup.winfac);
        for (const Playback &playback : speeds) {
            for (const Mode &mode : modes)
                print_row(
                    mode.name, label + " " + playback.name,
                    measure_harmonic(render(setup, input, playback, mode), input, fundamental, partials, 1));
            if (peer_dir && setup.winfac == 1 && setup.vector_size == (setup.sound == "tone" ? 256 : 64)) {
                const auto peer = read_wav(*peer_dir / (setup.sound + "-" + playback.name + ".wav"));
                print_row(peer_name.c_str(), setup.sound + " " + playback.name,
                          peer ? std::optional(measure_harmonic(*peer, input, fundamental, partials, 1))
                               : std::nullopt);
            }
        }
    }

    std::printf("\n| playback | vowel ×1.5 | formant error dB | pitch cents |\n|---|---|---|---|\n");
    const Signal input = vowel(input_seconds);
    const Playback fifth{"fifth", 1, vowel_transposition};
    for (const Mode &mode : vowel_modes) {
        const Signal out = render({"vowel", 256, 1}, input, fifth, mode);
        const double f1 = frequency_near(settled(out), vowel_pitch * vowel_transposition);
        std::printf("| %-18s | vowel D256 wf1 | %.1f | %+.1f |\n", mode.name, formant_error(out),
                    1200 * std::log2(f1 / (vowel_pitch * vowel_transposition)));
    }
    if (peer_dir) {
        for (const char *variant : {"fifth", "fifth-formant"}) {
            const auto peer = read_wav(*peer_dir / (std::string("vowel-") + variant + ".wav"));
            if (!peer) {
                std::printf("| %-18s | %s | — | — |\n", peer_name.c_str(), variant);
                continue;
            }
            const double f1 = frequency_near(settled(*peer), vowel_pitch * vowel_transposition);
            std::printf("| %-18s | %s | %.1f | %+.1f |\n", peer_name.c_str(), variant, formant_error(*peer),
                        1200 * std::log2(f1 / (vowel_pitch * vowel_transposition)));
        }
    }
    return 0;
}
