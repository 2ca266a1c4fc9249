// Finding, loading and registering classes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "host/runtime/runtime.h"

namespace tamberlyn {
namespace {

using ::testing::HasSubstr;

// Loads plugin classes by name and checks what comes back: a ClassInfo with its bindings, or a
// RuntimeError with a kind and a readable reason. Each test builds its own Runtime over the test
// plugin folder, but a loaded class belongs to the whole process and is shared between runtimes.
// The directory list itself is tested apart, through default_search_path().
std::shared_ptr<CapturedConsole> captured() { return std::make_shared<CapturedConsole>(); }

RuntimeOptions test_options(std::shared_ptr<CapturedConsole> console) {
    RuntimeOptions options;
    options.search_path = {TAMBERLYN_TEST_PLUGIN_DIR};
    options.console = std::move(console);
    return options;
}

// The expected line on the first console needs probe~ not to have been loaded earlier in this
// process, since main posts it only when it runs.
TEST(Loading, ClassTakesFileNameAndMainRunsOncePerProcess) {
    auto first_console = captured();
    auto second_console = captured();
    Runtime first(test_options(first_console));
    Runtime second(test_options(second_console));
    const ClassInfo &info = first.load_class("probe~");
    EXPECT_EQ(info.name, "probe~");
    EXPECT_EQ(info.file.filename(), "probe~.so");
    EXPECT_TRUE(info.takes_signals);
    // Compares addresses, not contents: the second runtime must get the very same ClassInfo, which
    // is why its console stays empty.
    EXPECT_EQ(&second.load_class("probe~"), &info);
    EXPECT_EQ(first_console->texts(), std::vector<std::string>{"probe~ loaded"});
    EXPECT_TRUE(second_console->lines().empty());
}

TEST(Loading, BindingsKeepTheirOrderAndCodes) {
    Runtime runtime(test_options(captured()));
    const ClassInfo &info = runtime.load_class("probe~");
    std::vector<std::string> names;
    for (const auto &binding : info.bindings) names.push_back(binding.name);
    EXPECT_THAT(names, ::testing::ElementsAre("dsp", "assist", "float", "bang", "set", "pair", "list", "say",
                                              "complain", "misbehave"));
    // The stored lists hold the argument codes alone, without the ARG_END that closes them in a
    // registration call.
    EXPECT_EQ(info.find("pair")->codes, (std::vector<int>{ARG_NUMBER_OR_ZERO, ARG_NUMBER_OR_ZERO}));
    EXPECT_EQ(info.creation_codes, std::vector<int>{ARG_LIST});
}

struct LoadFailure {
    const char *name;
    const char *reason;
    RuntimeErrorKind kind;
};

void PrintTo(const LoadFailure &c, std::ostream *out) { *out << c.name; }

class LoadFailures : public ::testing::TestWithParam<LoadFailure> {};

TEST_P(LoadFailures, GiveAClearError) {
    Runtime runtime(test_options(captured()));
    try {
        runtime.load_class(GetParam().name);
        // Reached only if loading succeeds. FAIL() records the failure and returns, so the handler
        // below does not see it; an exception of another type passes the handler and fails the
        // test as well.
        FAIL() << "loaded " << GetParam().name;
    } catch (const RuntimeError &error) {
        EXPECT_THAT(error.what(), HasSubstr(GetParam().reason));
        EXPECT_EQ(error.kind(), GetParam().kind);
    }
}

// Two dots are refused even inside a name without a slash, as in "a..b". The not_found reason also
// names the folder searched, joined in from the macro at compile time.
INSTANTIATE_TEST_SUITE_P(
    Names, LoadFailures,
    ::testing::Values(LoadFailure{"", "empty class name", RuntimeErrorKind::bad_name},
                      LoadFailure{"../probe~", "is not a plain class name", RuntimeErrorKind::bad_name},
                      LoadFailure{"sub/probe~", "is not a plain class name", RuntimeErrorKind::bad_name},
                      LoadFailure{"..", "is not a plain class name", RuntimeErrorKind::bad_name},
                      LoadFailure{"a..b", "is not a plain class name", RuntimeErrorKind::bad_name},
                      LoadFailure{"nothere~", "no nothere~.so in " TAMBERLYN_TEST_PLUGIN_DIR,
                                  RuntimeErrorKind::not_found},
                      LoadFailure{"broken_no_main~", "broken_no_main~.so has no entry point 'main'",
                                  RuntimeErrorKind::failed_to_load},
                      LoadFailure{"broken_no_class~", "broken_no_class~.so: main registered no class",
                                  RuntimeErrorKind::failed_to_load}));

TEST(Loading, SearchPathIsBuildFolderThenEnvironment) {
    ::setenv("TAMBERLYN_PATH", "/first::/second", 1);
    // The empty entry between the two colons is dropped: "/first::/second" adds two directories to
    // the build folder, giving 3 entries and not 4.
    auto path = default_search_path();
    ::unsetenv("TAMBERLYN_PATH");
    // The variable is already unset here, so an early return from this ASSERT cannot leave it
    // behind for later tests.
    ASSERT_EQ(path.size(), 3u);
    EXPECT_EQ(path[0].filename(), "plugins");
    EXPECT_EQ(path[1], "/first");
    EXPECT_EQ(path[2], "/second");
}

TEST(Loading, LaterDirectoriesAreSearchedWhenEarlierOnesLackTheFile) {
    RuntimeOptions options = test_options(captured());
    // A directory that does not exist is passed over, not treated as an error.
    options.search_path = {"/nonexistent-dir", TAMBERLYN_TEST_PLUGIN_DIR};
    Runtime runtime(options);
    EXPECT_EQ(runtime.load_class("adder~").name, "adder~");
}

}  // namespace
}  // namespace tamberlyn
