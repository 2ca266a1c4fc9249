// How error lines echo input: control characters escaped, long input cut.
#include <gtest/gtest.h>

#include <string>

#include "host/runtime/console.h"

namespace tamberlyn {
namespace {

// Runs echo() over a table of inputs, each with a byte limit and the exact text expected back. One
// string comparison covers both escaping and cutting, so a wrong length suffix fails a case just
// as a wrong escape does.
struct EchoCase {
    std::string input;
    std::size_t limit;
    std::string shown;
};

void PrintTo(const EchoCase &c, std::ostream *out) {
    *out << ::testing::PrintToString(c.input) << " within " << c.limit;
}

class Echo : public ::testing::TestWithParam<EchoCase> {};

TEST_P(Echo, EscapesControlCharactersAndCutsLongInput) {
    EXPECT_EQ(echo(GetParam().input, GetParam().limit), GetParam().shown);
}

// The NUL is appended as a std::string because one built from a bare literal would end there. In
// "ab\xc3\xa9xyz" a cut at 3 would split a two-byte character, so it moves back to 2, while the
// suffix still counts all 7 bytes.
INSTANTIATE_TEST_SUITE_P(
    Cases, Echo,
    ::testing::Values(EchoCase{"nimbrel~", echo_limit, "nimbrel~"},
                      EchoCase{"a\nb\tc\rd", echo_limit, "a\\nb\\tc\\rd"},
                      EchoCase{"\x1b[2J\x7f" + std::string(1, '\0'), echo_limit, "\\x1b[2J\\x7f\\x00"},
                      EchoCase{"caf\xc3\xa9~", echo_limit, "caf\xc3\xa9~"},  // UTF-8 passes
                      EchoCase{"abcdef", 4, "abcd... (6 bytes)"},
                      EchoCase{"ab\xc3\xa9xyz", 3, "ab... (7 bytes)"},  // never half a character
                      EchoCase{std::string(10'000'000, 'x'), echo_limit,
                               std::string(echo_limit, 'x') + "... (10000000 bytes)"}));

}  // namespace
}  // namespace tamberlyn
