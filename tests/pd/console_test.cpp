// Bad creation arguments, unknown messages, messages with bad arguments and
// numbers into signal-only inlets give the same console lines in Pd as in our
// runtime, and Pd runs on to the end of the patch.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/pd/scene.h"
#include "tests/support/sound_files.h"

namespace tamberlyn::testing {
namespace {

struct Case {
    const char *name;
    Scene::Node node;
    std::vector<Message> messages;  // all sent at the start
    bool refused;                   // the creation is refused
};

void PrintTo(const Case &c, std::ostream *out) { *out << c.name; }

Message number(int inlet, double value) { return Message::number_float(inlet, value); }
Message named(std::string selector, std::vector<Value> arguments = {}) {
    return Message::named(std::move(selector), std::move(arguments));
}

const Case cases[] = {
    {"NimbrelSymbolArgument", {"nimbrel~", {std::string("foo")}}, {}, true},
    {"NimbrelTooManyArguments", {"nimbrel~", {1.0, 2.0, 3.0}}, {}, true},
    {"TrembalkFactorsNotPowersOfTwo", {"trembalk~", {3.0, 5.0}}, {}, false},
    {"QuellorySymbolArgument", {"quellory~", {std::string("foo"), 0.0, 8000.0, 3.0}}, {}, false},
    {"NimbrelUnknownAndBadMessages",
     {"nimbrel~", {1000.0}},
     {named("foo", {1.0}), named("clear", {2.0}), Message::bang(), named("assist")},
     false},
    {"QuelloryBadArguments",
     {"quellory~", {}},
     {named("foo"), named("mute", {std::string("bar")}), named("abs_thresh"), named("abs_thresh", {-1.0}),
      named("high_freq", {30000.0}), named("winfac", {0.0})},
     false},
    {"TrembalkBadMessages",
     {"trembalk~", {}},
     {named("foo"), named("overlap", {7.0}), named("winfac", {std::string("x")}), named("fftinfo", {1.0})},
     false},
    {"NumbersIntoSignalOnlyInlets",
     {"trembalk~", {}},
     {number(0, 1.0), number(1, 0.5), named("fftinfo")},
     false},
    {"NumberIntoNimbrelInput", {"nimbrel~", {}}, {number(0, 3.0)}, false},
    {"NumberIntoQuelloryInput", {"quellory~", {}}, {number(0, 3.0), named("fftinfo")}, false},
};

class ConsoleLines : public ::testing::TestWithParam<Case> {};

TEST_P(ConsoleLines, PdPrintsWhatOurHostPrints) {
    const Case &c = GetParam();
    Scene scene;
    scene.frames = 64 * 8;
    scene.inputs = {std::vector<float>(static_cast<std::size_t>(scene.frames), 0.25f)};
    scene.nodes = {c.node};
    scene.wires = {{0, 0, 0}};
    scene.taps = {{0, 0}};
    for (const Message &message : c.messages) scene.messages.push_back({64, 0, message});
    TempDir folder;
    const Rendering ours = render_with_runtime(scene);
    Rendering pd = render_with_pd(scene, folder.path());
    ASSERT_TRUE(pd.finished) << ::testing::PrintToString(pd.log);
    // Pd adds its own lines about a refused creation: the object's text, then this.
    const auto refusal = std::find(pd.console.begin(), pd.console.end(), "verbose(1): ... couldn't create");
    EXPECT_EQ(refusal != pd.console.end(), c.refused) << ::testing::PrintToString(pd.log);
    std::erase_if(pd.console, [](const std::string &line) { return line.starts_with("verbose("); });
    // Our host refuses a message that binds to nothing when it is scheduled,
    // before any audio; Pd prints that line when the message arrives. The
    // lines are the same, their order may differ.
    std::sort(pd.console.begin(), pd.console.end());
    std::vector<std::string> our_lines = ours.console;
    std::sort(our_lines.begin(), our_lines.end());
    EXPECT_EQ(pd.console, our_lines);
}

INSTANTIATE_TEST_SUITE_P(Pd, ConsoleLines, ::testing::ValuesIn(cases),
                         [](const auto &info) { return std::string(info.param.name); });

// Pd has no instance names: a line an object writes, from any of its
// routines, starts with its class name (Pd's window shows errors without the
// "error: " that its standard error puts before them).
TEST(PdConsole, AnObjectsOwnLinesStartWithItsClassName) {
    struct Expected {
        Scene::Node node;
        std::vector<Message> messages;
        std::string line;
    };
    const Expected cases[] = {
        {{"trembalk~", {3.0, 5.0}}, {}, "error: trembalk~: 3.000000 is not a power of two"},
        {{"quellory~", {}}, {named("low_freq", {-5.0})}, "error: quellory~: illegal value for low freq"},
        // Posted from the perform routine, when the recording ends.
        {{"quellory~", {10.0}},
         {named("verbose", {1.0}), Message::bang()},
         "quellory~: quellory: data acquisition completed"},
    };
    for (const Expected &c : cases) {
        SCOPED_TRACE(c.line);
        Scene scene;
        scene.frames = 64 * 64;
        scene.inputs = {std::vector<float>(static_cast<std::size_t>(scene.frames), 0.25f)};
        scene.nodes = {c.node};
        scene.wires = {{0, 0, 0}};
        scene.taps = {{0, 0}};
        for (const Message &message : c.messages) scene.messages.push_back({64, 0, message});
        TempDir folder;
        const Rendering pd = render_with_pd(scene, folder.path());
        ASSERT_TRUE(pd.finished) << ::testing::PrintToString(pd.log);
        EXPECT_NE(std::find(pd.console.begin(), pd.console.end(), c.line), pd.console.end())
            << ::testing::PrintToString(pd.console);
    }
}

}  // namespace
}  // namespace tamberlyn::testing
