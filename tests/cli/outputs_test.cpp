// What the command line does to the places it writes: devices and FIFOs are
// never replaced, a full disk leaves nothing behind, the outputs of one
// command appear together or not at all, a killed render's temporary is
// cleaned up by the next one, names up to the folder's limit work, and a
// patch's soundout~ stays inside --dir.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/cli_process.h"
#include "tests/support/sound_files.h"

namespace tamberlyn::testing {
namespace {

// Sets up a fresh temporary folder for a test, runs the command line tool in it and judges the run
// by its exit code, its standard error and what the folder then holds. Most checks come as tables:
// a row carries the arguments and the expected result, and one test body prepares the files, runs
// the command and compares. Folder listings are compared whole, so a forgotten temporary fails a
// test just as a missing output does; the expected lists are therefore written in sorted order.
// Files, nodes and links have to be in place before the command starts, and child processes are
// waited for before their results are read.
bool is_char_device(const std::filesystem::path &path) {
    struct stat status {};
    return lstat(path.c_str(), &status) == 0 && S_ISCHR(status.st_mode);
}

// A short sine render into `out`, with `extra` options.
std::vector<std::string> sine_render(const std::string &out, std::vector<std::string> extra = {}) {
    // 0.05 s at 8000 Hz is 400 samples, about 1600 bytes as floats. The full-disk cases depend on
    // this staying well below their limit of 8192 bytes.
    std::vector<std::string> arguments = {"render",     "sine~", "100",   "--sr", "8000",
                                          "--duration", "0.05",  "--out", out};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    return arguments;
}

// ---- devices and FIFOs ----------------------------------------------------

struct DeviceCase {
    // Becomes the last part of the test's name through the lambda at the instantiation, so it must
    // be unique in the table and made of characters googletest accepts there.
    const char *name;
    unsigned minor;                      // of a memory device (major 1): 3 discards, 7 is always full
    std::vector<std::string> arguments;  // the node is "node"; in.wav is there too
    // In this table 0 is a finished run, 1 a write that failed and 2 a request refused because of
    // what the node is.
    int exit_code;
    const char *error;  // a part of standard error; "" for none
};

// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// type. Without it a failing case would be shown as the raw bytes of the struct.
void PrintTo(const DeviceCase &c, std::ostream *out) { *out << c.name; }

// Holds no state of its own; it exists so that the test can fetch its table row with GetParam().
class DeviceTargets : public ::testing::TestWithParam<DeviceCase> {};

TEST_P(DeviceTargets, AreWrittenDirectlyAndStayDevices) {
    const DeviceCase &c = GetParam();
    TempDir dir;
    // Written in every case, though the picture row alone reads it, so that one expected listing
    // fits the whole table.
    write_sound(dir / "in.wav", {8000, {std::vector<float>(400, 0.25f)}});
    // Making a device node takes a privilege that ordinary users and many containers lack, so a
    // refusal here skips the case instead of failing it.
    if (mknod((dir / "node").c_str(), S_IFCHR | 0666, makedev(1, c.minor)) != 0)
        GTEST_SKIP() << "cannot make a device node here: " << std::strerror(errno);
    const Outcome outcome = tamberlyn(c.arguments, dir.path());
    EXPECT_EQ(outcome.exit_code, c.exit_code) << outcome.err;
    // A row without an error text demands a silent run. Searching for an empty string would
    // succeed on whatever was printed and so check nothing.
    if (*c.error == '\0') {
        EXPECT_EQ(outcome.err, "");
    } else {
        EXPECT_NE(outcome.err.find(c.error), std::string::npos) << outcome.err;
    }
    // A tool that wrote a temporary and renamed it over the target would leave a regular file
    // here, even though its exit code looked right.
    EXPECT_TRUE(is_char_device(dir / "node"));
    // Also shows that the refused picture request left no out.png behind.
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"in.wav", "node"}));
}

