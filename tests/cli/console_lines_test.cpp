// Console lines that objects post, as the command line shows them: with the
// instance that posted them, the object's own text unchanged after that.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "tests/support/cli_process.h"
#include "tests/support/sound_files.h"

namespace tamberlyn::testing {
namespace {

// The lines of `text` that do not come from plug-in banners or level warnings.
std::string object_lines(const std::string &text) {
    // Kept lines get their newline back, even a last line that had none, so an expected text ends
    // in a newline unless it is empty.
    std::string kept;
    std::size_t start = 0;
    while (start < text.size()) {
        // With no newline left, end is npos and the count is huge; substr cuts it to the rest of
        // the text. The next step then sets start to the size, which ends the loop.
        const std::size_t end = text.find('\n', start);
        const std::string line = text.substr(start, end - start);
        start = end == std::string::npos ? text.size() : end + 1;
        // Three kinds of match: the banner text anywhere in the line, the developers line as a
        // whole, and the warning at the start, since rfind from position 0 can match nowhere else.
        if (line.find("a member of Tamberlyn") != std::string::npos ||
            line == "by the Tamberlyn developers" || line.rfind("tamberlyn: warning:", 0) == 0)
            continue;
        kept += line + '\n';
    }
    return kept;
}

// Two quellory~ instances post here, so the class alone could not tell their lines apart.
TEST(ConsoleLines, InAPatchNameTheInstanceThatPostedThem) {
    TempDir dir;
    // The unnamed stream is destroyed at the end of this statement, which writes the patch out
    // before the program reads it.
    std::ofstream(dir / "p.tpatch") << "duration 0.1\n"
                                       "object cross trembalk~\n"
                                       "object big quellory~ 100 0 4000 8192\n"
                                       "object small quellory~ 100\n"
                                       "object out soundout~ out.wav\n"
                                       "connect cross out\n"
                                       "at 0 cross overlap 3\n"
                                       "at 0 small low_freq -1\n"
                                       "at 0 big verbose 1\n"
                                       "at 0 big bang\n";
    const Outcome outcome = tamberlyn({"run", "p.tpatch"}, dir.path());
    // An error that an object posts does not fail the run: the exit code stays 0 though two such
    // lines are expected below.
    ASSERT_EQ(outcome.exit_code, 0) << outcome.err;
    // The whole text is compared, so order counts: creation first, then the replies to the
    // messages at 0 in patch order, then the perform routine.
    EXPECT_EQ(object_lines(outcome.err),
              "quellory~ (big): N set to maximum FFT size of 16384\n"  // posted while it is created
              "quellory~ (big): Nw set to maximum window size of 65536\n"
              "trembalk~ (cross): error: 3.000000 is not a power of two\n"
              "quellory~ (small): error: illegal value for low freq\n"
              "quellory~ (big): beginning spectral data acquisition\n"
              "quellory~ (big): quellory: data acquisition completed\n");  // from its perform routine
}

TEST(ConsoleLines, InARenderNameTheClassOrTheChannel) {
    TempDir dir;
    Outcome outcome = tamberlyn(
        {"render", "trembalk~", "--duration", "0.1", "--at", "0 winfac 0", "--out", "x.wav"}, dir.path());
    ASSERT_EQ(outcome.exit_code, 0) << outcome.err;
    EXPECT_EQ(object_lines(outcome.err), "trembalk~: error: 0.000000 is not a power of two\n");

    // Two channels of 441 samples, 10 ms at 44100.
    write_sound(dir / "stereo.wav", {44100, {std::vector<float>(441, 0.1f), std::vector<float>(441, 0.1f)}});
    outcome = tamberlyn({"render", "quellory~", "--in", "stereo.wav", "--each-channel", "--at",
                         "0 abs_thresh -1", "--out", "y.wav"},
                        dir.path());
    ASSERT_EQ(outcome.exit_code, 0) << outcome.err;
    // One message was given, yet it reaches the object of each channel, and each answers with its
    // own line. Channels count from 1.
    EXPECT_EQ(object_lines(outcome.err), "quellory~ (channel 1): error: illegal value for threshold\n"
                                         "quellory~ (channel 2): error: illegal value for threshold\n");
}

}  // namespace
}  // namespace tamberlyn::testing
