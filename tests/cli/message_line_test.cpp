// Lines typed to a running patch: an `at` line without its time, with the
// same errors.
#include <gtest/gtest.h>

#include "host/cli/patch/patch_parser.h"

namespace tamberlyn::cli {
namespace {

// Shared by both tests and read only. It supplies the object names that typed lines are looked up
// in, and it is parsed before main runs.
const Patch patch = parse_patch("object filter nimbrel~ 300 0.5\nobject sampler quellory~\n");

TEST(MessageLine, ReadsWhatAnAtLineReadsAfterItsTime) {
    const auto inlet = parse_message_line(1, "filter 1:2000", patch);
    // An empty result is possible, so it is checked before it is dereferenced.
    ASSERT_TRUE(inlet);
    EXPECT_EQ(inlet->object, "filter");
    // In "1:2000" the part before the colon is the inlet, and the whole number after it selects
    // "int".
    EXPECT_EQ(inlet->message.selector, "int");
    EXPECT_EQ(inlet->message.inlet, 1);

    // Leading blanks, the comment and the carriage return must all be dropped to match the plain
    // line in the patch below.
    const auto named = parse_message_line(2, "  sampler size 2000   # longer\r", patch);
    ASSERT_TRUE(named);
    const Patch same = parse_patch("object sampler quellory~\nat 1 sampler size 2000\n");
    EXPECT_EQ(named->message.selector, same.messages[0].message.selector);
    EXPECT_EQ(named->message.arguments, same.messages[0].message.arguments);

    // A blank or comment-only line gives an empty result, not an error.
    EXPECT_FALSE(parse_message_line(3, "   # nothing", patch));
    EXPECT_FALSE(parse_message_line(4, "", patch));
}

TEST(MessageLine, RefusesWithThePatchFilesReasons) {
    struct Case {
        const char *line;
        const char *patch_line;  // the same message in a patch
    };
    for (const Case c : {Case{"nosuch bang", "at 0 nosuch bang"}, Case{"filter 9x:1", "at 0 filter 9x:1"}}) {
        std::string expected;
        try {
            parse_patch(std::string("object filter nimbrel~\n") + c.patch_line);
        } catch (const PatchError &bad) {
            expected = bad.what();
        }
        try {
            parse_message_line(7, c.line, patch);
            // Without this, a line accepted by mistake would skip the catch block and the test
            // would pass.
            ADD_FAILURE() << c.line << " was taken";
        } catch (const PatchError &bad) {
            EXPECT_EQ(bad.line(), 7);
            EXPECT_EQ(std::string(bad.what()), expected);
        }
    }
    EXPECT_THROW(parse_message_line(1, "filter", patch), PatchError);
}

}  // namespace
}  // namespace tamberlyn::cli
