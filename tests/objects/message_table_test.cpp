// The description a message table makes: its controls in the order of their
// port numbers, each standing for its entry's message; a number that repeats
// or skips leaves a gap where a control is missing, which the plug-in host's
// description generator refuses. The shipped objects number theirs densely.
#include <gtest/gtest.h>

#include <initializer_list>
#include <set>
#include <string>

#include "objects/common/message_table.h"
#include "tests/support/object_harness.h"

namespace {

using tamberlyn::messages::Control;
using tamberlyn::messages::MessageEntry;
using tamberlyn::messages::TableDescription;

void ignore() {}

const tamberlyn::messages::ArgumentText no_creation[] = {{"N", "", "", "", "a creation argument"}};

// A control numbered `port`.
Control control(int32_t port, const char *symbol, int32_t inlet = 0) {
    return {port, symbol, symbol, inlet, CONTROL_NUMBER, 0.0f, 1.0f, 0.5f, ""};
}

// A table whose "gain" and "float" entries carry controls numbered `first`, `second` and `third`.
struct ThreeControls {
    MessageEntry table[3];
    ThreeControls(int32_t first, int32_t second, int32_t third)
        : table{{"gain",
                 tamberlyn::messages::handler(ignore),
                 ARG_NUMBER,
                 false,
                 {{"G", "", "", "", "gain", control(first, "gain")}}},
                {"clear", tamberlyn::messages::handler(ignore), ARG_END, false, {{"", "", "", "", "clears"}}},
                {"float",
                 tamberlyn::messages::handler(ignore),
                 ARG_END,
                 false,
                 {{"A (inlet 1)", "", "", "", "a", control(second, "a", 1)},
                  {"B (inlet 2)", "", "", "", "b", control(third, "b", 2)}}}} {}
};

// The symbols of controls 0 to count - 1 ("-" for a gap).
std::string numbering(const ControlDescription *controls, int32_t count) {
    std::string symbols;
    for (int32_t i = 0; i < count; ++i)
        symbols += std::string(i ? " " : "") + (controls[i].symbol ? controls[i].symbol : "-");
    return symbols;
}

TEST(MessageTable, PutsControlsInTheOrderOfTheirNumbers) {
    const ThreeControls fixture(2, 0, 1);
    const TableDescription description(no_creation, fixture.table);
    ASSERT_EQ(description.control_count, 3);
    EXPECT_EQ(numbering(description.controls, 3), "a b gain");
    EXPECT_STREQ(description.controls[0].message, "float");
    EXPECT_EQ(description.controls[0].inlet, 1);
    EXPECT_STREQ(description.controls[1].message, "float");
    EXPECT_EQ(description.controls[1].inlet, 2);
    EXPECT_STREQ(description.controls[2].message, "gain");
    EXPECT_EQ(description.controls[2].default_value, 0.5f);
    // The argument texts keep the table's order and leave the controls out.
    ASSERT_EQ(description.argument_count, 5);
    EXPECT_STREQ(description.arguments[1].message, "gain");
    EXPECT_STREQ(description.arguments[2].message, "clear");
}

struct BadNumbering {
    const char *what;
    int32_t first, second, third;
    const char *expected;
};

TEST(MessageTable, LeavesAGapForARepeatedOrSkippedNumber) {
    for (const BadNumbering &c : {BadNumbering{"a repeat", 0, 1, 1, "gain b -"},
                                  BadNumbering{"a number past the count", 0, 1, 3, "gain a -"},
                                  BadNumbering{"a negative number", -1, 0, 1, "a b -"}}) {
        const ThreeControls fixture(c.first, c.second, c.third);
        const TableDescription description(no_creation, fixture.table);
        ASSERT_EQ(description.control_count, 3) << c.what;
        EXPECT_EQ(numbering(description.controls, 3), c.expected) << c.what;
    }
}

// Saved sessions rely on the numbering: every shipped object's controls are
// numbered from 0 without gaps, symbols unique, and each message is bound.
TEST(MessageTable, ShippedObjectsNumberTheirControlsDensely) {
    for (const char *class_name : {"nimbrel~", "quellory~", "trembalk~"}) {
        tamberlyn::testing::ObjectHarness harness(class_name);
        const tamberlyn::ClassInfo &info = harness.runtime().class_of(harness.id());
        ASSERT_NE(info.description, nullptr) << class_name;
        const ObjectDescription &description = *info.description;
        ASSERT_GT(description.control_count, 0) << class_name;
        std::set<std::string> symbols;
        for (int32_t i = 0; i < description.control_count; ++i) {
            const ControlDescription &control = description.controls[i];
            ASSERT_NE(control.symbol, nullptr) << class_name << " control " << i;
            EXPECT_TRUE(symbols.insert(control.symbol).second) << class_name << " " << control.symbol;
            bool bound = false;
            for (const tamberlyn::Binding &binding : info.bindings)
                bound = bound || binding.name == control.message;
            EXPECT_TRUE(bound) << class_name << " " << control.symbol << ": " << control.message;
        }
    }
}

}  // namespace
