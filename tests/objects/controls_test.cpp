// The control rules the objects share: the integer, switch and size-factor
// rules as functions, and every object's switches and size-factor messages
// following them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "objects/common/controls.h"
#include "objects/crosssynth/crosssynth.h"
#include "objects/sampler/sampler.h"
#include "tests/support/object_harness.h"

namespace {

namespace controls = tamberlyn::controls;
using controls::FactorVerdict;
using tamberlyn::LineKind;
using tamberlyn::Message;
using tamberlyn::testing::ObjectHarness;

constexpr double infinity = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// An instance with default settings; quellory~ with a short store.
ObjectHarness make(const std::string &class_name) {
    if (class_name == "quellory~") return ObjectHarness(class_name, {100.0});
    return ObjectHarness(class_name);
}

// Shared by the test of the rule functions and the test of the objects' switches, so both are held
// to the same numbers.
struct NumberCase {
    double value;
    int32_t truncated;  // the integer rule
    int16_t switched;   // the value an on/off setting stores
};

// The number is truncated and saturated first, and the switch then keeps the low 16 bits as a
// signed value. 32768 becomes -32768, 65537.9 becomes 65537 and then 1, and 3e9 saturates to
// INT32_MAX, whose low bits are all ones: -1. A switch can therefore store 0 for a nonzero number
// such as 65536. NaN counts as 0.
const NumberCase number_cases[] = {
    {0.0, 0, 0},
    {-0.0, 0, 0},
    {0.5, 0, 0},
    {-0.9, 0, 0},
    {1.0, 1, 1},
    {2.9, 2, 2},
    {-1.0, -1, -1},
    {-2.5, -2, -2},
    {32767.0, 32767, 32767},
    {32768.0, 32768, -32768},
    {65536.0, 65536, 0},
    {65537.9, 65537, 1},
    {-65536.0, -65536, 0},
    {2147483646.9, 2147483646, -2},
    {2147483647.0, INT32_MAX, -1},
    {2147483648.0, INT32_MAX, -1},
    {3e9, INT32_MAX, -1},
    {1e12, INT32_MAX, -1},
    {infinity, INT32_MAX, -1},
    {-2147483648.0, INT32_MIN, 0},
    {-2147483648.9, INT32_MIN, 0},
    {-3e9, INT32_MIN, 0},
    {-infinity, INT32_MIN, 0},
    {nan, 0, 0},
};

TEST(Controls, NumbersTruncateTowardZeroSaturatingAndSwitchesKeepTheLow16Bits) {
    for (const NumberCase &c : number_cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(controls::truncate_to_int32(c.value), c.truncated);
        EXPECT_EQ(controls::switch_value(c.value), c.switched);
    }
}

TEST(Controls, SizeFactorsArePowersOfTwoUpTo8192) {
    // Above 8192 the size decides, power of two or not: 8193 is too_large, while 6144 (4096 +
    // 2048) is not_power_of_two. INT32_MIN has a single bit set, so a test of the bits alone would
    // accept it; it must be refused for its sign.
    const struct {
        int32_t factor;
        FactorVerdict verdict;
    } cases[] = {
        {1, FactorVerdict::accepted},
        {2, FactorVerdict::accepted},
        {64, FactorVerdict::accepted},
        {8192, FactorVerdict::accepted},
        {0, FactorVerdict::not_power_of_two},
        {-2, FactorVerdict::not_power_of_two},
        {3, FactorVerdict::not_power_of_two},
        {6144, FactorVerdict::not_power_of_two},
        {INT32_MIN, FactorVerdict::not_power_of_two},
        {8193, FactorVerdict::too_large},
        {16384, FactorVerdict::too_large},
        {1 << 30, FactorVerdict::too_large},
        {INT32_MAX, FactorVerdict::too_large},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.factor);
        EXPECT_EQ(controls::judge_size_factor(c.factor), c.verdict);
    }
}