// The full device accepts being opened and fails at the write, so its row expects the system's
// text for that error after the tool's own. The last row names the same kind of node as the first
// but adds a picture of it, which turns a success into exit code 2.
INSTANTIATE_TEST_SUITE_P(
    Cases, DeviceTargets,
    ::testing::Values(
        DeviceCase{"SoundIntoADiscardingDevice", 3, sine_render("node"), 0, ""},
        DeviceCase{"PcmSoundIntoADiscardingDevice", 3, sine_render("node", {"--format", "pcm16"}), 0, ""},
        DeviceCase{"PictureIntoADiscardingDevice", 3, {"spectrogram", "in.wav", "node"}, 0, ""},
        DeviceCase{"SoundIntoAFullDevice", 7, sine_render("node"), 1,
                   "cannot write output 'node': No space left on device"},
        DeviceCase{"PictureOfADeviceOutput", 3, sine_render("node", {"--spectrogram", "out.png"}), 2,
                   "cannot picture 'node': it is not a regular file"}),
    [](const ::testing::TestParamInfo<DeviceCase> &info) { return std::string(info.param.name); });

TEST(FifoTargets, ASoundIsRefusedAtOnceAndAPictureStreamsThrough) {
    TempDir dir;
    write_sound(dir / "in.wav", {8000, {std::vector<float>(400, 0.25f)}});
    // Unlike a device node, a FIFO needs no privilege, so a failure here is a real one and stops
    // the test.
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);

    // Nobody reads the FIFO yet. A command that simply opened it for writing would block here for
    // good, so coming back at all is part of what is tested.
    const Outcome refused = tamberlyn(sine_render("fifo"), dir.path());
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_NE(refused.err.find("cannot write output 'fifo': is a FIFO"), std::string::npos) << refused.err;

    // The reader is a process of its own, so that the test forks no threads.
    const TempDir elsewhere;
    // Kept in a second folder so that the final listing of the first holds just the FIFO and the
    // input.
    const std::string received = (elsewhere / "received").string();
    // The reader has to be started before the command, because opening a FIFO for writing normally
    // blocks until someone opens it for reading.
    const pid_t reader = fork();
    if (reader == 0) {
        // Blocks until a writer opens the other end, which is why the parent has a fallback that
        // opens it briefly.
        const int in = open((dir / "fifo").c_str(), O_RDONLY);
        const int out = open(received.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        char buffer[4096];
        // read() gives 0 once the last writer has closed the FIFO, and that ends the copy.
        for (ssize_t got; (got = read(in, buffer, sizeof buffer)) > 0;)
            if (write(out, buffer, static_cast<std::size_t>(got)) != got) _exit(1);
        // _exit skips the exit handlers and the flushing of buffers copied from the parent, which
        // would otherwise run in both processes.
        _exit(0);
    }
    const Outcome pictured = tamberlyn({"spectrogram", "in.wav", "fifo"}, dir.path());
    // Should the command not have opened the FIFO, the reader still ends.
    if (const int unblock = open((dir / "fifo").c_str(), O_WRONLY | O_NONBLOCK); unblock >= 0) close(unblock);
    // Waiting first makes sure the copy is complete before it is read below.
    waitpid(reader, nullptr, 0);
    EXPECT_EQ(pictured.exit_code, 0) << pictured.err;
    // The first four bytes of the PNG signature are enough to show that the picture went through
    // the FIFO and not to some other place.
    EXPECT_EQ(read_file(received).substr(0, 4), "\x89PNG");

    struct stat status {};
    ASSERT_EQ(lstat((dir / "fifo").c_str(), &status), 0);
    EXPECT_TRUE(S_ISFIFO(status.st_mode));
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"fifo", "in.wav"}));
}

// ---- full disk: nothing or everything -------------------------------------

struct FullDiskCase {
    const char *name;
    std::vector<std::string> arguments;  // run where a patch.tpatch writes a.wav and b.wav
    const char *error;                   // a part of the one error line
};

void PrintTo(const FullDiskCase &c, std::ostream *out) { *out << c.name; }

class FullDisk : public ::testing::TestWithParam<FullDiskCase> {};

