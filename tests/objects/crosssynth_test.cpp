// trembalk~ settings: registration, creation and sizing, "dsp", messages,
// console lines, assist and release, driven through the runtime.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "objects/crosssynth/crosssynth.h"
#include "tests/support/object_harness.h"
#include "tests/support/signals.h"

namespace {

using tamberlyn::LineKind;
using tamberlyn::Message;
using tamberlyn::Value;
using tamberlyn::testing::all_zero;
using tamberlyn::testing::HarnessOptions;
using tamberlyn::testing::ObjectHarness;
using tamberlyn::testing::sine;

constexpr const char *banner_start = "trembalk~ - a member of Tamberlyn " TAMBERLYN_VERSION;

// Console texts without the banner, which only the first load in a process posts.
std::vector<std::string> lines_after_load(ObjectHarness &h) {
    // rfind with position 0 matches only at the start of the text, so a line that merely contains
    // the banner further on is kept.
    std::vector<std::string> lines;
    for (const auto &text : h.console().texts())
        if (text.rfind(banner_start, 0) != 0) lines.push_back(text);
    return lines;
}

// Rings, spectra and stored amplitudes are all zero over the sizes in use.
void expect_signal_state_cleared(const CrossSynthObject &x) {
    // The sizes come from the record itself, so after a reinitialisation the new extents are
    // checked. For a silent object both are 0 and the spans for the rings and spectra are empty.
    const auto nw = static_cast<std::size_t>(x.window_size);
    const auto n = static_cast<std::size_t>(x.fft_size);
    EXPECT_TRUE(all_zero({x.driver_ring, nw}));
    EXPECT_TRUE(all_zero({x.filter_ring, nw}));
    EXPECT_TRUE(all_zero({x.output_ring, nw}));
    EXPECT_TRUE(all_zero({x.driver_spectrum, n}));
    EXPECT_TRUE(all_zero({x.filter_spectrum, n}));
    // n + 2 floats is two for each of the n / 2 + 1 bins of a real FFT: 258 for an FFT of 256.
    EXPECT_TRUE(all_zero({x.channel, n + 2}));
    // A cleared object starts its clock one whole window before zero, for example at -256 with the
    // default sizes.
    EXPECT_EQ(x.input_time, -x.window_size);
}

// The banner comes with the first load in a process, so it is checked in a
// freshly started copy of this test program.
TEST(CrossSynthRegistration, PostsTheBannerWhenLoaded) {
    // The default "fast" style may fork the running process, where an earlier test could already
    // have loaded the object and used up the banner. "threadsafe" runs the test program again from
    // its start.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child reports through its exit status: 0 only if the very first console line is a post
    // that starts with the banner, a newline and at least one more character. _Exit leaves at
    // once, without running destructors or exit handlers.
    EXPECT_EXIT(
        {
            ObjectHarness h("trembalk~");
            const auto &lines = h.console().lines();
            const bool posted = !lines.empty() && lines[0].kind == LineKind::post &&
                                lines[0].text.rfind(std::string(banner_start) + "\n", 0) == 0 &&
                                lines[0].text.size() > std::string(banner_start).size() + 1;
            std::_Exit(posted ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(CrossSynthRegistration, BindsTheMessagesWithTheirCodes) {
    ObjectHarness h("trembalk~");
    const auto &info = h.runtime().class_of(h.id());
    EXPECT_EQ(info.creation_codes, std::vector<int>{ARG_LIST});
    EXPECT_EQ(info.record_size, static_cast<int32_t>(sizeof(CrossSynthObject)));
    EXPECT_TRUE(info.takes_signals);
    struct Expected {
        const char *name;
        std::vector<int> codes;
    };
    const std::vector<Expected> expected = {{"dsp", {ARG_HOST}},
                                            {"assist", {ARG_HOST}},
                                            {"mute", {ARG_NUMBER_OR_ZERO}},
                                            {"overlap", {ARG_NUMBER_OR_ZERO}},
                                            {"winfac", {ARG_NUMBER_OR_ZERO}},
                                            {"fftinfo", {}},
                                            {"autonorm", {ARG_NUMBER_OR_ZERO}},
                                            {"float", {}}};
    // Stops the test on a different count, because the loop below indexes both lists together. The
    // comparison by index also fixes the order in which the messages are bound.
    ASSERT_EQ(info.bindings.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(info.bindings[i].name, expected[i].name);
        // The codes of "float" are not compared, so the empty list in its table row is only a
        // filler.
        if (info.bindings[i].name != "float") {
            EXPECT_EQ(info.bindings[i].codes, expected[i].codes);
        }
    }
    // There is no binding for "int", yet an integer sent to inlet 2 still sets the threshold, as
    // the threshold cases further down check.
    EXPECT_EQ(info.find("int"), nullptr);
    EXPECT_EQ(info.find("bang"), nullptr);
    EXPECT_EQ(h.runtime().inlet_count(h.id()), 3);
    EXPECT_EQ(h.runtime().outlet_count(h.id()), 1);
}

// Creation arguments and the host's vector size against the resulting sizes.
struct SizingCase {
    const char *name;
    std::vector<Value> arguments;
    int vector_size;
    // The FFT size is overlap × vector size, capped at 16384. The window size is that uncapped
    // product × winfac, capped at 65536. With overlap 64, vector size 512 and winfac 1 the product
    // is 32768, so the FFT is cut to 16384 while the window stays 32768.
    int32_t overlap, winfac, fft_size, window_size;
    // Texts expected at creation, in order and without the banner; an empty list demands that
    // nothing else was posted.
    std::vector<std::string> creation_lines;
    const char *fftinfo_line;
};

// GoogleTest finds this overload by argument type and prints the case's name in failure messages
// instead of the raw bytes of the struct.
void PrintTo(const SizingCase &c, std::ostream *out) { *out << c.name; }

class CrossSynthSizing : public ::testing::TestWithParam<SizingCase> {};

TEST_P(CrossSynthSizing, SizesTheObjectAndReportsIt) {
    const SizingCase &c = GetParam();
    ObjectHarness h("trembalk~", c.arguments, {.vector_size = c.vector_size, .signal_inlets = {0, 1}});
    EXPECT_EQ(lines_after_load(h), c.creation_lines);
    const auto &x = h.record<CrossSynthObject>();
    EXPECT_EQ(x.overlap, c.overlap);
    EXPECT_EQ(x.winfac, c.winfac);
    EXPECT_EQ(x.vector_size, c.vector_size);
    EXPECT_EQ(x.host_vector_size, c.vector_size);
    EXPECT_EQ(x.sampling_rate, 44100);
    EXPECT_EQ(x.fft_size, c.fft_size);
    EXPECT_EQ(x.half_fft_size, c.fft_size / 2);
    EXPECT_EQ(x.window_size, c.window_size);
    // The scale is the reciprocal of the FFT size, 1/256 by default. A silent object has FFT size
    // 0, so its scale must be 0 and not the result of a division by zero.
    EXPECT_EQ(x.output_scale, c.fft_size ? static_cast<float>(1.0 / c.fft_size) : 0.0f);
    EXPECT_EQ(x.threshold, 0.001f);
    EXPECT_EQ(x.mute, 0);
    EXPECT_EQ(x.autonorm, 0);
    expect_signal_state_cleared(x);

    // Starting the chain at the creation sizes changes nothing.
    h.run({}, 1);
    EXPECT_EQ(h.record<CrossSynthObject>().fft_size, c.fft_size);
    // Drops the creation lines so that the comparison below sees only what "fftinfo" posts.
    h.console().clear();
    h.send(Message::named("fftinfo"));
    EXPECT_EQ(h.console().texts(), std::vector<std::string>{c.fftinfo_line});
}

const std::string n_capped = "trembalk~: N set to maximum FFT size of 16384";
const std::string nw_capped = "trembalk~: Nw set to maximum window size of 65536";

// Creation is more lenient than the messages. Zero, negative and symbol arguments fall back to
// overlap 4 and winfac 1 without a line, while a bad overlap such as 3 posts an error and then
// falls back to 4. A winfac of 3 is accepted here, although the "winfac" message refuses it. The
// hop size in the last column is FFT size / overlap, for example 16384 / 8192 = 2. An FFT size of
// 1 or a window of 2 samples is too small and sets both sizes to 0.
INSTANTIATE_TEST_SUITE_P(
    Arguments, CrossSynthSizing,
    ::testing::Values(
        SizingCase{
            "NoArguments", {}, 64, 4, 1, 256, 256, {}, "trembalk~: FFT size 256, hopsize 64, windowsize 256"},
        SizingCase{"ZeroAndNegative",
                   {0, -3},
                   64,
                   4,
                   1,
                   256,
                   256,
                   {},
                   "trembalk~: FFT size 256, hopsize 64, windowsize 256"},
        SizingCase{"OverlapAndWindowFactor",
                   {8, 2},
                   64,
                   8,
                   2,
                   512,
                   1024,
                   {},
                   "trembalk~: FFT size 512, hopsize 64, windowsize 1024"},
        SizingCase{"FractionsTruncate",
                   {4.9, 2.5},
                   64,
                   4,
                   2,
                   256,
                   512,
                   {},
                   "trembalk~: FFT size 256, hopsize 64, windowsize 512"},
        SizingCase{"SymbolReadsAsZero",
                   {std::string("big")},
                   64,
                   4,
                   1,
                   256,
                   256,
                   {},
                   "trembalk~: FFT size 256, hopsize 64, windowsize 256"},
        SizingCase{"FftSizeCapped",
                   {64},
                   512,
                   64,
                   1,
                   16384,
                   32768,
                   {n_capped},
                   "trembalk~: FFT size 16384, hopsize 256, windowsize 32768"},
        SizingCase{"WindowSizeCapped",
                   {256, 8},
                   64,
                   256,
                   8,
                   16384,
                   65536,
                   {nw_capped},
                   "trembalk~: FFT size 16384, hopsize 64, windowsize 65536"},
        // 8192 × 16384 × 8192 does not fit 32 bits.
        SizingCase{"BothCapsWithoutOverflow",
                   {8192, 8192},
                   16384,
                   8192,
                   8192,
                   16384,
                   65536,
                   {n_capped, nw_capped},
                   "trembalk~: FFT size 16384, hopsize 2, windowsize 65536"},
        SizingCase{"HugeWindowFactorSaturates",
                   {2, 1e10},
                   64,
                   2,
                   2147483647,
                   128,
                   65536,
                   {nw_capped},
                   "trembalk~: FFT size 128, hopsize 64, windowsize 65536"},
        SizingCase{"OverlapNotPowerOfTwo",
                   {3},
                   64,
                   4,
                   1,
                   256,
                   256,
                   {"3.000000 is not a power of two"},
                   "trembalk~: FFT size 256, hopsize 64, windowsize 256"},
        SizingCase{"OverlapAboveLargestFactor",
                   {16384},
                   64,
                   4,
                   1,
                   256,
                   256,
                   {"16384.000000 is too large: the largest factor is 8192"},
                   "trembalk~: FFT size 256, hopsize 64, windowsize 256"},
        SizingCase{"OneSampleFftIsSilent",
                   {1, 4},
                   1,
                   1,
                   4,
                   0,
                   0,
                   {"trembalk~: FFT size 1 and window size 4 are too small; output is silent"},
                   "trembalk~: FFT size 0, hopsize 0, windowsize 0"},
        SizingCase{"TwoSampleWindowIsSilent",
                   {2},
                   1,
                   2,
                   1,
                   0,
                   0,
                   {"trembalk~: FFT size 2 and window size 2 are too small; output is silent"},
                   "trembalk~: FFT size 0, hopsize 0, windowsize 0"},
        SizingCase{"OneSampleVectorWithOverlap",
                   {2, 3},
                   1,
                   2,
                   3,
                   2,
                   6,
                   {},
                   "trembalk~: FFT size 2, hopsize 1, windowsize 6"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(CrossSynthSizing, CreationOverlapErrorIsAnError) {
    ObjectHarness h("trembalk~", {6});
    ASSERT_FALSE(h.console().lines().empty());
    // The last line is examined, not the first, since the banner may come before it. The sizing
    // table compares only texts, so this is where the line's kind is checked.
    EXPECT_EQ(h.console().lines().back().kind, LineKind::error);
    EXPECT_EQ(h.console().lines().back().text, "6.000000 is not a power of two");
}

TEST(CrossSynthSizing, FftinfoGuardsAZeroOverlap) {
    ObjectHarness h("trembalk~");
    // Zero is written straight into the record because creation replaces it with 4 and the
    // "overlap" message refuses it. The hop size is the FFT size divided by the overlap, so
    // "fftinfo" has to catch this value first.
    h.record<CrossSynthObject>().overlap = 0;
    h.console().clear();
    h.send(Message::named("fftinfo"));
    EXPECT_EQ(h.console().texts(), std::vector<std::string>{"zero overlap!"});
}

// A vector size the object cannot process makes it silent, with finite
// sizes, until "dsp" brings a usable one. The host only runs powers of two,
// so the unusable size is planted in the record and applied by a
// reinitialising message.
class CrossSynthUnusableVectorSize : public ::testing::TestWithParam<int32_t> {};

TEST_P(CrossSynthUnusableVectorSize, IsReportedAndSilentUntilAUsableOneArrives) {
    const int32_t planted = GetParam();
    ObjectHarness h("trembalk~", {}, {.signal_inlets = {0, 1}});
    // 2560 samples, which is also the length of the last run below: 20 vectors of 128.
    const auto tone = sine(64 * 40, 1000.0, 0.5, 44100.0);
    h.run({tone, tone}, 1);
    // A reference into the live record, so the checks after each message or host change read the
    // current values.
    auto &x = h.record<CrossSynthObject>();
    x.host_vector_size = planted;
    h.console().clear();
    // 1 is the winfac already in force; the message serves only to make the object size itself
    // again from the planted vector size.
    h.send(Message::named("winfac", {1}));
    EXPECT_EQ(h.console().texts(),
              std::vector<std::string>{"trembalk~: vector size " + std::to_string(planted) +
                                       " is not a power of two from 1 to 16384; output is silent"});
    EXPECT_EQ(h.console().lines().at(0).kind, LineKind::error);
    EXPECT_EQ(x.fft_size, 0);
    EXPECT_EQ(x.window_size, 0);
    EXPECT_EQ(x.output_scale, 0.0f);
    // The chain still runs with all sizes at 0, and the object must then write zeros and not leave
    // its output as it was.
    const auto silent = h.run({tone, tone}, 20)[0];
    EXPECT_TRUE(all_zero(silent));

    // The host sends "dsp" with the new size, which replaces the planted one. Overlap is still 4,
    // so the FFT size becomes 4 × 128 = 512 and sound returns without the object being created
    // again.
    h.runtime().set_vector_size(128);
    EXPECT_EQ(x.fft_size, 512);
    EXPECT_EQ(x.output_scale, 1.0f / 512);
    const auto sounding = h.run({tone, tone}, 20)[0];
    EXPECT_FALSE(all_zero(sounding));
}

// One value for each way to fail: 0 and -64 lie below the range, 48 is inside it but no power of
// two, and 32768 is a power of two above 16384.
INSTANTIATE_TEST_SUITE_P(Sizes, CrossSynthUnusableVectorSize, ::testing::Values(0, 48, 32768, -64));

// "overlap" and "winfac": accepted values reinitialise, others are refused.
struct FactorCase {
    const char *name;
    std::vector<Value> arguments;
    // 0 can mark a refusal because 0 is itself never an accepted factor.
    int32_t accepted;     // the stored factor, or 0 when refused
    const char *refusal;  // the error line when refused
};

void PrintTo(const FactorCase &c, std::ostream *out) { *out << c.name; }

// Each case runs once per selector, so the nine cases give 18 tests, and both messages must follow
// the same rules with the same error texts.
class CrossSynthFactorMessage : public ::testing::TestWithParam<std::tuple<const char *, FactorCase>> {};

TEST_P(CrossSynthFactorMessage, AcceptsOnlyPowersOfTwoUpTo8192) {
    const auto &[selector, c] = GetParam();
    const bool overlap = std::string(selector) == "overlap";
    ObjectHarness h("trembalk~", {}, {.signal_inlets = {0, 1}});
    const auto tone = sine(64 * 8, 500.0, 0.5, 44100.0);
    // Eight vectors are 512 samples, twice the default window of 256, so the ring holds real input
    // before the message arrives.
    h.run({tone, tone}, 8);
    auto &x = h.record<CrossSynthObject>();
    const int32_t time_before = x.input_time;
    const float ring_before = x.driver_ring[x.window_size - 1];
    // If this sample were zero, the check that a refused message leaves the ring alone could not
    // tell a kept ring from a cleared one.
    ASSERT_NE(ring_before, 0.0f);
    h.console().clear();

    h.send(Message::named(selector, c.arguments));
    const int32_t factor = overlap ? x.overlap : x.winfac;
    if (c.accepted) {
        EXPECT_EQ(factor, c.accepted);
        EXPECT_EQ(h.console().lines().size(), 0u);
        // Clearing does not depend on the factor changing: "winfac" 1 and "overlap" 4.9, which
        // truncates to 4, repeat the current values and must still reset the signal state.
        expect_signal_state_cleared(x);
    } else {
        // The instance was created without arguments, so a refused factor must leave the defaults,
        // 4 for overlap and 1 for winfac.
        EXPECT_EQ(factor, overlap ? 4 : 1);
        ASSERT_EQ(h.console().lines().size(), 1u);
        EXPECT_EQ(h.console().lines()[0].kind, LineKind::error);
        EXPECT_EQ(h.console().lines()[0].text, c.refusal);
        // An unchanged clock and ring sample show that the refusal came before any
        // reinitialisation, so a mistyped factor does not interrupt the sound.
        EXPECT_EQ(x.input_time, time_before);
        EXPECT_EQ(x.driver_ring[x.window_size - 1], ring_before);
    }
}

// Fractions are truncated before the test, so 4.9 counts as 4. A missing argument reads as 0 and
// is refused like it. 4294967296 is a power of two but does not fit 32 bits; it has to be refused
// as too large, with its full value in the text, and not wrap to 0.
INSTANTIATE_TEST_SUITE_P(
    Values, CrossSynthFactorMessage,
    ::testing::Combine(
        ::testing::Values("overlap", "winfac"),
        ::testing::Values(
            FactorCase{"One", {1}, 1, nullptr}, FactorCase{"Fraction", {4.9}, 4, nullptr},
            FactorCase{"Two", {2.0}, 2, nullptr},
            FactorCase{"Three", {3}, 0, "3.000000 is not a power of two"},
            FactorCase{"AboveLargest", {16384}, 0, "16384.000000 is too large: the largest factor is 8192"},
            FactorCase{"Zero", {0}, 0, "0.000000 is not a power of two"},
            FactorCase{"Missing", {}, 0, "0.000000 is not a power of two"},
            FactorCase{"Negative", {-2.0}, 0, "-2.000000 is not a power of two"},
            FactorCase{"BeyondInt32",
                       {4294967296.0},
                       0,
                       "4294967296.000000 is too large: the largest factor is 8192"})),
    [](const auto &info) { return std::string(std::get<0>(info.param)) + std::get<1>(info.param).name; });

TEST(CrossSynthFactorMessage, LargestFactorsCapBothSizes) {
    ObjectHarness h("trembalk~");
    h.console().clear();
    h.send(Message::named("overlap", {8192}));
    h.send(Message::named("winfac", {8192}));
    const auto &x = h.record<CrossSynthObject>();
    EXPECT_EQ(x.fft_size, 16384);
    EXPECT_EQ(x.window_size, 65536);
    // Either message alone exceeds both caps. Overlap 8192 with 64-sample vectors gives 524288 for
    // the FFT and, at winfac 1, for the window too; "winfac" then sizes everything again and posts
    // the same pair a second time.
    EXPECT_EQ(h.console().texts(), (std::vector<std::string>{n_capped, nw_capped, n_capped, nw_capped}));
}

// "mute" and "autonorm" keep the low 16 bits of the value truncated to 32 bits.
struct SwitchCase {
    std::vector<Value> arguments;
    int16_t stored;
};

void PrintTo(const SwitchCase &c, std::ostream *out) {
    *out << ::testing::PrintToString(c.arguments) << " stores " << c.stored;
}

class CrossSynthSwitch : public ::testing::TestWithParam<std::tuple<const char *, SwitchCase>> {};

TEST_P(CrossSynthSwitch, StoresTheTruncatedLow16Bits) {
    const auto &[selector, c] = GetParam();
    ObjectHarness h("trembalk~");
    // Starts from a non-zero value, so an expected 0 must have been written by the second message
    // and cannot be the initial value.
    h.send(Message::named(selector, {7}));
    h.send(Message::named(selector, c.arguments));
    const auto &x = h.record<CrossSynthObject>();
    EXPECT_EQ(std::string(selector) == "mute" ? x.mute : x.autonorm, c.stored);
}

// The value is first truncated and limited to 32 bits, then cut to 16. 65536 has only bit 16 set
// and stores 0; 65537.9 becomes 65537 and stores 1. 1e12 saturates to 2147483647, whose low 16
// bits are all ones and read as -1; -1e12 saturates to -2147483648, whose low bits are 0.
INSTANTIATE_TEST_SUITE_P(
    Values, CrossSynthSwitch,
    ::testing::Combine(::testing::Values("mute", "autonorm"),
                       ::testing::Values(SwitchCase{{1}, 1}, SwitchCase{{0.5}, 0}, SwitchCase{{-1}, -1},
                                         SwitchCase{{65536}, 0}, SwitchCase{{65537.9}, 1}, SwitchCase{{}, 0},
                                         SwitchCase{{1e12}, -1}, SwitchCase{{-1e12}, 0})));

struct FloatCase {
    int inlet;
    Message message;
    float threshold;
};

void PrintTo(const FloatCase &c, std::ostream *out) {
    *out << "inlet " << c.inlet << ", threshold " << c.threshold;
}

class CrossSynthThresholdNumber : public ::testing::TestWithParam<FloatCase> {};

TEST_P(CrossSynthThresholdNumber, SetsTheThresholdOnlyOnInlet2) {
    const FloatCase &c = GetParam();
    ObjectHarness h("trembalk~");
    h.console().clear();
    // The message counts as handled on inlets 0 and 1 as well; there it is dropped without a
    // console line and the threshold keeps its default of 0.001.
    EXPECT_TRUE(h.send(c.message));
    EXPECT_EQ(h.record<CrossSynthObject>().threshold, c.threshold);
    EXPECT_TRUE(h.console().lines().empty());
}

// The threshold is stored as sent, with no lower limit: -3.5 stays -3.5, and an integer 3 arrives
// as 3.0.
INSTANTIATE_TEST_SUITE_P(Inlets, CrossSynthThresholdNumber,
                         ::testing::Values(FloatCase{2, Message::number_float(2, 0.25), 0.25f},
                                           FloatCase{2, Message::number_float(2, -3.5), -3.5f},
                                           FloatCase{2, Message::number_int(2, 3), 3.0f},
                                           FloatCase{0, Message::number_float(0, 0.25), 0.001f},
                                           FloatCase{1, Message::number_float(1, 0.25), 0.001f}));

TEST(CrossSynthReinitialisation, KeepsTheSettingsAndClearsTheSignalState) {
    ObjectHarness h("trembalk~", {}, {.signal_inlets = {0, 1}});
    h.send(Message::number_float(2, -0.5));
    h.send(Message::named("autonorm", {1}));
    const auto tone = sine(64 * 10, 700.0, 0.5, 44100.0);
    h.run({tone, tone}, 10);
    // Sent after the run, so the vectors that fill the signal state are processed unmuted.
    h.send(Message::named("mute", {1}));
    auto &x = h.record<CrossSynthObject>();
    // Makes sure the run left something in the stored channel data; otherwise the cleared state
    // checked below would prove nothing.
    ASSERT_NE(x.channel[2 * 16], 0.0f);

    h.send(Message::named("overlap", {8}));
    EXPECT_EQ(x.threshold, -0.5f);
    EXPECT_EQ(x.mute, 1);
    EXPECT_EQ(x.autonorm, 1);
    // 8 × 64 = 512, and with winfac still 1 the window has the same size.
    EXPECT_EQ(x.fft_size, 512);
    EXPECT_EQ(x.window_size, 512);
    expect_signal_state_cleared(x);
}

TEST(CrossSynthDsp, RecordsTheThresholdConnection) {
    ObjectHarness unconnected("trembalk~", {}, {.signal_inlets = {0, 1}});
    // The connection is recorded when the chain starts, so one vector has to run before the field
    // is read. The signals themselves do not matter, hence the empty input.
    unconnected.run({}, 1);
    EXPECT_EQ(unconnected.record<CrossSynthObject>().threshold_connected, 0);
    ObjectHarness connected("trembalk~", {}, {.signal_inlets = {0, 1, 2}});
    connected.run({}, 1);
    // Only non-zero is required, so the field need not be exactly 1.
    EXPECT_NE(connected.record<CrossSynthObject>().threshold_connected, 0);
}

TEST(CrossSynthDsp, NewVectorSizeOrRateReinitialisesKeepingTheSettings) {
    ObjectHarness h("trembalk~", {}, {.signal_inlets = {0, 1}});
    h.send(Message::number_float(2, 0.125));
    h.send(Message::named("autonorm", {1}));
    const auto tone = sine(64 * 10, 700.0, 0.5, 44100.0);
    h.run({tone, tone}, 10);
    auto &x = h.record<CrossSynthObject>();

    h.runtime().set_vector_size(128);
    // No vector runs between the host's change and these checks, so the "dsp" it triggers must
    // itself do the resizing and clearing.
    EXPECT_EQ(x.vector_size, 128);
    EXPECT_EQ(x.fft_size, 512);
    EXPECT_EQ(x.window_size, 512);
    EXPECT_EQ(x.threshold, 0.125f);
    EXPECT_EQ(x.autonorm, 1);
    expect_signal_state_cleared(x);

    // Fills the rings again after the first reset, so the rate change has signal state to clear.
    h.run({tone, tone}, 5);
    h.runtime().set_sampling_rate(48000.0f);
    EXPECT_EQ(x.sampling_rate, 48000);
    expect_signal_state_cleared(x);
}

// With a fractional host rate a rebuilt chain must not restart the analysis:
// the output matches an object whose chain was never rebuilt.
TEST(CrossSynthDsp, FractionalRateDoesNotResetOnRebuild) {
    const HarnessOptions options{.sampling_rate = 44100.5f, .signal_inlets = {0, 1}};
    ObjectHarness rebuilt("trembalk~", {}, options);
    ObjectHarness steady("trembalk~", {}, options);
    // The record holds the rate as a truncated integer. Comparing that 44100 with the host's
    // unrounded 44100.5 would find a difference at every "dsp" and reset the analysis each time.
    EXPECT_EQ(rebuilt.record<CrossSynthObject>().sampling_rate, 44100);
    const auto tone = sine(64 * 20, 900.0, 0.5, 44100.0);
    // Both instances get the tone in two halves of 640 samples, with the rebuild of one chain
    // falling between them.
    const std::vector<float> first(tone.begin(), tone.begin() + 64 * 10);
    const std::vector<float> second(tone.begin() + 64 * 10, tone.end());
    rebuilt.run({first, first}, 10);
    steady.run({first, first}, 10);
    rebuilt.runtime().set_sampling_rate(44100.5f);  // rebuilds the chain, sends "dsp"
    EXPECT_EQ(rebuilt.record<CrossSynthObject>().input_time, steady.record<CrossSynthObject>().input_time);
    // Exact equality is intended: both instances do the same arithmetic on the same samples, so a
    // single lost or repeated frame would show.
    EXPECT_EQ(rebuilt.run({second, second}, 10)[0], steady.run({second, second}, 10)[0]);
}

// A host rate beyond the 32-bit range saturates R instead of overflowing the
// conversion (found by the fuzzer under the undefined-behaviour sanitizer).
TEST(CrossSynthDsp, RateBeyondTheIntRangeSaturates) {
    ObjectHarness h("trembalk~", {}, {.sampling_rate = 3e9f, .signal_inlets = {0, 1}});
    EXPECT_EQ(h.record<CrossSynthObject>().sampling_rate, INT32_MAX);
    // Close to the largest finite float, about 3.4028e38, and far above the limit of 2147483647.
    h.runtime().set_sampling_rate(3.4e38f);
    EXPECT_EQ(h.record<CrossSynthObject>().sampling_rate, INT32_MAX);
    const auto tone = sine(64 * 8, 900.0, 0.5, 3e9);
    const auto output = h.run({tone, tone}, 8);
    // The saturated rate also goes through real processing, where it must not produce infinities
    // or NaNs.
    for (float s : output[0]) EXPECT_TRUE(std::isfinite(s));
}

struct AssistCase {
    int kind;
    int index;
    const char *text;
};

void PrintTo(const AssistCase &c, std::ostream *out) {
    *out << (c.kind == ASSIST_INLET ? "inlet " : "outlet ") << c.index;
}

class CrossSynthAssist : public ::testing::TestWithParam<AssistCase> {};

TEST_P(CrossSynthAssist, DescribesInletsAndOutlet) {
    const AssistCase &c = GetParam();
    ObjectHarness h("trembalk~");
    EXPECT_EQ(h.runtime().assist(h.id(), c.kind, c.index), c.text);
}

// Inlets are matched by index, so 3 and -1 give an empty text. The outlet text ignores the index,
// which is why outlet 1 still reads "(signal) Output". A kind that is neither inlet nor outlet,
// here 3, also gives an empty text.
INSTANTIATE_TEST_SUITE_P(
    Ports, CrossSynthAssist,
    ::testing::Values(AssistCase{ASSIST_INLET, 0, "(signal) Driver Sound"},
                      AssistCase{ASSIST_INLET, 1, "(signal) Filter Sound"},
                      AssistCase{ASSIST_INLET, 2, "(float/signal) Cross Synthesis Threshold"},
                      AssistCase{ASSIST_INLET, 3, ""}, AssistCase{ASSIST_INLET, -1, ""},
                      AssistCase{ASSIST_OUTLET, 0, "(signal) Output"},
                      AssistCase{ASSIST_OUTLET, 1, "(signal) Output"}, AssistCase{3, 0, ""}));

TEST(CrossSynthRelease, FreesThroughTheHost) {
    ObjectHarness h("trembalk~");
    // Puts the object into a running chain first, so it is destroyed after use and not straight
    // after creation.
    h.run({}, 2);
    // Removes the load and run lines, so whatever is found afterwards was posted by the
    // destruction.
    h.console().clear();
    h.runtime().destroy(h.id());
    EXPECT_TRUE(h.console().lines().empty());  // the host reports a missing z_dsp_free
}

}  // namespace
