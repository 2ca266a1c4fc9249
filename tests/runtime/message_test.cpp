// Reading messages and values from text.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

#include "host/runtime/message.h"

namespace tamberlyn {
namespace {

// Gives text to parse_value and parse_message and compares the Value or Message that results. The
// way a number is written decides its type: 500 becomes an int and 500.0 a float, and a message
// holding just a number takes its selector from that. Text that cannot be read throws
// std::invalid_argument, and the last test sends values through format_value and back.
struct ValueCase {
    const char *word;
    Value expected;
};

void PrintTo(const ValueCase &c, std::ostream *out) { *out << ::testing::PrintToString(c.word); }

class ParseValue : public ::testing::TestWithParam<ValueCase> {};

TEST_P(ParseValue, ReadsAsAPatchingHostDoes) { EXPECT_EQ(parse_value(GetParam().word), GetParam().expected); }

// 3000000000 is above the int32 limit of 2147483647, so it becomes a double instead of wrapping.
// strtod would accept "inf", "nan" and "0x10" as numbers; here they have to stay symbols.
INSTANTIATE_TEST_SUITE_P(
    Words, ParseValue,
    ::testing::Values(ValueCase{"500", std::int32_t{500}}, ValueCase{"-3", std::int32_t{-3}},
                      ValueCase{"+5", std::int32_t{5}}, ValueCase{"500.0", 500.0}, ValueCase{"1e3", 1000.0},
                      ValueCase{"-0.5", -0.5}, ValueCase{".25", 0.25}, ValueCase{"3000000000", 3000000000.0},
                      ValueCase{"abc", std::string("abc")}, ValueCase{"inf", std::string("inf")},
                      ValueCase{"nan", std::string("nan")}, ValueCase{"0x10", std::string("0x10")},
                      ValueCase{"1.5.2", std::string("1.5.2")}));

TEST(ParseMessage, NumbersIntoInlets) {
    Message as_int = parse_message("1:500");
    EXPECT_EQ(as_int.selector, "int");
    EXPECT_EQ(as_int.inlet, 1);
    EXPECT_EQ(as_int.arguments, std::vector<Value>{std::int32_t{500}});
    Message as_float = parse_message("  1:500.0 ");
    EXPECT_EQ(as_float.selector, "float");
    EXPECT_EQ(as_float.arguments, std::vector<Value>{500.0});
    Message bang = parse_message("2:bang");
    EXPECT_EQ(bang.selector, "bang");
    EXPECT_EQ(bang.inlet, 2);
    // Without an "inlet:" prefix a number goes to inlet 0.
    Message bare = parse_message("0.25");
    EXPECT_EQ(bare.selector, "float");
    EXPECT_EQ(bare.inlet, 0);
}

TEST(ParseMessage, NamedMessagesGoToInletZero) {
    Message message = parse_message("size 2000 fast 0.5");
    EXPECT_EQ(message.selector, "size");
    EXPECT_EQ(message.inlet, 0);
    EXPECT_EQ(message.arguments, (std::vector<Value>{std::int32_t{2000}, std::string("fast"), 0.5}));
}

class BadMessage : public ::testing::TestWithParam<const char *> {};

TEST_P(BadMessage, IsRefusedWithAReason) { EXPECT_THROW(parse_message(GetParam()), std::invalid_argument); }

// After a prefix only a number or "bang" will do, so "1:abc" is refused. -2e308 lies beyond the
// double range of about 1.8e308, and one such argument refuses the whole message.
INSTANTIATE_TEST_SUITE_P(Texts, BadMessage,
                         ::testing::Values("", "   ", "x:5", "-1:5", "1:abc", "1:5 6", ":5", "1:", "5 6",
                                           "1:1e400", "1e999", "size 1e999", "set -2e308"));

TEST(ParseValue, ANumberTooLargeForADoubleIsRefusedByName) {
    EXPECT_THAT([] { parse_value("1e999"); }, ::testing::ThrowsMessage<std::invalid_argument>(
                                                  ::testing::HasSubstr("'1e999' is too large")));
    EXPECT_EQ(parse_value("1e-999"), Value(0.0));  // an underflow reads as 0, as strtod gives it
}

TEST(FormatValue, ReadsBackAsTheSameValue) {
    // 2.0 must not be written as plain "2", which would read back as an int32, and 0.1 needs
    // enough digits to return the same double.
    for (const Value &value : {Value{std::int32_t{7}}, Value{2.0}, Value{0.1}, Value{std::string("x")}})
        EXPECT_EQ(parse_value(format_value(value)), value) << format_value(value);
}

}  // namespace
}  // namespace tamberlyn