// Files may grow to 8 KiB: each sound fits, a picture does not.
TEST_P(FullDisk, LeavesNoFileAndKeepsTheOldOnes) {
    // The ofstream below is a temporary: it is flushed and closed at the end of its statement, so
    // the command finds the patch complete.
    const FullDiskCase &c = GetParam();
    TempDir dir;
    std::ofstream(dir / "patch.tpatch") << "samplerate 8000\nduration 0.05\nobject s sine~ 100\n"
                                           "object a soundout~ a.wav\nobject b soundout~ b.wav\n"
                                           "connect s a\nconnect s b\n";
    // An old output of a single sample. The new render would have many more, so the last check can
    // tell an untouched file from a replaced one; 0.5 is exact in binary and can be compared for
    // equality.
    write_sound(dir / "out.wav", {8000, {{0.5f}}});
    const auto before = names_in(dir.path());
    // The third argument is the limit on file size in bytes, which stands in for the full disk.
    const Outcome outcome = tamberlyn(c.arguments, dir.path(), 8192);
    EXPECT_EQ(outcome.exit_code, 1) << outcome.err;
    EXPECT_NE(outcome.err.find(c.error), std::string::npos) << outcome.err;
    // Comparing with the listing from before the run covers temporaries, pictures and the patch's
    // a.wav and b.wav at once.
    EXPECT_EQ(names_in(dir.path()), before);
    EXPECT_EQ(read_sound(dir / "out.wav").channels.at(0), std::vector<float>{0.5f});
}

// In the first row the sound itself outgrows the limit. In the other two the sounds of 400 samples
// fit and the picture is what fails, so these rows show that a sound which could be written is
// withheld along with it.
INSTANTIATE_TEST_SUITE_P(
    Cases, FullDisk,
    ::testing::Values(FullDiskCase{"TenHourRender",
                                   {"render", "sine~", "440", "0.5", "--duration", "36000", "--out",
                                    "out.wav"},
                                   "cannot write output 'out.wav': File too large"},
                      FullDiskCase{"RenderWithPicture", sine_render("out.wav", {"--spectrogram", "out.png"}),
                                   "cannot write picture 'out.png'"},
                      FullDiskCase{"RunWithPicture",
                                   {"run", "patch.tpatch", "--spectrogram", "ab.png"},
                                   "cannot write picture 'ab.png'"}),
    [](const ::testing::TestParamInfo<FullDiskCase> &info) { return std::string(info.param.name); });

// ---- the end-of-run report ------------------------------------------------

TEST(Report, NamesEachPcmOutputsZeroedAndClippedSamples) {
    TempDir dir;
    // Two constants summed past the float range give infinity; two others, 1.2.
    std::ofstream(dir / "patch.tpatch") << "samplerate 8000\nduration 0.01\n"
                                           "object a constant~ 3e38\nobject b constant~ 3e38\n"
                                           "object c constant~ 0.5\nobject d constant~ 0.7\n"
                                           "object inf soundout~ inf.wav\nobject loud soundout~ loud.wav 2\n"
                                           "connect a inf\nconnect b inf\nconnect c loud\nconnect d loud\n"
                                           "connect c loud:1\n";
    // At 8000 Hz, 0.01 s is 80 samples. 3e38 + 3e38 is beyond the largest float, about 3.4e38, so
    // all 80 in inf.wav are infinite. 0.5 + 0.7 = 1.2 gives 20·log10(1.2) = 1.58, reported as +1.6
    // dBFS. The second channel of loud.wav carries just 0.5, so the count is 80 and not 160, and
    // the report names channel 1, the one fed through port 0.
    const Outcome pcm = tamberlyn({"run", "patch.tpatch", "--format", "pcm16"}, dir.path());
    ASSERT_EQ(pcm.exit_code, 0) << pcm.err;
    EXPECT_EQ(pcm.err,
              "tamberlyn: warning: 'inf.wav': 80 samples not finite (NaN or infinite), written as 0\n"
              "tamberlyn: warning: 'loud.wav': 80 samples beyond full scale, clipped; peak +1.6 dBFS, the "
              "first at 0.000 s (channel 1)\n");
    // Has to be read before the second run, which writes the same two file names as floats.
    EXPECT_EQ(read_sound(dir / "inf.wav").channels.at(0), std::vector<float>(80, 0.0f));
    const Outcome floats = tamberlyn({"run", "patch.tpatch"}, dir.path());
    ASSERT_EQ(floats.exit_code, 0) << floats.err;
    // Float files keep the samples; the report still says where they are.
    EXPECT_EQ(floats.err,
              "tamberlyn: warning: 'inf.wav': 80 samples not finite (NaN or infinite), the first at 0.000 s\n"
              "tamberlyn: warning: 'loud.wav': 80 samples beyond full scale; peak +1.6 dBFS, the first at "
              "0.000 s (channel 1); lower it with --gain or --normalize\n");
}

