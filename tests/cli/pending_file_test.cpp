// Temporary names that always fit, the removal of temporaries whose owner is
// gone (and only those), and targets judged by what is opened, not by a
// second look at the name.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <csignal>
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

// Checks the names given to temporaries and which leftovers a new PendingFile clears away.
// temporary_prefix is called directly with a limit of 255 bytes, and its results must leave room
// for the rest of the name, stay valid UTF-8 and differ between long targets. The cleanup test
// fills a folder with one stale temporary and several near misses, commits a file and compares the
// whole listing.
bool valid_utf8(const std::string &text) {
    for (std::size_t i = 0; i < text.size();) {
        // char may be signed, and shifting a negative value would not give the comparisons below.
        const auto lead = static_cast<unsigned char>(text[i]);
        // The leading bits give the length: 0xC3 >> 5 is 6, so two bytes; 0xE2 >> 4 is 14, so
        // three. A continuation byte in this place, such as 0x82, matches nothing and gives 0.
        const std::size_t length = lead < 0x80       ? 1
                                   : lead >> 5 == 6  ? 2
                                   : lead >> 4 == 14 ? 3
                                   : lead >> 3 == 30 ? 4
                                                     : 0;
        // Catches a character cut off at the end, and a length of 0, which would otherwise keep
        // the loop in place.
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
        // Going through many lengths, with one-byte and three-byte letters, puts the cut at
        // different places within a character.
        for (std::size_t length = 200; length <= 255; ++length) {
            std::string name;
            while (name.size() + start.size() <= length) name += start;
            const std::string prefix = temporary_prefix(name, name_max);
            EXPECT_LE(prefix.size() + rest, static_cast<std::size_t>(name_max)) << name.size();
            EXPECT_TRUE(valid_utf8(prefix)) << name.size();
            EXPECT_TRUE(prefix.ends_with(".tamberlyn-"));
        }
    }
    // The names agree in their first 250 bytes, so cutting alone would give both the same prefix,
    // and one target's cleanup could take the other's temporary.
    const std::string long_a = std::string(250, 'x') + "a.wav";
    const std::string long_b = std::string(250, 'x') + "b.wav";
    EXPECT_NE(temporary_prefix(long_a, name_max), temporary_prefix(long_b, name_max));
    // The prefix must be repeatable, or a later run could not recognise what an earlier one left.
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
    // "locked" has six characters like a real ending, so the lock alone protects this file. flock
    // belongs to the open file, so it also holds against another open in this same process, and it
    // must be kept until the PendingFile is done.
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

// A name that another user swaps between a link to a FIFO (written directly)
// and a link to someone's file: whatever the timing, that file is never written.
TEST(Targets, ALinkSwappedBetweenAFifoAndAFileNeverReachesTheFile) {
    TempDir dir;
    const auto victim = dir / "victim";
    std::ofstream(victim) << "precious";
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    // Held open for reading and writing, so that opening the FIFO never waits.
    const int fifo = open((dir / "fifo").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fifo, 0);
    const pid_t swapper = fork();
    if (swapper == 0) {
        const auto target = dir / "out";
        for (;;)
            for (const char *to : {"fifo", "victim"}) {
                const auto link = dir / (std::string("link-") + to);
                if (symlink(to, link.c_str()) != 0 || rename(link.c_str(), target.c_str()) != 0) _exit(1);
            }
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    int direct = 0;
    for (int tries = 0; tries < 20000 && std::chrono::steady_clock::now() < end; ++tries) {
        try {
            PendingFile file(dir / "out", "output");
            direct += file.direct() ? 1 : 0;
            file.write("garbage");
        } catch (const Failure &) {
            // The name was missing between two renames.
        }
        char drain[64];
        while (read(fifo, drain, sizeof drain) > 0) {
        }
    }
    kill(swapper, SIGKILL);
    waitpid(swapper, nullptr, 0);
    close(fifo);
    EXPECT_EQ(testing::read_file(victim), "precious");
    EXPECT_EQ(direct, 0) << "a link was followed to the FIFO";
}

// A FIFO or a device is written directly, a link to one is replaced like any
// other name, and a FIFO is refused at once where a file that can be rewound
// is needed.
TEST(Targets, OnlyTheNodeItselfIsWrittenDirectly) {
    TempDir dir;
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    ASSERT_EQ(symlink("fifo", (dir / "link").c_str()), 0);
    const int fifo = open((dir / "fifo").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fifo, 0);
    {
        PendingFile file(dir / "fifo", "picture");
        EXPECT_TRUE(file.direct());
        file.write("through");
        file.commit();
    }
    char received[16] = {};
    EXPECT_EQ(read(fifo, received, sizeof received), 7);
    EXPECT_EQ(std::string(received), "through");
    {
        PendingFile file(dir / "link", "picture");
        EXPECT_FALSE(file.direct());
        file.write("replaced");
        file.commit();
    }
    struct stat status {};
    ASSERT_EQ(lstat((dir / "link").c_str(), &status), 0);
    EXPECT_TRUE(S_ISREG(status.st_mode));
    EXPECT_EQ(testing::read_file(dir / "link"), "replaced");
    try {
        PendingFile file(dir / "fifo", "output", PendingFile::Target::rewindable);
        ADD_FAILURE() << "a FIFO was taken for a file that must be rewound";
    } catch (const Failure &refused) {
        EXPECT_NE(std::string(refused.what())
                      .find("cannot write output '" + (dir / "fifo").string() + "': is a FIFO"),
                  std::string::npos)
            << refused.what();
    }
    close(fifo);
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"fifo", "link"}));
}

}  // namespace
}  // namespace tamberlyn::cli
