// quellory~'s numbers and settings messages through the runtime: what each
// stores, the values it refuses and the console lines it posts.
#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "tests/objects/sampler_support.h"

namespace tamberlyn::testing {
namespace {

// Drives the object from outside: a test builds a harness with make, sends it messages, sometimes
// runs signal vectors, then compares fields of the SamplerObject record and the console's lines
// with exact expected values. Table-driven tests build a new harness for each case, so a stored
// control or a posted line cannot leak into the next one. The reference that record returns is
// taken once and read again after later sends. The environment is registered during static
// initialisation, before the tests run, and googletest owns and deletes it.
const auto *const loading_lines = ::testing::AddGlobalTestEnvironment(new LoadingLines);

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double infinity = std::numeric_limits<double>::infinity();

// Keeps the texts of error lines in posting order and drops lines of other kinds, for checks where
// ordinary posts are acceptable.
std::vector<std::string> error_lines(ObjectHarness &h) {
    std::vector<std::string> texts;
    for (const ConsoleLine &line : h.console().lines())
        if (line.kind == LineKind::error) texts.push_back(line.text);
    return texts;
}

TEST(SamplerNumbers, SetTheControlOfTheirInlet) {
    // The table increment at transposition 1, about 0.18576. Comparisons below are exact, so
    // expected values must be computed with the same float and double steps as the stored ones.
    const float base = 8192.0f / 44100.0f;
    struct Case {
        Message message;
        float frame_increment;
        float frame_position;
        float pitch_increment;
    };
    // Each row lists all three controls, so a number that reaches the wrong inlet's control fails
    // too. Position is limited to 0..1 (1.7 gives 1, -0.2 gives 0), while increment may be
    // negative. 1e300 and 1e40 are finite doubles but exceed the largest float, about 3.4e38, so
    // they count as not finite.
    const Case cases[] = {
        {Message::number_float(0, 5.0), 1.0f, 0.0f, base},  // the input inlet ignores numbers
        {Message::number_float(1, 0.5), 0.5f, 0.0f, base},
        {Message::number_float(1, -2.0), -2.0f, 0.0f, base},
        {Message::number_int(1, 3), 3.0f, 0.0f, base},
        {Message::number_float(2, 0.25), 1.0f, 0.25f, base},
        {Message::number_float(2, 1.7), 1.0f, 1.0f, base},
        {Message::number_float(2, -0.2), 1.0f, 0.0f, base},
        {Message::number_int(2, 1), 1.0f, 1.0f, base},
        {Message::number_float(3, 2.0), 1.0f, 0.0f, static_cast<float>(base * 2.0)},
        {Message::number_int(3, 0), 1.0f, 0.0f, 0.0f},
        // Values that are not finite (as floats) change nothing.
        {Message::number_float(1, nan), 1.0f, 0.0f, base},
        {Message::number_float(1, -infinity), 1.0f, 0.0f, base},
        {Message::number_float(1, 1e300), 1.0f, 0.0f, base},
        {Message::number_float(2, nan), 1.0f, 0.0f, base},
        {Message::number_float(2, infinity), 1.0f, 0.0f, base},
        {Message::number_float(3, nan), 1.0f, 0.0f, base},
        {Message::number_float(3, 1e40), 1.0f, 0.0f, base},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.message.inlet) + ":" + format_value(c.message.arguments[0]));
        ObjectHarness h = make();
        // Delivery succeeds even when the value is ignored; only the unchanged fields show that it
        // was.
        ASSERT_TRUE(h.send(c.message));
        const auto &x = h.record<SamplerObject>();
        EXPECT_EQ(x.frame_increment, c.frame_increment);
        EXPECT_EQ(x.frame_position, c.frame_position);
        EXPECT_EQ(x.pitch_increment, c.pitch_increment);
        EXPECT_TRUE(h.console().lines().empty());
    }
}

