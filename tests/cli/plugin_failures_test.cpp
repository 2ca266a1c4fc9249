// Plug-ins that end the process, hang or run out of memory: the command line
// reports them as failures, never as success.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/cli_process.h"
#include "tests/support/sound_files.h"

namespace tamberlyn::testing {
namespace {

// The sanitizer build's allocator refuses a huge allocation by returning
// null, as the system's does, instead of stopping the process.
void let_allocations_fail() {
    // Options already set by the caller are kept and the new one is appended after a colon; if the
    // option is there already, its value is left alone.
    std::string options = std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "";
    if (options.find("allocator_may_return_null") == std::string::npos)
        setenv("ASAN_OPTIONS",
               (options + (options.empty() ? "" : ":") + "allocator_may_return_null=1").c_str(), 1);
}

struct ExitCase {
    const char *name;
    std::vector<std::string> arguments;
    // Compared as part of the full standard error, so a second line of output fails the test.
    const char *line;  // the one error line, after "error: "
};

void PrintTo(const ExitCase &c, std::ostream *out) { *out << c.name; }

class PluginExit : public ::testing::TestWithParam<ExitCase> {};

TEST_P(PluginExit, IsAFailureNamingThePlugin) {
    const TempDir dir;
    // A copy, since the row itself is const and shared options are appended to it.
    std::vector<std::string> arguments = GetParam().arguments;
    for (const std::string extra :
         {"--duration", "1", "--out", "out.wav", "--path", TAMBERLYN_TEST_PLUGIN_DIR})
        arguments.push_back(extra);
    const Outcome outcome = tamberlyn(arguments, dir.path());
    EXPECT_EQ(outcome.exit_code, 1) << outcome.err;
    // The second argument names the object, and its plug-in is the file of that name in the test
    // folder, with .so added.
    const std::string plugin = std::string(TAMBERLYN_TEST_PLUGIN_DIR) + "/" + arguments[1] + ".so";
    // The plug-in asks for exit code 0. Passed on unchanged, it would look like a finished render,
    // so the host has to turn it into a failure and say where it came from.
    EXPECT_EQ(outcome.err, "error: " + arguments[1] + " (" + plugin + "): " + GetParam().line + "\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "out.wav"));
}

// The bang comes at 0.5 s of a 1 s render, so the second row ends the process with the output half
// made, while the first does so as the plug-in is loaded.
INSTANTIATE_TEST_SUITE_P(
    Cases, PluginExit,
    ::testing::Values(ExitCase{"InItsMain",
                               {"render", "exit_in_main~"},
                               "the plug-in called exit(0) in its main; the host stops"},
                      ExitCase{"InAMessageHandler",
                               {"render", "exit_on_bang~", "--at", "0.5 bang"},
                               "the plug-in called exit(0) in a message handler; the host stops"}),
    [](const ::testing::TestParamInfo<ExitCase> &info) { return std::string(info.param.name); });

// Waits up to `limit` for the child to end; its wait status, or -1.
int wait_for(pid_t child, std::chrono::milliseconds limit) {
    // The steady clock keeps the limit right even if the system time is changed meanwhile.
    const auto until = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (std::chrono::steady_clock::now() < until) {
        // With WNOHANG, waitpid returns 0 at once while the child still runs. A match also reaps
        // the child, so it must not be waited for again.
        if (waitpid(child, &status, WNOHANG) == child) return status;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The child is still running and not reaped; ending it is left to the caller.
    return -1;
}

// The user-mode CPU time the process has used, in clock ticks (field 14 of
// its /proc stat line, after the parenthesised command name); -1 if unknown.
long user_ticks(pid_t process) {
    std::ifstream in("/proc/" + std::to_string(process) + "/stat");
    std::string line;
    std::getline(in, line);
    const auto after_name = line.rfind(')');
    if (after_name == std::string::npos) return -1;
    std::istringstream fields(line.substr(after_name + 2));
    std::string field;
    for (int i = 3; i <= 14 && fields >> field; ++i)
        if (i == 14) return std::strtol(field.c_str(), nullptr, 10);
    return -1;
}

TEST(Interrupt, ASecondOneEndsAHostStuckInAPlugin) {
    const TempDir dir;
    const auto err_path = dir / "stderr";
    const pid_t child = fork();
    if (child == 0) {
        if (chdir(dir.path().c_str()) != 0) _exit(127);
        const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(err, STDERR_FILENO);
        execl(TAMBERLYN_CLI, TAMBERLYN_CLI, "render", "stuck~", "--duration", "1", "--out", "out.wav",
              "--path", TAMBERLYN_TEST_PLUGIN_DIR, static_cast<char *>(nullptr));
        _exit(127);
    }
    ASSERT_GT(child, 0);
    // The chain is built ("stuck" posted) just before the perform routine spins.
    // A loaded machine may take seconds to get there (the sanitizer build above all).
    for (int i = 0; i < 6000 && read_file(err_path).find("stuck") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (read_file(err_path).find("stuck") == std::string::npos) {
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        FAIL() << "the plug-in's perform routine was never reached: " << read_file(err_path);
    }
    // "stuck" comes just before the first block: an interrupt before that block
    // ends the run as it should. Wait until the spin has used 0.2 s of CPU.
    const long spin_ticks = sysconf(_SC_CLK_TCK) / 5;
    const long ticks_at_dsp = user_ticks(child);
    for (int i = 0; i < 6000 && user_ticks(child) < ticks_at_dsp + spin_ticks; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    kill(child, SIGINT);
    const int after_first = wait_for(child, std::chrono::milliseconds(300));
    kill(child, SIGINT);
    int status = after_first != -1 ? after_first : wait_for(child, std::chrono::seconds(10));
    if (status == -1) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        FAIL() << "the second interrupt did not end the host";
    }
    EXPECT_EQ(after_first, -1) << "the first interrupt waits for the plug-in to return";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT);
    EXPECT_NE(read_file(err_path).find("tamberlyn: stopped at once by a second interrupt\n"),
              std::string::npos);
}

// Whether the process has a handler for `signal_number` (SigCgt in its status).
bool catches(pid_t process, int signal_number) {
    const std::string status = read_file("/proc/" + std::to_string(process) + "/status");
    const auto at = status.find("SigCgt:");
    if (at == std::string::npos) return false;
    const unsigned long long mask = std::stoull(status.substr(at + 7), nullptr, 16);
    return (mask >> (signal_number - 1)) & 1;
}

TEST(Interrupt, TheFirstOneEndsAPatchBeingBuilt) {
    // A large fan-in takes a second or so to build; its last line is refused
    // only once the build is done, so a build that ran on says so.
    const TempDir dir;
    {
        std::ofstream patch(dir / "large.tpatch");
        constexpr int sources = 300000;
        patch << "duration 1\nobject out soundout~ out.wav\n";
        for (int i = 0; i < sources; ++i) patch << "object s" << i << " constant~ 0\n";
        for (int i = 0; i < sources; ++i) patch << "connect s" << i << " out\n";
        patch << "at 0 out bang\n";
    }
    for (const int signal_number : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(strsignal(signal_number));
        const auto err_path = dir / "stderr";
        const pid_t child = fork();
        if (child == 0) {
            if (chdir(dir.path().c_str()) != 0) _exit(127);
            exec_tamberlyn({"run", "large.tpatch"}, dir / "stdout", err_path);
        }
        ASSERT_GT(child, 0);
        for (int i = 0; i < 6000 && !catches(child, signal_number); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        kill(child, signal_number);
        int status = wait_for(child, std::chrono::seconds(60));
        if (status == -1) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            FAIL() << "the interrupt did not end the build";
        }
        ASSERT_TRUE(WIFEXITED(status)) << read_file(err_path);
        EXPECT_EQ(WEXITSTATUS(status), 1);
        EXPECT_EQ(read_file(err_path), "tamberlyn: error: interrupted; nothing was written\n");
        EXPECT_FALSE(std::filesystem::exists(dir / "out.wav"));
    }
}

TEST(Memory, APatchLargerThanTheMemoryGivenSaysSo) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer reserves more address space than the limit allows";
#else
    // A million timed messages need about 300 MB; the process may map 200 MB.
    const TempDir dir;
    {
        std::ofstream patch(dir / "many.tpatch");
        patch << "duration 1\nobject s sine~ 440\nobject out soundout~ out.wav\nconnect s out\n";
        for (int i = 0; i < 1000000; ++i) patch << "at " << i * 1e-6 << " s " << 440 + i % 100 << "\n";
    }
    const pid_t child = fork();
    if (child == 0) {
        if (chdir(dir.path().c_str()) != 0) _exit(127);
        const rlimit limit{200u << 20, 200u << 20};
        if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(127);
        exec_tamberlyn({"run", "many.tpatch"}, dir / "stdout", dir / "stderr");
    }
    ASSERT_GT(child, 0);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << read_file(dir / "stderr");
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(read_file(dir / "stderr"),
              "tamberlyn: error: out of memory: the command needed more than the system would give\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "out.wav"));
#endif
}

TEST(SamplerStore, ThatCannotGrowLaterLeavesTheObjectSilentAndTheRunSaysSo) {
    // Has to come before the command is started, because the child takes its environment from this
    // process.
    let_allocations_fail();
    const TempDir dir;
    const Outcome outcome = tamberlyn(
        {"render", "quellory~", "--duration", "0.1", "--out", "out.wav", "--at", "0 size 2147483648"},
        dir.path());
    // A failed resize during the run is not fatal: the render finishes with 0, and the warning
    // checked below is what tells the user.
    EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
    EXPECT_NE(outcome.err.find("error: memory error\n"), std::string::npos) << outcome.err;
    EXPECT_NE(outcome.err.find("tamberlyn: warning: 1 error line above: an object reported errors"),
              std::string::npos)
        << outcome.err;
    const auto written = read_sound(dir / "out.wav");
    // The expected silence takes its length from the file itself, so this checks the sample values
    // and not the duration.
    EXPECT_EQ(written.channels.at(0), std::vector<float>(written.channels.at(0).size(), 0.0f));
}

TEST(SamplerStore, ThatCannotBeHadAtCreationRefusesTheObject) {
    let_allocations_fail();
    const TempDir dir;
    const Outcome outcome =
        tamberlyn({"render", "quellory~", "1e8", "--duration", "0.1", "--out", "out.wav"}, dir.path());
    // Here the memory is missing when the object is made, so there is nothing to render: the
    // command fails with 2 and writes no file, unlike the later resize above.
    EXPECT_EQ(outcome.exit_code, 2) << outcome.err;
    EXPECT_NE(outcome.err.find("error: memory error\n"), std::string::npos) << outcome.err;
    EXPECT_NE(outcome.err.find("tamberlyn: error: quellory~: could not create the object\n"),
              std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(dir / "out.wav"));
}

}  // namespace
}  // namespace tamberlyn::testing