// Every on/off message of every object stores the same value for a number.
TEST(Controls, EverySwitchOfEveryObjectFollowsTheRule) {
    struct Switch {
        const char *class_name;
        const char *selector;
        // Reads the field straight from the object's record. The lambdas below capture nothing, so
        // they convert to this plain function pointer.
        int16_t (*stored)(ObjectHarness &);
    };
    const Switch switches[] = {
        {"trembalk~", "mute", [](ObjectHarness &h) { return h.record<CrossSynthObject>().mute; }},
        {"trembalk~", "autonorm", [](ObjectHarness &h) { return h.record<CrossSynthObject>().autonorm; }},
        {"quellory~", "mute", [](ObjectHarness &h) { return h.record<SamplerObject>().mute; }},
        {"quellory~", "playthrough", [](ObjectHarness &h) { return h.record<SamplerObject>().playthrough; }},
        {"quellory~", "verbose", [](ObjectHarness &h) { return h.record<SamplerObject>().verbose; }},
    };
    for (const Switch &s : switches) {
        // One instance serves the whole number table, so the setting carries over from case to
        // case and has to be reset each time.
        ObjectHarness h = make(s.class_name);
        for (const NumberCase &c : number_cases) {
            SCOPED_TRACE(std::string(s.class_name) + " " + s.selector + " " + std::to_string(c.value));
            // 7 is not an expected result in the table. Setting it first shows that the next
            // message really stored something; otherwise the second 0 in a row would pass even if
            // it were ignored.
            h.send(Message::named(s.selector, {7.0}));
            ASSERT_TRUE(h.send(Message::named(s.selector, {c.value})));
            EXPECT_EQ(s.stored(h), c.switched);
        }
    }
}

// "overlap" and "winfac" of both spectral objects: refusals say why, keep
// the setting and post one error line.
TEST(Controls, EverySizeFactorMessageRefusesAlike) {
    // The verdict falls on the truncated, saturated integer, but the line quotes the number as
    // sent. 2.9 is accepted as 2; 4294967296 saturates to INT32_MAX and is too large, where
    // wrapping round would give 0 and the other reason; -3e9 and NaN end as INT32_MIN and 0,
    // neither a power of two.
    const struct {
        double value;
        const char *line;  // null: accepted
    } cases[] = {
        {2.9, nullptr},
        {8192.0, nullptr},
        {3.0, "3.000000 is not a power of two"},
        {0.0, "0.000000 is not a power of two"},
        {-4.0, "-4.000000 is not a power of two"},
        {-3e9, "-3000000000.000000 is not a power of two"},
        {nan, "nan is not a power of two"},
        {8193.0, "8193.000000 is too large: the largest factor is 8192"},
        {16384.0, "16384.000000 is too large: the largest factor is 8192"},
        {4294967296.0, "4294967296.000000 is too large: the largest factor is 8192"},
        {infinity, "inf is too large: the largest factor is 8192"},
    };
    for (const char *class_name : {"trembalk~", "quellory~"}) {
        for (const char *selector : {"overlap", "winfac"}) {
            for (const auto &c : cases) {
                SCOPED_TRACE(std::string(class_name) + " " + selector + " " + std::to_string(c.value));
                // A fresh object for each case, so `before` is the default setting and no earlier
                // message can affect the result.
                ObjectHarness h = make(class_name);
                const bool crosssynth = std::string(class_name) == "trembalk~";
                const bool overlap = std::string(selector) == "overlap";
                // Points into the record held by h, so the same pointer shows the setting before
                // and after the message.
                int32_t *factor = crosssynth ? (overlap ? &h.record<CrossSynthObject>().overlap
                                                        : &h.record<CrossSynthObject>().winfac)
                                             : (overlap ? &h.record<SamplerObject>().overlap
                                                        : &h.record<SamplerObject>().winfac);
                const int32_t before = *factor;
                // Drops whatever creation posted, so the comparison below sees only this message's
                // lines.
                h.console().clear();
                // A refused factor still counts as a message the object understood: send returns
                // true, and the refusal shows only on the console.
                ASSERT_TRUE(h.send(Message::named(selector, {c.value})));
                if (c.line) {
                    EXPECT_EQ(*factor, before);
                    // The whole list is compared, so a second line of any kind fails as well.
                    EXPECT_EQ(h.console().lines(),
                              (std::vector<tamberlyn::ConsoleLine>{{LineKind::error, c.line}}));
                } else {
                    // Only accepted values get here, all within int32_t, so the cast is defined;
                    // 2.9 gives 2.
                    EXPECT_EQ(*factor, static_cast<int32_t>(c.value));
                    // An accepted factor may post other lines, but no error.
                    for (const auto &line : h.console().lines()) EXPECT_NE(line.kind, LineKind::error);
                }
            }
        }
    }
}

}  // namespace
