// ctlin~ and notein~ driven through the runtime with the messages a live host
// sends for MIDI events.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "host/builtins/builtins.h"
#include "tests/support/object_harness.h"

namespace tamberlyn::testing {
namespace {

class MidiBuiltins : public ::testing::Test {
protected:
    static void SetUpTestSuite() { register_builtins(); }
    static HarnessOptions options() {
        return {.sampling_rate = 1000.0f, .vector_size = 4, .signal_inlets = {}};
    }
};

Message control(double controller, double value) { return Message::named("control", {controller, value}); }
Message note(double number, double velocity) { return Message::named("note", {number, velocity}); }

TEST_F(MidiBuiltins, ControllerMapsItsValueIntoTheRange) {
    struct Case {
        std::vector<Value> arguments;
        double value;
        float expected;
    };
    const std::vector<Case> cases = {
        {{7}, 0, 0.0f},  // default range 0 to 1
        {{7}, 127, 1.0f},
        {{7, 100.0, 300.0}, 100, 100.0f + 200.0f * 100.0f / 127.0f},
        {{7, 1.0, -1.0}, 127, -1.0f},                              // a falling range
        {{7, 100.0, 10000.0, std::string("exp")}, 63.5, 1000.0f},  // halfway up an exponential range
        {{7, 100.0, 10000.0, std::string("exp")}, 127, 10000.0f},
    };
    for (const Case &c : cases) {
        ObjectHarness h("ctlin~", c.arguments, options());
        if (c.value != std::trunc(c.value)) {
            // The exponential midpoint is not a MIDI value: check 63 and 64 straddle it.
            h.send(control(7, 63));
            const float below = h.run({}, 1)[0][0];
            h.send(control(7, 64));
            const float above = h.run({}, 1)[0][0];
            EXPECT_LT(below, c.expected);
            EXPECT_GT(above, c.expected);
            continue;
        }
        h.send(control(7, c.value));
        EXPECT_NEAR(h.run({}, 1)[0][3], c.expected, 1e-3f * std::abs(c.expected) + 1e-6f) << c.value;
    }
}

TEST_F(MidiBuiltins, ControllerStartsAtLowAndIgnoresOtherControllers) {
    ObjectHarness h("ctlin~", {74, 200.0, 800.0}, options());
    EXPECT_EQ(h.run({}, 1)[0], std::vector<float>(4, 200.0f));
    h.send(control(75, 127));
    EXPECT_EQ(h.run({}, 1)[0], std::vector<float>(4, 200.0f));
    h.send(control(74, 127));
    EXPECT_EQ(h.run({}, 1)[0], std::vector<float>(4, 800.0f));
}

TEST_F(MidiBuiltins, ControllerRefusesBadArgumentsAndValues) {
    const std::vector<std::vector<Value>> refused = {
        {},
        {128},
        {-1},
        {3.5},
        {std::string("x")},
        {7, 1.0},
        {7, 0.0, 1.0, std::string("log")},
        {7, 0.0, 100.0, std::string("exp")},  // an exponential range cannot touch 0
        {7, 0.0, 1.0, std::string("exp"), 1},
    };
    for (const auto &arguments : refused)
        EXPECT_THROW(ObjectHarness("ctlin~", arguments, options()), RuntimeError) << arguments.size();

    ObjectHarness h("ctlin~", {7}, options());
    h.send(control(7, 64));
    h.send(control(7, 128));  // out of range: refused, the value stays
    EXPECT_TRUE(h.console().contains("ctlin~: control: controller and value must be whole numbers from 0 to "
                                     "127, got 7.000000 128.000000"));
    EXPECT_NEAR(h.run({}, 1)[0][0], 64.0f / 127.0f, 1e-6f);
}

TEST_F(MidiBuiltins, NoteGivesFrequencyTranspositionAndVelocity) {
    ObjectHarness h("notein~", {}, options());
    auto outlets = h.run({}, 1);
    EXPECT_NEAR(outlets[0][0], 261.6256f, 1e-3f);  // before any note: middle C, factor 1, silent
    EXPECT_EQ(outlets[1][0], 1.0f);
    EXPECT_EQ(outlets[2][0], 0.0f);

    h.send(note(69, 127));
    outlets = h.run({}, 1);
    EXPECT_NEAR(outlets[0][0], 440.0f, 1e-3f);
    EXPECT_NEAR(outlets[1][0], std::exp2(9.0f / 12.0f), 1e-6f);
    EXPECT_EQ(outlets[2][0], 1.0f);

    h.send(note(48, 64));  // the last note pressed wins
    h.send(note(69, 0));   // releasing an earlier one changes nothing
    outlets = h.run({}, 1);
    EXPECT_NEAR(outlets[1][0], 0.5f, 1e-6f);
    EXPECT_NEAR(outlets[2][0], 64.0f / 127.0f, 1e-6f);

    h.send(note(48, 0));  // releasing it silences the velocity and keeps the pitch
    outlets = h.run({}, 1);
    EXPECT_NEAR(outlets[1][0], 0.5f, 1e-6f);
    EXPECT_EQ(outlets[2][0], 0.0f);
}

TEST_F(MidiBuiltins, NoteRefusesValuesOutsideMidi) {
    ObjectHarness h("notein~", {}, options());
    h.send(note(128, 100));
    h.send(note(60, -1));
    EXPECT_EQ(h.console().texts().size(), 2u);
    EXPECT_EQ(h.run({}, 1)[2][0], 0.0f);
}

}  // namespace
}  // namespace tamberlyn::testing