TEST(SamplerMessages, SwitchesKeepTheLow16BitsOfTheTruncatedNumber) {
    struct Case {
        double value;
        int16_t stored;
    };
    // The rows for 1e10 and -1e10 fit a number first limited to 32 bits: 0x7FFFFFFF has low bits
    // 0xFFFF, which is -1, and 0x80000000 has low bits 0. Taking the low bits of 1e10 itself would
    // give 0xE400 instead. 65537 is 0x10001 and leaves 1; fractions are cut toward zero, so -0.9
    // gives 0.
    const Case cases[] = {{1.0, 1},     {0.5, 0},  {-1.0, -1}, {2.9, 2},   {65536.0, 0},
                          {65537.0, 1}, {-0.9, 0}, {1e10, -1}, {-1e10, 0}, {nan, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        ObjectHarness h = make();
        h.send(Message::named("mute", {c.value}));
        h.send(Message::named("playthrough", {c.value}));
        h.send(Message::named("verbose", {c.value}));
        h.send(Message::named("phaselock", {c.value}));
        h.send(Message::named("formant", {c.value}));
        h.send(Message::named("fftsynth", {c.value}));
        const auto &x = h.record<SamplerObject>();
        EXPECT_EQ(x.mute, c.stored);
        EXPECT_EQ(x.playthrough, c.stored);
        EXPECT_EQ(x.verbose, c.stored);
        EXPECT_EQ(x.phaselock, c.stored);
        EXPECT_EQ(x.formant, c.stored);
        EXPECT_EQ(x.fftsynth, c.stored);
    }
    ObjectHarness h = make();
    EXPECT_EQ(h.record<SamplerObject>().phaselock, 0);  // all off from creation
    EXPECT_EQ(h.record<SamplerObject>().formant, 0);
    EXPECT_EQ(h.record<SamplerObject>().fftsynth, 0);
    for (const char *selector : {"playthrough", "phaselock", "formant", "fftsynth"}) {
        SCOPED_TRACE(selector);
        // Switched on first, so that the zeros checked after the loop come from the bare message
        // and not from the initial state.
        h.send(Message::named(selector, {1.0}));
        h.send(Message::named(selector));  // alone: 0
    }
    EXPECT_EQ(h.record<SamplerObject>().playthrough, 0);
    EXPECT_EQ(h.record<SamplerObject>().phaselock, 0);
    EXPECT_EQ(h.record<SamplerObject>().formant, 0);
    EXPECT_EQ(h.record<SamplerObject>().fftsynth, 0);
    // A missing argument makes send return false, unlike a bad value, which is delivered and then
    // refused with a console line.
    EXPECT_FALSE(h.send(Message::named("mute")));  // mute needs its number
}

// Each case: messages sent in order, the console lines they give, and the
// band and threshold afterwards.
TEST(SamplerMessages, BandAndThresholdAreValidated) {
    struct Case {
        std::vector<Message> messages;
        std::vector<ConsoleLine> lines;
        float low_freq;
        float high_freq;
        int low_bin;
        int high_bin;
        float threshold;
    };
    const auto named = [](const char *name, double value) { return Message::named(name, {value}); };
    const ConsoleLine bad_low{LineKind::error, "illegal value for low freq"};
    const ConsoleLine bad_high{LineKind::error, "illegal value for high freq"};
    const ConsoleLine bad_threshold{LineKind::error, "illegal value for threshold"};
    // With an FFT size of 256 a bin is 44100 / 256 = 172.27 Hz wide. The low bin is the frequency
    // over that width, rounded up: 500 / 172.27 = 2.9 gives 3. The high bin is exclusive and one
    // further: 4000 / 172.27 = 23.2 gives 24 + 1 = 25, while 22050 stops at 128. Each edge is
    // checked against the other's current value, so message order matters; equal edges pass, and a
    // refused value leaves the old one.
    const Case cases[] = {
        {{named("low_freq", 500.0)}, {}, 500.0f, 4000.0f, 3, 25, 0.0f},
        {{named("low_freq", 4000.0)}, {}, 4000.0f, 4000.0f, 24, 25, 0.0f},  // one bin
        {{named("low_freq", -1.0)}, {bad_low}, 0.0f, 4000.0f, 0, 25, 0.0f},
        {{named("high_freq", 400.0), named("low_freq", 500.0)}, {bad_low}, 0.0f, 400.0f, 0, 4, 0.0f},
        {{named("high_freq", 22050.0)}, {}, 0.0f, 22050.0f, 0, 128, 0.0f},  // exactly R / 2
        {{named("high_freq", 22050.5)}, {bad_high}, 0.0f, 4000.0f, 0, 25, 0.0f},
        {{named("low_freq", 1000.0), named("high_freq", 999.0)}, {bad_high}, 1000.0f, 4000.0f, 6, 25, 0.0f},
        {{named("low_freq", 1000.0), Message::named("low_freq")}, {}, 0.0f, 4000.0f, 0, 25, 0.0f},
        {{named("abs_thresh", 0.5)}, {}, 0.0f, 4000.0f, 0, 25, 0.5f},
        {{named("abs_thresh", 0.5), named("abs_thresh", -0.1)}, {bad_threshold}, 0.0f, 4000.0f, 0, 25, 0.5f},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE("case " + std::to_string(i));
        ObjectHarness h = make();
        for (const Message &m : c.messages) ASSERT_TRUE(h.send(m));
        const auto &x = h.record<SamplerObject>();
        // Compares the whole console, so accepted values must also post nothing.
        EXPECT_EQ(h.console().lines(), c.lines);
        EXPECT_EQ(x.low_freq, c.low_freq);
        EXPECT_EQ(x.high_freq, c.high_freq);
        EXPECT_EQ(x.low_bin, c.low_bin);
        EXPECT_EQ(x.high_bin, c.high_bin);
        EXPECT_EQ(x.threshold, c.threshold);
    }
}

TEST(SamplerMessages, BandBeforeInitialisationAsksForTheDacs) {
    // No fundamental known yet: an object whose initialisation never got that far.
    ObjectHarness h = make({});
    auto &x = h.record<SamplerObject>();
    // Written straight into the record, because creation through the harness already sets it.
    x.fundamental = 0.0f;
    h.console().clear();
    h.send(Message::named("high_freq", {2000.0}));
    EXPECT_EQ(h.console().lines(),
              (std::vector<ConsoleLine>{
                  {LineKind::error, "we're not yet fully initialized. Try turning on DACs first"}}));
    // The frequency is kept despite the error; only the bin lacks a fundamental to be computed
    // from.
    EXPECT_EQ(x.high_freq, 2000.0f);
    EXPECT_EQ(x.high_bin, 1);
}

TEST(SamplerMessages, SizeFactorsMustBePowersOfTwo) {
    struct Case {
        Message message;
        std::string line;  // empty: accepted
        int overlap;
        int winfac;
    };
    // The test applies to the truncated number but the line prints the number as sent: 2.9 is
    // accepted as 2, while 0.5 truncates to 0 and is reported as 0.500000. 16384 is a power of
    // two, so it fails on the limit and gets its own text. Refusals leave the creation values 4
    // and 1.
    const Case cases[] = {
        {Message::named("overlap", {3.0}), "3.000000 is not a power of two", 4, 1},
        {Message::named("overlap"), "0.000000 is not a power of two", 4, 1},
        {Message::named("overlap", {16384.0}), "16384.000000 is too large: the largest factor is 8192", 4, 1},
        {Message::named("overlap", {-2.0}), "-2.000000 is not a power of two", 4, 1},
        {Message::named("overlap", {2.9}), "", 2, 1},
        {Message::named("overlap", {8192.0}), "", 8192, 1},
        {Message::named("winfac", {0.5}), "0.500000 is not a power of two", 4, 1},
        {Message::named("winfac", {6.0}), "6.000000 is not a power of two", 4, 1},
        {Message::named("winfac", {2.0}), "", 4, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message.selector);
        ObjectHarness h = make({100.0});
        ASSERT_TRUE(h.send(c.message));
        const auto &x = h.record<SamplerObject>();
        EXPECT_EQ(x.overlap, c.overlap);
        EXPECT_EQ(x.winfac, c.winfac);
        if (c.line.empty()) {
            // An accepted factor may post other kinds of line, so only errors are ruled out here;
            // a refusal must give exactly its one line.
            EXPECT_TRUE(error_lines(h).empty());
            // The object must be ready again by the time send returns.
            EXPECT_EQ(x.busy, 0);
        } else {
            EXPECT_EQ(h.console().lines(), (std::vector<ConsoleLine>{{LineKind::error, c.line}}));
        }
    }
}

TEST(SamplerMessages, FftinfoPrintsSizesHopAndWindowFactor) {
    struct Case {
        std::vector<Value> arguments;
        int vector_size;
        std::string line;
    };
    // The FFT size is overlap, the fourth argument, times the vector size: 4 * 64 = 256 and 8 * 64
    // = 512. 512 * 64 = 32768 is capped at 16384, which makes the hop 16384 / 512 = 32, shorter
    // than the vector.
    const Case cases[] = {
        {{}, 64, "quellory~: FFT size 256, hopsize 64, winfac 1"},
        {{100.0, 0.0, 0.0, 8.0, 2.0}, 64, "quellory~: FFT size 512, hopsize 64, winfac 2"},
        // Capped sizes: the hop is N / overlap; the window factor is the setting.
        {{100.0, 0.0, 0.0, 512.0}, 64, "quellory~: FFT size 16384, hopsize 32, winfac 1"},
        {{100.0, 0.0, 0.0, 4.0, 8.0}, 4096, "quellory~: FFT size 16384, hopsize 4096, winfac 8"},
    };
    for (const Case &c : cases) {
        ObjectHarness h = make(c.arguments, {.vector_size = c.vector_size});
        // Drops whatever creation posted, so that only the fftinfo line is compared.
        h.console().clear();
        h.send(Message::named("fftinfo"));
        EXPECT_EQ(h.console().lines(), (std::vector<ConsoleLine>{{LineKind::post, c.line}}));
    }
    ObjectHarness h = make();
    // Set directly because the overlap message refuses 0. The hop is a division by overlap, so
    // this state has to be reported instead of computed.
    h.record<SamplerObject>().overlap = 0;
    h.send(Message::named("fftinfo"));
    EXPECT_EQ(h.console().texts(), std::vector<std::string>{"zero overlap!"});
}

TEST(SamplerMessages, VerboseReportsRecordingAndNewSizes) {
    ObjectHarness h = make({store_ms(2)});
    h.send(Message::named("verbose", {1.0}));
    h.send(Message::bang());
    EXPECT_EQ(h.console().texts(),
              std::vector<std::string>{"quellory~: beginning spectral data acquisition"});
    h.console().clear();
    // Two vectors fill the two-frame store and the third finds it full, which is when completion
    // is posted.
    h.run({}, 3);
    EXPECT_EQ(h.console().texts(), std::vector<std::string>{"quellory: data acquisition completed"});
    h.console().clear();
    // Changing the size reinitialises the object, and the recording just completed is lost; both
    // facts are posted, in this order.
    h.runtime().set_vector_size(128);
    EXPECT_EQ(h.console().texts(),
              (std::vector<std::string>{"new vsize: 128, new SR:44100",
                                        "quellory~: the recording is discarded, since the vector size "
                                        "or sampling rate changed (now 128 at 44100 Hz)"}));
}

TEST(SamplerMessages, BangAndAcquireSampleStartOrRestartARecording) {
    for (const Message &start : {Message::bang(), Message::named("acquire_sample")}) {
        SCOPED_TRACE(start.selector);
        // Ten frames of room, so the four vectors below leave the recording unfinished and the
        // second start interrupts it.
        ObjectHarness h = make({store_ms(10)});
        const auto &x = h.record<SamplerObject>();
        h.send(start);
        EXPECT_EQ(x.recording, 1);
        EXPECT_EQ(x.frames_recorded, 0);
        h.run({noise(64 * 4, 7, 0.5f)}, 4);
        EXPECT_EQ(x.frames_recorded, 4);
        h.send(start);
        // Restarting rewinds the count from 4 to 0 at once, before another vector runs, and
        // recording stays on.
        EXPECT_EQ(x.frames_recorded, 0);
        EXPECT_EQ(x.recording, 1);
        // With verbose off, starting and restarting post nothing.
        EXPECT_TRUE(h.console().lines().empty());
    }
}

}  // namespace
}  // namespace tamberlyn::testing
