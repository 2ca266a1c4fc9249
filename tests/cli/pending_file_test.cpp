// Temporary names that always fit, and the removal of temporaries whose
// owner is gone (and only those).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "host/cli/errors.h"
#include "host/cli/files/pending_file.h"
#include "tests/support/cli_process.h"
#include "tests/support/sound_files.h"

namespace tamberlyn::cli {
namespace {

using testing::names_in;
using testing::TempDir;

bool valid_utf8(const std::string &text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const std::size_t length = lead < 0x80       ? 1
                                   : lead >> 5 == 6  ? 2
                                   : lead >> 4 == 14 ? 3
                                   : lead >> 3 == 30 ? 4
                                                     : 0;
        if (length == 0 || i + length > text.size()) return false;
        for (std::size_t k = 1; k < length; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
        i += length;
    }
    return true;
}

TEST(TemporaryPrefix, LeavesRoomForTheOwnerAndIsDistinctForLongNames) {
    constexpr long name_max = 255;
    constexpr std::size_t rest = 10 + 1 + 6;  // the longest pid, "-", mkstemp's six characters
    EXPECT_EQ(temporary_prefix("out.wav", name_max), ".out.wav.tamberlyn-");
    const std::string euro = "\xe2\x82\xac";  // three bytes
    for (const std::string &start : {std::string("a"), euro}) {
        for (std::size_t length = 200; length <= 255; ++length) {
            std::string name;
            while (name.size() + start.size() <= length) name += start;
            const std::string prefix = temporary_prefix(name, name_max);
            EXPECT_LE(prefix.size() + rest, static_cast<std::size_t>(name_max)) << name.size();
            EXPECT_TRUE(valid_utf8(prefix)) << name.size();
            EXPECT_TRUE(prefix.ends_with(".tamberlyn-"));
        }
    }
    const std::string long_a = std::string(250, 'x') + "a.wav";
    const std::string long_b = std::string(250, 'x') + "b.wav";
    EXPECT_NE(temporary_prefix(long_a, name_max), temporary_prefix(long_b, name_max));
    EXPECT_EQ(temporary_prefix(long_a, name_max), temporary_prefix(long_a, name_max));
}

// A process id that is not in use: a child's, once it has been waited for.
pid_t finished_process() {
    const pid_t child = fork();
    if (child == 0) _exit(0);
    waitpid(child, nullptr, 0);
    return child;
}

TEST(StaleTemporaries, OnlyThoseOfTheSameTargetWhoseOwnerIsGoneAreRemoved) {
    TempDir dir;
    const std::string gone = std::to_string(finished_process());
    const std::string prefix = ".out.wav.tamberlyn-";
    const std::vector<std::string> stale = {prefix + gone + "-a1B2c3"};
    const std::vector<std::string> kept = {
        prefix + "1-a1B2c3",                         // its owner (process 1) runs
        prefix + gone + "-locked",                   // a process here holds its lock (a pid from elsewhere)
        ".other.wav.tamberlyn-" + gone + "-a1B2c3",  // another target's
        prefix + gone + "-a1B2c3d4",                 // not a temporary's name
        prefix + "x" + gone + "-a1B2c3",
        "out.wav.tamberlyn-" + gone + "-a1B2c3",
    };
    for (const auto &name : stale) std::ofstream(dir / name) << "left over";
    for (const auto &name : kept) std::ofstream(dir / name) << "left over";
    const int locked = open((dir / (prefix + gone + "-locked")).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(locked, 0);
    ASSERT_EQ(flock(locked, LOCK_EX), 0);
    {
        PendingFile file(dir / "out.wav", "output");
        file.write("new");
        file.commit();
    }
    close(locked);
    std::vector<std::string> expected = kept;
    expected.push_back("out.wav");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names_in(dir.path()), expected);
}

// A killed live run's take holding more than a header is kept under a name
// of its own, never over a file; one holding a header at most is removed.
TEST(StaleTemporaries, ALiveTakeThatHoldsAudioIsRecoveredBesideItsTarget) {
    TempDir dir;
    const std::string gone = std::to_string(finished_process());
    const std::string take = ".out.wav.tamberlyn-take-" + gone + "-a1B2c3";
    const std::string header_only = ".out.wav.tamberlyn-take-" + gone + "-d4E5f6";
    std::ofstream(dir / take) << std::string(5000, 'a');
    std::ofstream(dir / header_only) << std::string(100, 'h');
    std::ofstream(dir / ("out.recovered-" + gone + ".wav")) << "an earlier recovery";
    {
        PendingFile file(dir / "out.wav", "output");
        file.commit();
    }
    const std::string recovered = "out.recovered-" + gone + "-2.wav";
    EXPECT_EQ(names_in(dir.path()),
              (std::vector<std::string>{recovered, "out.recovered-" + gone + ".wav", "out.wav"}));
    EXPECT_EQ(testing::read_file(dir / recovered), std::string(5000, 'a'));
    EXPECT_EQ(testing::read_file(dir / ("out.recovered-" + gone + ".wav")), "an earlier recovery");
}

}  // namespace
}  // namespace tamberlyn::cli