// ---- temporaries -----------------------------------------------------------

TEST(Temporaries, AKilledRendersTemporaryIsRemovedByTheNextRenderOfTheSameFile) {
    TempDir dir;
    // A bystander whose name does not match the target; it must survive the cleanup.
    std::ofstream(dir / "other.wav.keep") << "not ours";
    const pid_t child = fork();
    if (child == 0) {
        if (chdir(dir.path().c_str()) != 0) _exit(127);
        // An hour of sound leaves time to kill the render midway. The list of arguments must end
        // with a null of pointer type, hence the cast.
        execl(TAMBERLYN_CLI, TAMBERLYN_CLI, "render", "sine~", "100", "--duration", "3600", "--out",
              "out.wav", static_cast<char *>(nullptr));
        // Reached when execl fails. The parent then sees no temporary grow and fails once its
        // deadline has passed.
        _exit(127);
    }
    // Kill it once its temporary has grown, as SIGKILL leaves it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    bool started = false;
    while (!started && std::chrono::steady_clock::now() < deadline) {
        for (const auto &name : names_in(dir.path()))
            if (name.starts_with(".out.wav.") && std::filesystem::file_size(dir / name) > 100000)
                started = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Killing and reaping come before the assertion, so a failed test leaves no render running.
    // The wait matters for the next step too: a dead child keeps its process id until it is waited
    // for, and the cleanup goes by whether the owner is gone.
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    ASSERT_TRUE(started);
    // Proves that the kill did leave a temporary; otherwise the final check could pass with
    // nothing to clean up.
    ASSERT_EQ(names_in(dir.path()).size(), 2u);  // the temporary and other.wav.keep

    const Outcome outcome = tamberlyn(sine_render("out.wav"), dir.path());
    ASSERT_EQ(outcome.exit_code, 0) << outcome.err;
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"other.wav.keep", "out.wav"}));
}

TEST(Temporaries, NamesUpToTheFolderLimitWorkAndLongerOnesFailBeforeRendering) {
    TempDir dir;
    std::string accented;  // 255 bytes: 125 two-byte letters and "x.wav"
    // 125 × 2 + 5 = 255 bytes. Two-byte letters make a name that is at the limit in bytes while
    // far below it in characters.
    for (int i = 0; i < 125; ++i) accented += "\xc3\xa9";
    accented += "x.wav";
    // The names have 248, 255 and 255 bytes. Each fits by itself, but not with the dot, tag,
    // process id and random characters of a temporary added, so the temporary's name has to be
    // shortened.
    for (const std::string &name :
         {std::string(244, 'a') + ".wav", std::string(251, 'b') + ".wav", accented}) {
        const Outcome outcome = tamberlyn(sine_render(name), dir.path());
        ASSERT_EQ(outcome.exit_code, 0) << name.size() << ": " << outcome.err;
        EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{name});
        // Clears the folder so that the next round can again expect exactly one name.
        std::filesystem::remove(dir / name);
    }
    // 252 + 4 = 256 bytes, one more than the folder takes.
    const Outcome outcome = tamberlyn(sine_render(std::string(252, 'c') + ".wav"), dir.path());
    EXPECT_EQ(outcome.exit_code, 1);
    EXPECT_NE(outcome.err.find("File name too long"), std::string::npos) << outcome.err;
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// ---- a patch's outputs stay inside --dir -----------------------------------

struct FolderCase {
    const char *name;
    const char *file;    // soundout~'s file; WORK and OUTSIDE stand for the folders' absolute paths
    bool allow_outside;  // --allow-outside
    bool written;        // whether the run writes it
};

