// The same graphs rendered by Pd (through build/pd's externals) and by our
// runtime give the same samples and the same console lines.
//
// Exactly the same, numbers driving controls included: a number sent to a
// secondary inlet reaches the object's handler before the block on which our
// runtime delivers it, and the runtime is given the 32-bit value Pd carries,
// so no tolerance is needed.
#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <functional>

#include "tests/pd/scene.h"
#include "tests/support/sound_files.h"

namespace tamberlyn::testing {
namespace {

// A 32-bit linear congruential generator whose unsigned wraparound is intended, so a given seed
// yields the same samples on each run. The top 24 bits fit a float exactly: 0 maps to -level,
// 8388608 to 0, and 16777215 to just under +level.
std::vector<float> noise(long frames, std::uint32_t seed, float level) {
    std::vector<float> samples(static_cast<std::size_t>(frames));
    for (float &sample : samples) {
        seed = seed * 1664525u + 1013904223u;
        sample = level * (static_cast<float>(seed >> 8) / 8388608.0f - 1.0f);
    }
    return samples;
}

// Harmonics of `frequency` gliding by `glide` over the length.
std::vector<float> harmonics(long frames, float rate, double frequency, double glide, int count) {
    std::vector<float> samples(static_cast<std::size_t>(frames));
    // Phase is summed sample by sample instead of computed as frequency times time, which keeps
    // the wave continuous while the frequency glides. With 220 and a glide of 0.5 the fundamental
    // ends just short of 330.
    double phase = 0.0;
    for (long i = 0; i < frames; ++i) {
        const double f = frequency * (1.0 + glide * static_cast<double>(i) / static_cast<double>(frames));
        phase += 2.0 * M_PI * f / rate;
        double sum = 0.0;
        // Harmonic h has amplitude 1/h. Such partial sums stay below about 1.86, so after the 0.3
        // scaling the peak is under 0.56 whatever the count.
        for (int h = 1; h <= count; ++h) sum += std::sin(h * phase) / h;
        samples[static_cast<std::size_t>(i)] = static_cast<float>(0.3 * sum);
    }
    return samples;
}

// A control signal stepping through `levels`, one step per `steps` part of the length.
std::vector<float> steps(long frames, const std::vector<float> &levels) {
    std::vector<float> samples(static_cast<std::size_t>(frames));
    // Multiplying before dividing keeps the integer index below levels.size() and spreads the
    // steps evenly. Five levels over 12800 frames change every 2560 samples: sample 2559 gives
    // 12795 / 12800 = 0, and sample 2560 gives 1. `levels` must not be empty.
    for (long i = 0; i < frames; ++i)
        samples[static_cast<std::size_t>(i)] =
            levels[static_cast<std::size_t>(i * static_cast<long>(levels.size()) / frames)];
    return samples;
}

// A ramp from `from` to `to` over the length.
std::vector<float> ramp(long frames, float from, float to) {
    std::vector<float> samples(static_cast<std::size_t>(frames));
    // The divisor is frames, not frames - 1, so the last sample stops one increment short of `to`.
    for (long i = 0; i < frames; ++i)
        samples[static_cast<std::size_t>(i)] =
            from + (to - from) * static_cast<float>(i) / static_cast<float>(frames);
    return samples;
}

// Inlets count from 0, so number(1, x) addresses the second inlet. Values such as 0.05 have no
// exact 32-bit form, which is why the float variant of the message matters here.
Message number(int inlet, double value) { return Message::number_float(inlet, value); }
Message named(std::string selector, std::vector<Value> arguments = {}) {
    return Message::named(std::move(selector), std::move(arguments));
}

// Holds a function, not a finished Scene, so the sample buffers are built when a test runs and not
// while the static table is initialised.
struct Case {
    const char *name;
    std::function<Scene()> make;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Case.
// Without it, a parameter would be printed as raw bytes.
void PrintTo(const Case &c, std::ostream *out) { *out << c.name; }

Scene nimbrel_from_signals() {
    Scene s;
    s.frames = 64 * 200;
    // The stepped signal changes at vectors 40, 80, 120 and 160, so the number sent at vector 50
    // lands inside a held level and the other scene message lands on a change. The ramp leaves
    // 0..1 at both ends, crossing 0 near vector 29 and 1 near vector 171.
    s.inputs = {noise(s.frames, 1, 0.5f), steps(s.frames, {200, 800, 3000, 12000, 400}),
                ramp(s.frames, -0.2f, 1.2f)};
    s.nodes = {{"nimbrel~", {1000.0, 0.5}}};
    // A wire reads {input, node, inlet} and a tap {node, outlet}. A message reads {sample, node,
    // message}, with its time a multiple of the vector size.
    s.wires = {{0, 0, 0}, {1, 0, 1}, {2, 0, 2}};
    s.taps = {{0, 0}};
    // A number into an inlet that carries a signal is replaced at the next vector.
    s.messages = {{64 * 50, 0, number(1, 300)}, {64 * 120, 0, number(2, 0.25)}};
    return s;
}

Scene nimbrel_from_numbers() {
    Scene s;
    s.frames = 64 * 200;
    s.inputs = {noise(s.frames, 2, 0.5f)};
    s.nodes = {{"nimbrel~", {200.0, 0.2}}};
    // Inlets 1 and 2 are left unwired so that the numbers below are not replaced by a signal. The
    // values include zero, negatives and 5 for an inlet created with 0.2, and one number goes to
    // inlet 0, which does carry a signal.
    s.wires = {{0, 0, 0}};
    s.taps = {{0, 0}};
    // The first number is 0, the value a Pd inlet's scalar starts at.
    s.messages = {{64 * 10, 0, number(2, 0)},     {64 * 20, 0, number(1, 1500)}, {64 * 40, 0, number(2, 0.9)},
                  {64 * 60, 0, named("clear")},   {64 * 80, 0, number(1, -700)}, {64 * 100, 0, number(2, -1)},
                  {64 * 120, 0, number(0, 5)},    {64 * 130, 0, number(2, 5)},   {64 * 140, 0, number(1, 0)},
                  {64 * 160, 0, number(1, 2500)}, {64 * 170, 0, number(2, 0)}};
    return s;
}

Scene trembalk_from_signals() {
    Scene s;
    s.frames = 64 * 300;
    // The four control levels last 75 vectors each, and the last two are negative and zero, so
    // those values are reached through a signal as well as through numbers.
    s.inputs = {harmonics(s.frames, s.sampling_rate, 220, 0.5, 12), noise(s.frames, 3, 0.4f),
                steps(s.frames, {0.001f, 0.05f, -1.0f, 0.0f})};
    s.nodes = {{"trembalk~", {4.0, 1.0}}};
    s.wires = {{0, 0, 0}, {1, 0, 1}, {2, 0, 2}};
    s.taps = {{0, 0}};
    return s;
}

Scene trembalk_from_numbers_and_messages() {
    Scene s;
    s.frames = 64 * 400;
    s.inputs = {harmonics(s.frames, s.sampling_rate, 110, 1.0, 20), noise(s.frames, 4, 0.4f)};
    s.nodes = {{"trembalk~", {4.0, 2.0}}};
    s.wires = {{0, 0, 0}, {1, 0, 1}};
    s.taps = {{0, 0}};
    // Order matters: overlap and winfac change in turn while autonorm is on, and fftinfo follows
    // the last of those changes. The later messages then act on the changed settings.
    s.messages = {{0, 0, named("autonorm", {1.0})},
                  {64 * 40, 0, number(2, 0.05)},
                  {64 * 60, 0, number(1, 0.7)},
                  {64 * 80, 0, named("mute", {1.0})},
                  {64 * 100, 0, named("mute", {0.0})},
                  {64 * 120, 0, named("overlap", {2.0})},
                  {64 * 160, 0, named("winfac", {4.0})},
                  {64 * 200, 0, named("overlap", {3.0})},
                  {64 * 220, 0, named("fftinfo")},
                  {64 * 240, 0, number(2, -1)},
                  {64 * 300, 0, named("autonorm", {0.0})},
                  {64 * 320, 0, number(0, 0.5)}};
    return s;
}

// Records half a second, then plays it slower, transposed, scrubbed, frozen and backwards.
Scene quellory_record_and_play() {
    Scene s;
    s.frames = 64 * 1100;
    s.inputs = {harmonics(s.frames, s.sampling_rate, 330, 0.3, 6)};
    s.nodes = {{"quellory~", {500.0, 0.0, 8000.0, 4.0, 1.0}}};
    s.wires = {{0, 0, 0}};
    s.taps = {{0, 0}, {0, 1}};
    // At 44100 Hz, 500 ms is 22050 samples, or about 345 vectors, so the playback changes from
    // vector 400 on come after the recording. playthrough is listed ahead of the bang that shares
    // its time.
    s.messages = {
        {0, 0, named("playthrough", {1.0})}, {0, 0, Message::bang()},        {64 * 400, 0, number(1, 0.5)},
        {64 * 400, 0, number(3, 1.5)},       {64 * 700, 0, number(2, 0.25)}, {64 * 700, 0, number(3, 0.75)},
        {64 * 850, 0, number(1, 0)},         {64 * 950, 0, number(1, -1)},   {64 * 1000, 0, number(2, 0.9)}};
    return s;
}

Scene quellory_from_signals() {
    Scene s;
    s.frames = 64 * 900;
    // The three control inputs have five, six and five levels, so they step every 180, 150 and 180
    // vectors, and position changes do not always coincide with the others.
    s.inputs = {harmonics(s.frames, s.sampling_rate, 250, -0.4, 8), steps(s.frames, {1, 1, 0.5f, 0, -0.5f}),
                steps(s.frames, {0, 0, 0, 0.5f, 0.2f, 0.2f}), steps(s.frames, {1, 1, 1.25f, 0.8f, 2})};
    s.nodes = {{"quellory~", {400.0, 100.0, 6000.0}}};
    s.wires = {{0, 0, 0}, {1, 0, 1}, {2, 0, 2}, {3, 0, 3}};
    s.taps = {{0, 0}, {0, 1}};
    s.messages = {{0, 0, Message::bang()}};
    return s;
}

Scene quellory_messages() {
    Scene s;
    s.frames = 64 * 1000;
    s.inputs = {harmonics(s.frames, s.sampling_rate, 180, 0.2, 10)};
    s.nodes = {{"quellory~", {300.0}}};
    s.wires = {{0, 0, 0}};
    s.taps = {{0, 0}, {0, 1}};
    // size and overlap are listed before the bang at vector 500 so that the new recording starts
    // with them. 200 ms at 44100 Hz is about 138 vectors, which ends before the messages at vector
    // 700.
    s.messages = {{0, 0, named("verbose", {1.0})},
                  {0, 0, named("acquire_sample")},
                  {64 * 250, 0, named("low_freq", {200.0})},
                  {64 * 250, 0, named("high_freq", {3000.0})},
                  {64 * 300, 0, named("abs_thresh", {0.001})},
                  {64 * 350, 0, named("mute", {1.0})},
                  {64 * 380, 0, named("mute", {0.0})},
                  {64 * 400, 0, named("winfac", {2.0})},
                  {64 * 450, 0, named("fftinfo")},
                  {64 * 500, 0, named("size", {200.0})},
                  {64 * 500, 0, named("overlap", {2.0})},
                  {64 * 500, 0, Message::bang()},
                  {64 * 700, 0, named("low_freq", {-5.0})},
                  {64 * 700, 0, named("overlap", {6.0})},
                  {64 * 720, 0, named("playthrough", {1.0})},
                  {64 * 720, 0, named("acquire_sample")}};
    return s;
}

Scene reblocked_256() {
    Scene s;
    // The frame count and message times below are multiples of 256 to match this vector size.
    s.vector_size = 256;
    s.frames = 256 * 120;
    s.inputs = {harmonics(s.frames, s.sampling_rate, 200, 0.5, 10), noise(s.frames, 5, 0.4f)};
    s.nodes = {{"trembalk~", {4.0, 1.0}}, {"quellory~", {300.0, 0.0, 8000.0}}, {"nimbrel~", {500.0, 0.8}}};
    s.wires = {{0, 0, 0}, {1, 0, 1}, {0, 1, 0}, {1, 2, 0}};
    s.taps = {{0, 0}, {1, 0}, {1, 1}, {2, 0}};
    // The list is not in time order: entries for vectors 40 and 60 follow those for 70. Code that
    // reads a scene must not assume sorted messages.
    s.messages = {{0, 1, Message::bang()},        {256 * 70, 1, number(1, 0.5)},
                  {256 * 70, 1, number(3, 1.5)},  {256 * 40, 0, number(2, 0.01)},
                  {256 * 60, 2, number(1, 3000)}, {256 * 90, 0, named("autonorm", {1.0})}};
    return s;
}

Scene rate_48000() {
    Scene s;
    s.sampling_rate = 48000.0f;
    s.frames = 64 * 400;
    // The generator receives the scene's rate, so the pitches hold at 48000 Hz. The 200 ms
    // recording then takes 9600 samples, or 150 vectors, and ends before the messages at vector
    // 250.
    s.inputs = {harmonics(s.frames, s.sampling_rate, 150, 1.0, 16), noise(s.frames, 6, 0.5f)};
    s.nodes = {{"nimbrel~", {2000.0, 0.7}}, {"trembalk~", {4.0, 1.0}}, {"quellory~", {200.0}}};
    s.wires = {{1, 0, 0}, {0, 1, 0}, {1, 1, 1}, {0, 2, 0}};
    s.taps = {{0, 0}, {1, 0}, {2, 0}};
    s.messages = {{0, 2, Message::bang()},
                  {64 * 100, 0, number(1, 700)},
                  {64 * 250, 2, number(1, 0.75)},
                  {64 * 250, 2, number(3, 0.5)}};
    return s;
}

Scene several_instances() {
    Scene s;
    s.frames = 64 * 300;
    s.inputs = {noise(s.frames, 7, 0.5f), harmonics(s.frames, s.sampling_rate, 300, 0.2, 8)};
    // Instances of one class run side by side with different arguments, one of them with none.
    // Messages go to some and not others, so state shared between instances in one host would show
    // up as a difference.
    s.nodes = {{"nimbrel~", {400.0, 0.3}},
               {"nimbrel~", {4000.0, 0.95}},
               {"nimbrel~", {}},
               {"quellory~", {200.0}},
               {"quellory~", {250.0, 0.0, 5000.0, 2.0}}};
    s.wires = {{0, 0, 0}, {0, 1, 0}, {1, 2, 0}, {1, 3, 0}, {1, 4, 0}};
    s.taps = {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}};
    s.messages = {{0, 3, Message::bang()},        {0, 4, Message::bang()},
                  {64 * 100, 1, number(1, 900)},  {64 * 100, 0, number(2, 0.8)},
                  {64 * 200, 3, number(3, 1.25)}, {64 * 200, 4, number(1, 0.5)}};
    return s;
}

// A scene runs only if it is listed here. The names become test name suffixes, so they must be
// unique and use only letters, digits or underscores.
const Case cases[] = {
    {"NimbrelFromSignals", nimbrel_from_signals},
    {"NimbrelFromNumbers", nimbrel_from_numbers},
    {"TrembalkFromSignals", trembalk_from_signals},
    {"TrembalkFromNumbersAndMessages", trembalk_from_numbers_and_messages},
    {"QuelloryRecordAndPlay", quellory_record_and_play},
    {"QuelloryFromSignals", quellory_from_signals},
    {"QuelloryMessages", quellory_messages},
    {"Reblocked256", reblocked_256},
    {"Rate48000", rate_48000},
    {"SeveralInstances", several_instances},
};

class Agreement : public ::testing::TestWithParam<Case> {};

TEST_P(Agreement, PdAndOurHostGiveTheSameSamplesAndLines) {
    // Built once and given to both renderers, so they start from identical input samples.
    const Scene scene = GetParam().make();
    TempDir folder;
    const Rendering ours = render_with_runtime(scene);
    const Rendering pd = render_with_pd(scene, folder.path());
    // A fatal check, because samples from an unfinished run would only add misleading differences.
    // The log is printed to show where Pd stopped.
    ASSERT_TRUE(pd.finished) << ::testing::PrintToString(pd.log);
    // This check and the length check below guard the indexing into pd.taps, which runs to the
    // sizes of our own rendering.
    ASSERT_EQ(pd.taps.size(), ours.taps.size());
    for (std::size_t j = 0; j < ours.taps.size(); ++j) {
        ASSERT_EQ(pd.taps[j].size(), ours.taps[j].size()) << "tap " << j;
        long differing = 0;
        long first = -1;
        float largest = 0.0f;
        double energy = 0.0;
        for (std::size_t i = 0; i < ours.taps[j].size(); ++i) {
            const float a = pd.taps[j][i], b = ours.taps[j][i];
            // Summed before the equality test so that matching samples count too. A NaN in our
            // output makes the sum NaN and fails the energy check, even if Pd gives the same NaN.
            energy += static_cast<double>(b) * b;
            // NaN never equals itself, so a pair of NaNs is accepted explicitly. Zeros of opposite
            // sign also count as equal.
            if (a == b || (std::isnan(a) && std::isnan(b))) continue;
            if (first < 0) first = static_cast<long>(i);
            ++differing;
            // A NaN against a number is counted as differing but leaves `largest` as it was,
            // because std::max keeps its first argument when the comparison is false.
            largest = std::max(largest, std::fabs(a - b));
        }
        // Two silent outputs would agree trivially, so each tap must carry some signal. These
        // checks are non-fatal, so the remaining taps and the console are still compared.
        EXPECT_GT(energy, 0.0) << "tap " << j << " is silent in our host: the case shows nothing";
        EXPECT_EQ(differing, 0) << "tap " << j << ": first difference at sample " << first << ", largest "
                                << largest;
    }
    EXPECT_EQ(pd.console, ours.console) << ::testing::PrintToString(pd.log);
}

INSTANTIATE_TEST_SUITE_P(Pd, Agreement, ::testing::ValuesIn(cases),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tamberlyn::testing
