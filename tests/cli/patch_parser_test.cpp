// The patch parser on its own: what a good patch turns into, and the line
// and reason of each kind of syntax error.
#include <gtest/gtest.h>

#include <string>

#include "host/cli/patch/patch_parser.h"

namespace tamberlyn::cli {
namespace {

// Feeds patch texts straight to parse_patch, with no process or file involved. A good text comes
// back as a Patch whose settings, objects, connections and messages are checked field by field; a
// bad one ends in a PatchError that carries a line and a reason, checked by a table of small
// texts. Lines are counted from 1, and comment and blank lines count too, so adding a line to a
// test text shifts the numbers expected below it.
TEST(PatchParser, ReadsEveryStatement) {
    // The first line ends in \r\n and the others in \n, so the title check also shows that the
    // carriage return is dropped.
    const Patch patch = parse_patch("# Noise through a lowpass\r\n"
                                    "# second comment, not the title\n"
                                    "\n"
                                    "samplerate 48000\n"
                                    "vectorsize 128   # trailing comment\n"
                                    "duration 2.5\n"
                                    "object src whitenoise~ 7 0.5\n"
                                    "object f nimbrel~ 1000 0.5\n"
                                    "object out soundout~ out.wav 2\n"
                                    "connect src f\n"
                                    "connect f:0 out:1\n"
                                    "at 0 f 1:500\n"
                                    "at 1.5 f clear\n"
                                    "at 2 f 2:0.25\n"
                                    "at 0.5 out size 2000 x\n");

    EXPECT_EQ(patch.title, "Noise through a lowpass");
    EXPECT_EQ(patch.sampling_rate, 48000);
    // The comment after the value must not become part of the statement.
    EXPECT_EQ(patch.vector_size, 128);
    EXPECT_EQ(patch.duration, 2.5);

    ASSERT_EQ(patch.objects.size(), 3u);
    // Two comment lines, a blank one and three settings come before it.
    EXPECT_EQ(patch.objects[0].line, 7);
    EXPECT_EQ(patch.objects[0].name, "src");
    EXPECT_EQ(patch.objects[0].class_name, "whitenoise~");
    // The spelling decides the type: 7 is kept as a whole number, 0.5 as a floating-point one, and
    // a word such as out.wav as a string.
    EXPECT_EQ(patch.objects[0].arguments, (std::vector<Value>{std::int32_t{7}, 0.5}));
    EXPECT_EQ(patch.objects[2].arguments, (std::vector<Value>{std::string("out.wav"), std::int32_t{2}}));
    // Compares addresses: find() points into the patch's own list rather than at a copy, and gives
    // null for an unknown name.
    EXPECT_EQ(patch.find("f"), &patch.objects[1]);
    EXPECT_EQ(patch.find("nobody"), nullptr);

    ASSERT_EQ(patch.connections.size(), 2u);
    EXPECT_EQ(patch.connections[0].from.object, "src");
    EXPECT_EQ(patch.connections[0].from.index, 0);  // a bare name is port 0
    EXPECT_EQ(patch.connections[0].to.index, 0);
    EXPECT_EQ(patch.connections[1].to.object, "out");
    EXPECT_EQ(patch.connections[1].to.index, 1);

    ASSERT_EQ(patch.messages.size(), 4u);
    EXPECT_EQ(patch.messages[0].line, 12);
    EXPECT_EQ(patch.messages[0].time, 0.0);
    EXPECT_EQ(patch.messages[0].object, "f");
    // `1:500` is a bare number with an inlet in front, so the parser supplies the selector. A
    // whole number gives "int" and one with a fraction, as in `2:0.25`, gives "float".
    EXPECT_EQ(patch.messages[0].message.selector, "int");
    EXPECT_EQ(patch.messages[0].message.inlet, 1);
    EXPECT_EQ(patch.messages[0].message.arguments, std::vector<Value>{std::int32_t{500}});
    EXPECT_EQ(patch.messages[1].message.selector, "clear");
    EXPECT_EQ(patch.messages[2].message.selector, "float");
    EXPECT_EQ(patch.messages[2].message.inlet, 2);
    // The message for 0.5 s comes last although two earlier ones are due after it: messages keep
    // the order of the text and are not sorted by time.
    EXPECT_EQ(patch.messages[3].message.selector, "size");
    EXPECT_EQ(patch.messages[3].message.arguments,
              (std::vector<Value>{std::int32_t{2000}, std::string("x")}));
}

TEST(PatchParser, EmptyTextIsAnEmptyPatch) {
    const Patch patch = parse_patch("");
    EXPECT_TRUE(patch.title.empty());
    EXPECT_TRUE(patch.objects.empty());
    // Being optional, a duration that was not given stays distinct from a value, and no default is
    // filled in here.
    EXPECT_FALSE(patch.duration.has_value());
}

TEST(PatchParser, ObjectsMayBeUsedBeforeTheirLine) {
    const Patch patch = parse_patch("connect a b\nobject a sine~\nobject b soundout~ x.wav\n");
    EXPECT_EQ(patch.connections.size(), 1u);
}

struct ParseErrorCase {
    const char *name;
    const char *text;
    int line;
    const char *reason;  // a part of the error text
};

void PrintTo(const ParseErrorCase &c, std::ostream *out) { *out << c.name; }

class PatchParserError : public ::testing::TestWithParam<ParseErrorCase> {};

TEST_P(PatchParserError, NamesLineAndReason) {
    const ParseErrorCase &c = GetParam();
    try {
        // FAIL() is reached when nothing was thrown. An exception of another type is not caught
        // here and fails the test through googletest.
        parse_patch(c.text);
        FAIL() << "no error for: " << c.text;
    } catch (const PatchError &error) {
        EXPECT_EQ(error.line(), c.line);
        EXPECT_NE(std::string(error.what()).find(c.reason), std::string::npos) << error.what();
    }
}

// Several rows sit at a limit. 1e999 is past the largest double, about 1.8e308, and must be
// refused instead of becoming infinity; 99999999999 does not fit 32 bits. 48 is no power of two,
// while 32768 is one and is refused all the same, so the vector size also has an upper bound.
// EarliestUnknownNameFirst mixes an `at` with a later `connect`: the lowest line wins across both
// kinds. In ControlCharactersEscaped the raw escape byte must come back as the four visible
// characters \x1b.
INSTANTIATE_TEST_SUITE_P(
    Cases, PatchParserError,
    ::testing::Values(
        ParseErrorCase{"UnknownStatement", "# t\nobjekt a sine~\n", 2, "unknown statement 'objekt'"},
        ParseErrorCase{"ObjectWithoutClass", "object a\n", 1, "needs a name and a class"},
        ParseErrorCase{"ObjectNameWithColon", "object a:1 sine~\n", 1, "may not contain ':'"},
        ParseErrorCase{"DuplicateObject", "object a sine~\n\nobject a ramp~\n", 3,
                       "already defined on line 1"},
        ParseErrorCase{"ConnectOnePort", "object a sine~\nconnect a\n", 2, "needs two ports"},
        ParseErrorCase{"ConnectThreePorts", "object a sine~\nconnect a a a\n", 2, "needs two ports"},
        ParseErrorCase{"PortNotANumber", "object a sine~\nconnect a:x a\n", 2, "'a:x' needs a whole number"},
        ParseErrorCase{"PortNegative", "object a sine~\nconnect a:-1 a\n", 2, "needs a whole number"},
        ParseErrorCase{"PortEmptyIndex", "object a sine~\nconnect a: a\n", 2, "needs a whole number"},
        ParseErrorCase{"PortTooLarge", "object a sine~\nconnect a:99999999999 a\n", 2,
                       "needs a whole number"},
        ParseErrorCase{"PortWithoutName", "object a sine~\nconnect :1 a\n", 2, "has no object name"},
        ParseErrorCase{"ConnectUnknownObject", "object a sine~\n\nconnect a b\n", 3, "no object named 'b'"},
        ParseErrorCase{"EarliestUnknownNameFirst", "at 0 x bang\nconnect y z\n", 1, "'x'"},
        ParseErrorCase{"AtWithoutMessage", "object a sine~\nat 1 a\n", 2,
                       "needs a time, an object and a message"},
        ParseErrorCase{"AtBadTime", "object a sine~\nat soon a bang\n", 2, "time 'soon'"},
        ParseErrorCase{"AtNegativeTime", "object a sine~\nat -1 a bang\n", 2, "0 or more"},
        ParseErrorCase{"AtBadInlet", "object a sine~\nat 0 a x:5\n", 2, "bad message 'x:5'"},
        ParseErrorCase{"AtNumberWithExtraWords", "object a sine~\nat 0 a 1:5 6\n", 2, "bad message"},
        ParseErrorCase{"AtUnknownObject", "at 0 ghost bang\n", 1, "no object named 'ghost'"},
        ParseErrorCase{"AtInfiniteTime", "object a sine~\nat 1e999 a bang\n", 2, "'1e999' is too large"},
        ParseErrorCase{"AtInfiniteNumber", "object a sine~\nat 0 a 1:1e400\n", 2, "'1e400' is too large"},
        ParseErrorCase{"ObjectInfiniteArgument", "object a sine~ -1e999\n", 1, "'-1e999' is too large"},
        ParseErrorCase{"DurationInfinite", "duration 1e999\n", 1, "'1e999' is too large"},
        ParseErrorCase{"ControlCharactersEscaped", "objekt\x1b[2J a\n", 1, "'objekt\\x1b[2J'"},
        ParseErrorCase{"DurationMissing", "duration\n", 1, "duration needs one value"},
        ParseErrorCase{"DurationWord", "duration long\n", 1, "duration needs one value"},
        ParseErrorCase{"DurationZero", "duration 0\n", 1, "above 0"},
        ParseErrorCase{"DurationTwice", "duration 1\nduration 2\n", 2, "already set on line 1"},
        ParseErrorCase{"SampleRateFraction", "samplerate 44100.5\n", 1, "whole number"},
        ParseErrorCase{"SampleRateNegative", "samplerate -44100\n", 1, "above 0"},
        ParseErrorCase{"VectorSizeNotPowerOfTwo", "vectorsize 48\n", 1, "power of two"},
        ParseErrorCase{"VectorSizeTooLarge", "vectorsize 32768\n", 1, "power of two"},
        ParseErrorCase{"VectorSizeZero", "vectorsize 0\n", 1, "power of two"}),
    [](const ::testing::TestParamInfo<ParseErrorCase> &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tamberlyn::cli