void PrintTo(const FolderCase &c, std::ostream *out) { *out << c.name; }

class PatchOutputs : public ::testing::TestWithParam<FolderCase> {};

// The run's folder is work/, beside outside/; work/link leads to outside/,
// work/alias.wav to outside/alias.wav, work/sub is a folder.
TEST_P(PatchOutputs, StayInsideTheFolderUnlessAllowed) {
    const FolderCase &c = GetParam();
    TempDir dir;
    // The command runs in the parent of both folders, so `--dir work` and the patch are given as
    // relative names.
    const auto work = dir / "work";
    const auto outside = dir / "outside";
    std::filesystem::create_directories(work / "sub");
    std::filesystem::create_directory(outside);
    // The target of alias.wav. Its single sample shows later whether a refused run wrote through
    // the link.
    write_sound(outside / "alias.wav", {8000, {{0.5f}}});
    std::filesystem::create_directory_symlink(outside, work / "link");
    std::filesystem::create_symlink(outside / "alias.wav", work / "alias.wav");
    std::string file = c.file;
    // A placeholder counts at the start of the name alone: WORK/abs.wav becomes the absolute path
    // of work/ followed by /abs.wav, and relative names stay as they are.
    for (const auto &[word, folder] : {std::pair{"WORK", work}, std::pair{"OUTSIDE", outside}})
        if (file.starts_with(word)) file.replace(0, std::string(word).size(), folder.string());
    // The soundout~ object must stay on the patch's third line, since the expected error quotes
    // patch.tpatch:3.
    std::ofstream(dir / "patch.tpatch")
        << "duration 0.01\nobject s sine~ 100\nobject out soundout~ " << file << "\nconnect s out\n";
    std::vector<std::string> arguments = {"run", "patch.tpatch", "--dir", "work"};
    if (c.allow_outside) arguments.push_back("--allow-outside");
    const Outcome outcome = tamberlyn(arguments, dir.path());
    // As the run names it: relative names are taken in work/.
    const std::string named = std::filesystem::path(file).is_absolute() ? file : "work/" + file;
    if (c.written) {
        ASSERT_EQ(outcome.exit_code, 0) << outcome.err;
        // Joining paths with / yields the right-hand side when that is absolute, so this serves
        // both kinds of name. The patch sets no sample rate; 0.01 s at 44100 Hz makes 441 samples.
        EXPECT_EQ(read_sound(dir / named).channels.at(0).size(), 441u);
    } else {
        EXPECT_EQ(outcome.exit_code, 2);
        EXPECT_EQ(outcome.err, "tamberlyn: error: patch.tpatch:3: soundout~ '" + named +
                                   "' would write outside the folder 'work'; pass --allow-outside to let the "
                                   "patch write there\n");
        // No x.wav was created outside, and the next line shows that the file behind the link kept
        // its content.
        EXPECT_EQ(names_in(outside), std::vector<std::string>{"alias.wav"});
        EXPECT_EQ(read_sound(outside / "alias.wav").channels.at(0), std::vector<float>{0.5f});
    }
}

// The two linked rows look as if they were inside work/ by their spelling, so a check of the text
// alone would let them pass. The subfolder row is the reverse: it contains `..` but ends up inside
// and must be accepted.
INSTANTIATE_TEST_SUITE_P(Cases, PatchOutputs,
                         ::testing::Values(FolderCase{"Inside", "out.wav", false, true},
                                           FolderCase{"InASubfolder", "sub/../sub/out.wav", false, true},
                                           FolderCase{"AbsoluteInside", "WORK/abs.wav", false, true},
                                           FolderCase{"Parent", "../outside/x.wav", false, false},
                                           FolderCase{"AbsoluteOutside", "OUTSIDE/x.wav", false, false},
                                           FolderCase{"ThroughALinkedFolder", "link/x.wav", false, false},
                                           FolderCase{"ThroughALinkedFile", "alias.wav", false, false},
                                           FolderCase{"ParentAllowed", "../outside/x.wav", true, true},
                                           FolderCase{"LinkAllowed", "link/x.wav", true, true}),
                         [](const ::testing::TestParamInfo<FolderCase> &info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace tamberlyn::testing
