// The tamberlyn executable end to end: render, info, run and demo, and the
// one-line error and exit code of each kind of bad input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/builtins/builtins.h"
#include "host/cli/commands/demo.h"
#include "host/cli/commands/patch_runner.h"
#include "tests/support/cli_process.h"
#include "tests/support/object_harness.h"
#include "tests/support/sound_files.h"

namespace tamberlyn::testing {
namespace {

// Runs the tamberlyn commands in a fresh temporary folder and checks the exit code, the text
// printed and the files left behind. The main render and run tests compute the same signal a
// second time in this process, through an ObjectHarness or a Runtime, and demand identical
// samples. Bad command lines and bad patches come from tables that pair the input with its exit
// code and error text. Tests that need a result object or a captured stream call the cli functions
// directly; where this process creates built-in objects itself, register_builtins() has to come
// first.
std::vector<float> test_signal(std::size_t length, double frequency, int rate) {
    std::vector<float> samples(length);
    // The second partial lies at 7.3 times the first, off its harmonics, and the peaks add up to
    // 0.9 at most, so the input itself stays below full scale.
    for (std::size_t n = 0; n < length; ++n)
        samples[n] = static_cast<float>(0.6 * std::sin(6.283185307179586 * frequency * n / rate) +
                                        0.3 * std::sin(6.283185307179586 * 7.3 * frequency * n / rate));
    return samples;
}

// ---- render ---------------------------------------------------------------

struct RenderCase {
    // Becomes the last part of the test's name, so it must be unique within the suite and made of
    // letters, digits or underscores.
    const char *name;
    // Goes both to --vs and to the direct run. The two must agree, because messages take effect on
    // vector boundaries.
    int vector_size;
    bool cutoff_signal;  // the input has a second channel, a cutoff in Hz, into inlet 1
    bool in_place;
};

// GoogleTest finds this overload by argument type and prints the case name in failures; without it
// the struct would appear as raw bytes.
void PrintTo(const RenderCase &c, std::ostream *out) { *out << c.name; }

class Render : public ::testing::TestWithParam<RenderCase> {};

// Renders a file with the executable, then feeds the same samples, arguments and timed messages to
// the object in this process. Both sides run the same plug-in code, so the samples must match
// exactly and a difference points at the command's reading, routing, scheduling or writing.
TEST_P(Render, MatchesTheSameObjectRunDirectly) {
    const RenderCase &c = GetParam();
    constexpr int rate = 22050;
    // 78 vectors of 64 cover 4992 frames, so the last vector holds 9 real frames and the rest is
    // padding that must not reach the file. With vectors of 2, one frame is left over.
    constexpr std::size_t frames = 5001;  // not a whole number of vectors
    Sound input{rate, {test_signal(frames, 220.0, rate)}};
    if (c.cutoff_signal) {
        std::vector<float> cutoff(frames);
        // Sweeps from 300 Hz to 2800 Hz at frame 5000, so the cutoff differs from sample to sample
        // within a vector.
        for (std::size_t n = 0; n < frames; ++n) cutoff[n] = 300.0f + 0.5f * static_cast<float>(n);
        input.channels.push_back(cutoff);
    }
    TempDir dir;
    write_sound(dir / "in.wav", input);
    // The cutoff channel reaches its control inlet only when routed there.
    std::vector<std::string> arguments = {"render", "nimbrel~",
                                          "1000",   "0.8",
                                          "--in",   c.cutoff_signal ? "in.wav@0" : "in.wav",
                                          "--out",  "out.wav",
                                          "--vs",   std::to_string(c.vector_size),
                                          "--at",   "0.1 2:0.95",
                                          "--at",   "0.15 clear"};
    if (c.in_place) arguments.push_back("--in-place");
    const Outcome outcome = tamberlyn(arguments, dir.path());
    ASSERT_EQ(outcome.exit_code, 0) << outcome.err;
    // The resonant filter goes past full scale here: a warning, not an error.
    EXPECT_EQ(outcome.err.find("error"), std::string::npos) << outcome.err;

    // These options have to mirror the command line above. Inlet 1 is connected just in the cutoff
    // cases; otherwise the filter keeps the cutoff of 1000 from its creation argument.
    ObjectHarness direct("nimbrel~", {1000.0, 0.8},
                         {.sampling_rate = rate,
                          .vector_size = c.vector_size,
                          .in_place = c.in_place,
                          .signal_inlets = c.cutoff_signal ? std::vector<int>{0, 1} : std::vector<int>{0}});
    // The time 0.1 s is frame 2205, inside a vector of 64, so the message waits for the vector at
    // frame 2240; with vectors of 2 it arrives at frame 2206. The command must delay its --at
    // messages in the same way.
    direct.runtime().schedule(0.1, direct.id(), Message::number_float(2, 0.95));
    direct.runtime().schedule(0.15, direct.id(), Message::named("clear"));
    // The division rounds up: (5001 + 63) / 64 = 79 vectors, or 5056 samples, of which the resize
    // below keeps the first 5001.
    std::vector<float> expected =
        direct.run(input.channels, static_cast<long>((frames + c.vector_size - 1) / c.vector_size))[0];
    expected.resize(frames);

    const Sound output = read_sound(dir / "out.wav");
    EXPECT_EQ(output.sampling_rate, rate);
    ASSERT_EQ(output.channels.size(), 1u);
    // Exact equality also requires the default sample format to keep floats unchanged, including
    // the values past full scale.
    EXPECT_EQ(output.channels[0], expected);
    // The exact listing shows that no temporary file stays beside the output.
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"in.wav", "out.wav"}));
}

INSTANTIATE_TEST_SUITE_P(Cases, Render,
                         ::testing::Values(RenderCase{"Mono", 64, false, false},
                                           RenderCase{"CutoffSignal", 64, true, false},
                                           RenderCase{"SmallVectorsInPlace", 2, true, true}),
                         [](const ::testing::TestParamInfo<RenderCase> &info) {
                             return std::string(info.param.name);
                         });

// The input lasts 100 frames at 8000 Hz, or 0.0125 s, while --duration asks for 0.1 s, which is
// 800 frames. The output therefore has 700 frames of silence going into the filter, and its length
// follows the option, not the file.
TEST(RenderLength, DurationOverridesTheInputAndPadsItWithSilence) {
    TempDir dir;
    write_sound(dir / "in.wav", {8000, {std::vector<float>(100, 1.0f)}});
    const Outcome outcome = tamberlyn(
        {"render", "nimbrel~", "--in", "in.wav", "--out", "out.wav", "--duration", "0.1"}, dir.path());
    ASSERT_EQ(outcome.exit_code, 0) << outcome.err;
    const Sound output = read_sound(dir / "out.wav");
    ASSERT_EQ(output.channels[0].size(), 800u);
    EXPECT_GT(output.channels[0][99], 0.5f);              // the filter rises towards 1 under the input
    EXPECT_LT(std::abs(output.channels[0][799]), 0.01f);  // and decays in the silence after it
}

TEST(RenderLength, WithoutInputsTheRateIs44100AndSourcesRender) {
    register_builtins();
    TempDir dir;
    // With no input file there is no rate to take over and no length, so the default rate applies
    // and --duration is required: 0.5 s gives 22050 frames.
    const Outcome outcome = tamberlyn(
        {"render", "sine~", "441", "--out", "out.wav", "--duration", "0.5", "--format", "pcm24"}, dir.path());
    ASSERT_EQ(outcome.exit_code, 0) << outcome.err;
    const Sound output = read_sound(dir / "out.wav");
    EXPECT_EQ(output.sampling_rate, 44100);
    ASSERT_EQ(output.channels[0].size(), 22050u);
    // The tolerance leaves room for the 24-bit samples, whose largest positive value lies just
    // under 1.
    EXPECT_NEAR(output.channels[0][25], 1.0f, 1e-4f);  // a quarter of a 100-sample cycle
}

TEST(RenderLength, MessagesNoVectorStartsAfterAreReportedAndNotSent) {
    register_builtins();
    TempDir dir;
    // 10 frames at 1000 Hz make one vector of 64, starting at 0 s: only the message at 0 arrives.
    const Outcome outcome = tamberlyn({"render", "ramp~", "--sr", "1000", "--duration", "0.01", "--at",
                                       "0 0:1", "--at", "0.004 0:5", "--out", "out.wav"},
                                      dir.path());
    ASSERT_EQ(outcome.exit_code, 0) << outcome.err;
    // The whole error stream is compared, so a second warning or a stray console line would fail
    // the test too. The skipped message is no error: the exit code stays 0.
    EXPECT_EQ(
        outcome.err,
        "tamberlyn: warning: --at '0.004 0:5' comes after the last vector starts (0 s) and is not sent\n");
    // The message at 0 s is delivered before the first vector, so even frame 0 holds 1. A value of
    // 5 anywhere would mean that the late message had been sent after all.
    EXPECT_EQ(read_sound(dir / "out.wav").channels.at(0), std::vector<float>(10, 1.0f));
}

// ---- info -----------------------------------------------------------------

TEST(Info, ListsInletsOutletsAndMessages) {
    TempDir dir;
    const Outcome outcome = tamberlyn({"info", "nimbrel~"}, dir.path());
    ASSERT_EQ(outcome.exit_code, 0) << outcome.err;
    // The lines are looked up one by one, so this fixes their wording and indentation but not
    // their order, and further lines may appear between them.
    for (const char *line :
         {"inlets:\n", "  0  (signal) Input\n", "  1  (signal/float) Cutoff Frequency\n",
          "  2  (signal/float) Resonance Control (0-1)\n", "outlets:\n", "  0  (signal) Output\n",
          "messages:\n", "  clear\n", "creation arguments: [NUMBER] [NUMBER]\n"})
        EXPECT_NE(outcome.out.find(line), std::string::npos) << "missing: " << line << "in:\n" << outcome.out;
}

// The second argument sets the channel count, so info has to create the object with these
// arguments before it can list the inlets. Inlet 1 is labelled channel 2 because inlets count from
// 0 and file channels from 1. The folder holds no x.wav, and info succeeds without it.
TEST(Info, TakesCreationArgumentsThatShapeTheInstance) {
    TempDir dir;
    const Outcome outcome = tamberlyn({"info", "soundout~", "x.wav", "2"}, dir.path());
    ASSERT_EQ(outcome.exit_code, 0) << outcome.err;
    EXPECT_NE(outcome.out.find("  1  (signal) File channel 2\n"), std::string::npos) << outcome.out;
    EXPECT_NE(outcome.out.find("(built in)"), std::string::npos) << outcome.out;
}

// ---- bad input ------------------------------------------------------------

struct BadInput {
    const char *name;
    std::vector<std::string> arguments;  // run in a folder holding in.wav (44100 Hz), in48.wav and text.wav
    // In the table below, 2 goes with a command line, class, message or argument that is refused,
    // and 1 with a file that cannot be read, written or loaded.
    int exit_code;
    const char *error;  // a part of the one error line
};

void PrintTo(const BadInput &c, std::ostream *out) { *out << c.name; }

class BadInputs : public ::testing::TestWithParam<BadInput> {};

// Runs one faulty command in a folder of known files. The exit code, a single host error line and
// an unchanged folder are checked together, so a command that fails after creating its output has
// to remove it again.
TEST_P(BadInputs, GiveOneErrorLineAnExitCodeAndNoOutput) {
    const BadInput &c = GetParam();
    TempDir dir;
    write_sound(dir / "in.wav", {44100, {std::vector<float>(1000, 0.25f), std::vector<float>(1000, 500.0f)}});
    write_sound(dir / "in48.wav", {48000, {std::vector<float>(1000, 0.25f)}});
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // executable starts.
    std::ofstream(dir / "text.wav") << "not a sound file";
    // OutputUnderAFile uses this file as if it were a folder, which makes the output path
    // impossible to create.
    std::ofstream(dir / "plain") << "a file, not a folder";
    const Outcome outcome = tamberlyn(c.arguments, dir.path());
    EXPECT_EQ(outcome.exit_code, c.exit_code) << outcome.err;
    // Object console lines may come first; the host's own error is one line.
    std::vector<std::string> errors;
    std::istringstream lines(outcome.err);
    // rfind with position 0 can match at the start of the line alone, which makes it a prefix
    // test: object console lines and warnings are passed over.
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("tamberlyn: error: ", 0) == 0) errors.push_back(line);
    // This must be an ASSERT: with no error line, errors[0] below would read past the end of an
    // empty vector.
    ASSERT_EQ(errors.size(), 1u) << outcome.err;
    EXPECT_NE(errors[0].find(c.error), std::string::npos) << outcome.err;
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"in.wav", "in48.wav", "plain", "text.wav"}));
}

// Builds a command that lacks just its input or length, so that what a case adds is its sole
// fault. Cases with another class, other creation arguments or another output path spell out the
// full list instead.
std::vector<std::string> render(std::vector<std::string> extra) {
    std::vector<std::string> arguments = {"render", "nimbrel~", "1000", "0.5", "--out", "out.wav"};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    return arguments;
}

// Some values sit just past a limit. nimbrel~ has inlets 0 to 2, so 3 is the first that does not
// exist; 3e9 exceeds the largest 32-bit int, 2147483647, although it is a valid double; 1e400 and
// 1e999 exceed the largest double, about 1.8e308, and must be refused rather than become infinity.
// The two very long class names check that an error stays short: the name is cut with its byte
// count added, and the escape byte is printed as the four characters \x1b so that it cannot act on
// a terminal.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadInputs,
    ::testing::Values(
        BadInput{"UnknownClass",
                 {"render", "nimbral~", "--in", "in.wav", "--out", "out.wav"},
                 2,
                 "class 'nimbral~' not found"},
        BadInput{"BadClassName",
                 {"render", "../plugins/nimbrel~", "--in", "in.wav", "--out", "out.wav"},
                 2,
                 "not a plain class name"},
        BadInput{"UnknownClassInInfo", {"info", "nimbral~"}, 2, "class 'nimbral~' not found"},
        BadInput{"MissingInput", render({"--in", "missing.wav"}), 1,
                 "cannot open input 'missing.wav': No such file or directory"},
        BadInput{"UnreadableInput", render({"--in", "text.wav"}), 1, "cannot open input 'text.wav'"},
        BadInput{"TooManyChannels", render({"--in", "in.wav", "--in", "in.wav"}), 2,
                 "the inputs take 2 signal inlets but nimbrel~ has 1"},
        BadInput{"MissingOutputFolder",
                 {"render", "nimbrel~", "--in", "in.wav", "--out", "no/out.wav"},
                 1,
                 "cannot write output 'no/out.wav': No such file or directory"},
        BadInput{"OutputUnderAFile",
                 {"render", "nimbrel~", "--in", "in.wav", "--out", "plain/out.wav"},
                 1,
                 "cannot write output 'plain/out.wav'"},
        BadInput{"UnknownOption", render({"--in", "in.wav", "--loud"}), 2, "--loud"},
        BadInput{"MissingOut", {"render", "nimbrel~", "--in", "in.wav"}, 2, "--out"},
        BadInput{"OptionValueNotANumber", render({"--in", "in.wav", "--sr", "fast"}), 2, "--sr"},
        BadInput{"VectorSizeNotPowerOfTwo", render({"--in", "in.wav", "--vs", "48"}), 2,
                 "--vs must be a power of two"},
        BadInput{"BadFormat", render({"--in", "in.wav", "--format", "mp3"}), 2,
                 "unknown sample format 'mp3'"},
        BadInput{"NoLength", render({}), 2, "give --duration or an --in file"},
        BadInput{"AtUnboundMessage", render({"--in", "in.wav", "--at", "0.5 bang"}), 2,
                 "bad --at '0.5 bang'"},
        BadInput{"AtMissingInlet", render({"--in", "in.wav", "--at", "0.5 3:500"}), 2,
                 "nimbrel~ has no inlet 3"},
        BadInput{"AtBadInletNumber", render({"--in", "in.wav", "--at", "0.5 x:500"}), 2,
                 "bad --at '0.5 x:500'"},
        BadInput{"AtWithoutTime", render({"--in", "in.wav", "--at", "clear"}), 2, "give a time in seconds"},
        BadInput{"AtNegativeTime", render({"--in", "in.wav", "--at", "-1 clear"}), 2, "0 or more"},
        BadInput{"AtInfiniteTime", render({"--in", "in.wav", "--at", "1e999 clear"}), 2,
                 "'1e999' is too large"},
        BadInput{"AtInfiniteNumber", render({"--in", "in.wav", "--at", "0 1:1e400"}), 2,
                 "'1e400' is too large"},
        BadInput{"InfiniteArgument",
                 {"render", "nimbrel~", "1e999", "--in", "in.wav", "--out", "out.wav"},
                 2,
                 "'1e999' is too large"},
        BadInput{"AtIntOutOfRange",
                 {"render", "adder~", "--path", TAMBERLYN_TEST_PLUGIN_DIR, "--duration", "1", "--out",
                  "out.wav", "--at", "0 0:3e9"},
                 2,
                 "number out of int range"},
        BadInput{"ClassNameEchoedShortAndEscaped",
                 {"render", "\x1b[2J" + std::string(100000, 'x'), "--duration", "1", "--out", "out.wav"},
                 2,
                 "'\\x1b[2Jxxxx"},
        BadInput{"ClassNameEchoedShort",
                 {"render", std::string(100000, 'x'), "--duration", "1", "--out", "out.wav"},
                 2,
                 "xxxx... (100000 bytes)' not found"},
        BadInput{"PluginThatDoesNotLoad",
                 {"render", "broken_no_main~", "--path", TAMBERLYN_TEST_PLUGIN_DIR, "--duration", "1",
                  "--out", "out.wav"},
                 1,
                 "has no entry point 'main'"},

        BadInput{"AtWrongArguments", render({"--in", "in.wav", "--at", "0 clear now"}), 2,
                 "bad --at '0 clear now'"},
        BadInput{"RefusedCreation",
                 {"render", "soundout~", "x.wav", "0", "--duration", "1", "--out", "out.wav"},
                 2,
                 "soundout~: could not create the object"},
        BadInput{"MissingPatch", {"run", "missing.tpatch"}, 1, "cannot read patch 'missing.tpatch'"}),
    [](const ::testing::TestParamInfo<BadInput> &info) { return std::string(info.param.name); });

// ---- run ------------------------------------------------------------------

TEST(Run, PatchMatchesTheSameGraphRunDirectly) {
    // The direct run below creates ramp~ in this process, where it is found as a registered
    // built-in; nimbrel~ comes from the search path.
    register_builtins();
    constexpr int rate = 16000;
    constexpr std::size_t frames = 3000;
    TempDir dir;
    // The sound files live apart from the patch to show that --dir sets the folder for the names
    // inside the patch, while the patch path itself is taken from the working folder.
    std::filesystem::create_directory(dir / "sounds");
    const Sound input{rate, {test_signal(frames, 150.0, rate)}};
    write_sound(dir / "sounds" / "in.wav", input);
    // A port left out means 0, so 'connect in f' feeds inlet 0 and 'sweep f:1' drives the cutoff
    // with a signal. The two inlets of out become the two channels of out.wav.
    std::ofstream(dir / "patch.tpatch") << "# A test patch\n"
                                           "vectorsize 32\n"
                                           "object in soundin~ in.wav\n"
                                           "object sweep ramp~ 400\n"
                                           "object f nimbrel~ 400 0.9\n"
                                           "object out soundout~ out.wav 2\n"
                                           "connect in f\n"
                                           "connect sweep f:1\n"
                                           "connect f out:0\n"
                                           "connect sweep out:1\n"
                                           "at 0 sweep to 2000 100\n"
                                           "at 0.1 f 2:0.5\n";
    const Outcome outcome = tamberlyn({"run", "patch.tpatch", "--dir", "sounds"}, dir.path());
    ASSERT_EQ(outcome.exit_code, 0) << outcome.err;

    // Builds the same graph by hand. The soundin~ and soundout~ objects have no counterpart here:
    // routes from input channel 0 and to output channels 0 and 1 take their place.
    RuntimeOptions options;
    options.sampling_rate = rate;
    options.vector_size = 32;
    Runtime runtime(options);
    const InstanceId sweep = runtime.create("ramp~", std::vector<Value>{400.0});
    const InstanceId filter = runtime.create("nimbrel~", std::vector<Value>{400.0, 0.9});
    runtime.route_input(0, filter, 0);
    runtime.connect(sweep, 0, filter, 1);
    runtime.route_output(filter, 0, 0);
    runtime.route_output(sweep, 0, 1);
    runtime.schedule(0, sweep, Message::named("to", {2000.0, 100.0}));
    // 0.1 s at 16000 Hz is frame 1600, a vector boundary (50 × 32).
    runtime.schedule(0.1, filter, Message::number_float(2, 0.5));
    // The division rounds up: 3031 / 32 gives 94 vectors, or 3008 samples.
    const long vectors = (frames + 31) / 32;
    std::vector<float> in = input.channels[0];
    // process() reads whole vectors, so the input is padded with 8 zeros; without them it would
    // read past the end of the buffer.
    in.resize(vectors * 32);
    std::vector<float> filtered(vectors * 32), ramp(vectors * 32);
    // The pointers are taken after the vectors have their final size, since a resize may move the
    // samples.
    const std::vector<const float *> inputs = {in.data()};
    const std::vector<float *> outputs = {filtered.data(), ramp.data()};
    runtime.process(inputs, outputs, vectors);
    // Drops the 8 samples past the input's end, as the patch takes its length from in.wav.
    filtered.resize(frames);
    ramp.resize(frames);

    const Sound output = read_sound(dir / "sounds" / "out.wav");
    EXPECT_EQ(output.sampling_rate, rate);
    ASSERT_EQ(output.channels.size(), 2u);
    EXPECT_EQ(output.channels[0], filtered);
    EXPECT_EQ(output.channels[1], ramp);
    // The ramp rises by 1600 in 100 ms, which is 1600 frames, so it has been holding its target
    // long before frame 2999. This guards against both sides agreeing on a ramp that never ran.
    EXPECT_EQ(ramp.back(), 2000.0f);
}

// Checks how a finished run divides its sound files into those that show what goes into the
// processing and those that show what comes out. It calls run_patch directly because the two lists
// are part of its result object.
TEST(Run, SortsTheFilesIntoInputsAndOutputs) {
    register_builtins();
    TempDir dir;
    write_sound(dir / "in.wav", {8000, {std::vector<float>(800, 0.25f)}});
    // Both in and tone go into inlet 0 of f and are summed there. mix.wav records that same sum
    // and tap.wav just the tone, while other reaches apart.wav without touching the filter. The
    // writer copy is declared first, and the expected lists follow the order of declaration.
    std::ofstream(dir / "patch.tpatch")
        << "object copy soundout~ copy.wav\n"
           "object in soundin~ in.wav\n"
           "object tone sine~ 300\n"
           "object f nimbrel~\n"
           "object out soundout~ out.wav\n"
           "object tap soundout~ tap.wav\n"
           "object mix soundout~ mix.wav\n"
           "object other sine~ 500\n"
           "object apart soundout~ apart.wav\n"
           "connect in f\nconnect tone f\nconnect f out\nconnect f copy\n"
           "connect tone tap\nconnect tone mix\nconnect in mix\nconnect other apart\n";
    cli::RunRequest request;
    request.patch = dir / "patch.tpatch";
    request.directory = dir.path();
    const cli::RunResult result = cli::run_patch(request, std::make_shared<cli::HostConsole>());
    // tap.wav and mix.wav record what the filter takes in, and out.wav draws
    // on more; copy.wav and out.wav hold the same signal; apart.wav shares
    // nothing with the others.
    EXPECT_EQ(result.inputs,
              (std::vector<std::filesystem::path>{dir / "in.wav", dir / "tap.wav", dir / "mix.wav"}));
    EXPECT_EQ(result.outputs,
              (std::vector<std::filesystem::path>{dir / "copy.wav", dir / "out.wav", dir / "apart.wav"}));
    // Five soundout~ objects write a file each, whichever list it ends up in; in.wav is read and
    // not counted.
    EXPECT_EQ(result.written.size(), 5u);
}

TEST(Run, ExamplePatchFiltersAFile) {
    TempDir dir;
    // The names input.wav and filtered.wav are fixed by the example patch, so renaming them there
    // breaks this test. One second of input must give one second of output.
    write_sound(dir / "input.wav", {44100, {test_signal(44100, 110.0, 44100)}});
    const Outcome outcome = tamberlyn(
        {"run", std::string(TAMBERLYN_SOURCE_DIR) + "/patches/filter-file.tpatch", "--dir", dir.path()},
        dir.path());
    ASSERT_EQ(outcome.exit_code, 0) << outcome.err;
    EXPECT_EQ(read_sound(dir / "filtered.wav").channels.at(0).size(), 44100u);
}

// A complete patch with one fault, and the exact error it has to produce.
struct BadPatch {
    const char *name;
    const char *text;  // run in a folder holding in.wav (44100 Hz) and in48.wav
    int exit_code;
    const char *error;  // after "tamberlyn: error: patch.tpatch:"
};

void PrintTo(const BadPatch &c, std::ostream *out) { *out << c.name; }

class BadPatches : public ::testing::TestWithParam<BadPatch> {};

// Stricter than the command-line cases: the whole error stream must equal the expected line, so
// the wording and line number count and no warning may join it. The patches name out.wav as
// output, and it must not appear in the folder.
TEST_P(BadPatches, NameTheFileAndLineAndWriteNothing) {
    const BadPatch &c = GetParam();
    TempDir dir;
    write_sound(dir / "in.wav", {44100, {std::vector<float>(100, 0.25f)}});
    write_sound(dir / "in48.wav", {48000, {std::vector<float>(100, 0.25f)}});
    std::ofstream(dir / "patch.tpatch") << c.text;
    const Outcome outcome = tamberlyn({"run", "patch.tpatch"}, dir.path());
    EXPECT_EQ(outcome.exit_code, c.exit_code) << outcome.err;
    EXPECT_EQ(outcome.err, std::string("tamberlyn: error: patch.tpatch:") + c.error + "\n");
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"in.wav", "in48.wav", "patch.tpatch"}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadPatches,
    ::testing::Values(
        BadPatch{
            "Syntax", "duration 1\nobject out soundout~ out.wav\nconect a b\n", 2,
            "3: unknown statement 'conect': use object, connect, at, duration, samplerate or vectorsize"},
        BadPatch{"UnknownClass", "duration 1\nobject out soundout~ out.wav\nobject s sinus~\n", 2,
                 "3: class 'sinus~' not found: no sinus~.so in " TAMBERLYN_PLUGIN_DIR},
        BadPatch{"MissingOutlet",
                 "duration 1\nobject s sine~\nobject out soundout~ out.wav\nconnect s:1 out\n", 2,
                 "4: s has 1 outlet, no outlet 1"},
        BadPatch{"MissingInlet",
                 "duration 1\nobject s sine~\nobject out soundout~ out.wav\nconnect s out:2\n", 2,
                 "4: out has 1 inlet, no inlet 2"},
        BadPatch{"UnboundMessage", "duration 1\nobject s sine~\nobject out soundout~ out.wav\nat 0 s bang\n",
                 2, "4: s: no method for 'bang'"},
        BadPatch{"SignalCycle",
                 "duration 1\nobject a soundout~ out.wav\nobject b nimbrel~\nconnect a b\nconnect b a\n", 2,
                 "5: connecting b to a would close a signal cycle"},
        BadPatch{"SelfConnection",
                 "duration 1\nobject a nimbrel~\nobject out soundout~ out.wav\nconnect a a\n", 2,
                 "4: connecting a to a would close a signal cycle"},
        BadPatch{"CycleClosedFarBack",
                 "duration 1\nobject a nimbrel~\nobject b nimbrel~\nobject c nimbrel~\nobject out soundout~ "
                 "out.wav\nconnect b c\nconnect c out\nconnect a b\nconnect c a\n",
                 2, "9: connecting c to a would close a signal cycle"},
        BadPatch{
            "RepeatedConnection",
            "duration 1\nobject a nimbrel~\nobject out soundout~ out.wav\nconnect a out\nconnect a out\n", 2,
            "5: already connected"},
        BadPatch{"MissingSoundFile", "object in soundin~ gone.wav\n", 1,
                 "1: cannot open input 'gone.wav': No such file or directory"},
        BadPatch{"SoundFileWithoutName", "duration 1\nobject in soundin~\n", 2,
                 "2: soundin~ takes one file name: object NAME soundin~ FILE"},
        BadPatch{"WriterWithoutName", "duration 1\nobject out soundout~ 2\n", 2,
                 "2: soundout~ takes a file name and a channel count: object NAME soundout~ FILE [CHANNELS]"},
        BadPatch{"SameFileWrittenTwice",
                 "duration 1\nobject a soundout~ out.wav\nobject b soundout~ ./out.wav\n", 2,
                 "3: './out.wav' is already written by line 2"},
        BadPatch{"NoLength", "object s sine~\nobject out soundout~ out.wav\nconnect s out\n", 2,
                 " nothing sets the length: add 'duration SECONDS' or a soundin~"}),
    [](const ::testing::TestParamInfo<BadPatch> &info) { return std::string(info.param.name); });

// ---- demo -----------------------------------------------------------------

TEST(Demo, WritesTheLowpassSweepAndSaysWhatItWrote) {
    // The output folder is given relative to the working folder, and the printed paths keep that
    // form: 'out/' and the file name.
    TempDir dir;
    const Outcome outcome = tamberlyn({"demo", "out"}, dir.path());
    ASSERT_EQ(outcome.exit_code, 0) << outcome.err;
    for (const char *name : {"01-lowpass-noise.wav", "01-lowpass-sweep.wav"}) {
        EXPECT_NE(outcome.out.find("  wrote out/" + std::string(name) + "\n"), std::string::npos)
            << outcome.out;
        const Sound sound = read_sound(dir / "out" / name);
        EXPECT_EQ(sound.sampling_rate, 44100);
        // Both files must last exactly 8 seconds at this rate.
        EXPECT_EQ(sound.channels.at(0).size(), 8u * 44100u);
    }
}

TEST(Demo, RunsEveryPatchInNameOrderAndGoesOnAfterAFailure) {
    register_builtins();
    TempDir dir;
    std::filesystem::create_directory(dir / "patches");
    // The second patch is written first, so the order expected below has to come from sorting the
    // names and not from the order of creation.
    std::ofstream(dir / "patches" / "02-second.tpatch") << "# Second\nduration 0.01\nobject s sine~ 100\n"
                                                           "object o soundout~ b.wav\nconnect s o\n";
    std::ofstream(dir / "patches" / "01-first.tpatch") << "# First\nduration 0.01\nobject s sine~ 100\n"
                                                          "object o soundout~ a.wav\nconnect s o\n";
    // This name sorts between the other two: '-' comes before '5', so 01-first precedes
    // 015-broken, and '1' comes before '2'. The failure therefore falls in the middle, and the
    // patch after it shows that the demo goes on.
    std::ofstream(dir / "patches" / "015-broken.tpatch") << "# Broken\nobject s nosuch~\n";
    // Has no .tpatch ending, so the demo must pass over it.
    std::ofstream(dir / "patches" / "notes.txt") << "not a patch";
    std::ostringstream out;
    cli::DemoRequest request;
    request.output = dir / "out";
    request.patches = dir / "patches";
    // The folder does not exist, which keeps the playground page out of the file list checked
    // below.
    request.playground = dir / "no-playground";
    const bool all_ran = cli::run_demo(request, std::make_shared<cli::HostConsole>(), out);
    // One failed patch makes the overall result false, although the other two ran.
    EXPECT_FALSE(all_ran);
    const std::string text = out.str();
    // The title printed under the file name is the text of the patch's opening '#' line.
    const auto first = text.find("01-first.tpatch\n  First\n  wrote " + (dir / "out" / "a.wav").string());
    const auto broken = text.find("015-broken.tpatch\n");
    const auto second = text.find("02-second.tpatch\n  Second\n  wrote " + (dir / "out" / "b.wav").string());
    EXPECT_NE(first, std::string::npos) << text;
    EXPECT_NE(second, std::string::npos) << text;
    // A header that is not found gives npos, the largest value, so if the broken patch were not
    // announced, the second comparison would fail.
    EXPECT_LT(first, broken);
    EXPECT_LT(broken, second);
    // The two working patches leave a sound file and a picture each, joined by one index page; the
    // broken one leaves nothing.
    EXPECT_EQ(names_in(dir / "out"),
              (std::vector<std::string>{"a.png", "a.wav", "b.png", "b.wav", "index.html"}));
}

TEST(Demo, CopiesThePlaygroundWhenItIsBuiltAndElseSaysHow) {
    register_builtins();
    TempDir dir;
    std::filesystem::create_directories(dir / "patches");
    std::ofstream(dir / "patches" / "01.tpatch") << "duration 0.01\nobject s sine~ 100\n"
                                                    "object o soundout~ a.wav\nconnect s o\n";
    const std::vector<std::string> page_files = {"play.html", "play.js", "processor.js", "tamberlyn.mjs",
                                                 "tamberlyn.wasm"};
    std::filesystem::create_directories(dir / "web");
    // Each file holds its own name as text, so the comparison after the copy also catches contents
    // that were mixed up.
    for (const auto &file : page_files) std::ofstream(dir / "web" / file) << file;
    cli::DemoRequest request;
    request.patches = dir / "patches";
    request.output = dir / "out";
    request.playground = dir / "web";
    std::ostringstream out;
    ASSERT_TRUE(cli::run_demo(request, std::make_shared<cli::HostConsole>(), out));
    for (const auto &file : page_files) EXPECT_EQ(read_file(dir / "out" / file), file);
    EXPECT_NE(out.str().find("Playground: " + (dir / "out" / "play.html").string()), std::string::npos)
        << out.str();

    // Without the module the demo still runs, copies nothing of the page and says how to build it.
    std::filesystem::remove(dir / "web" / "tamberlyn.wasm");
    // A second folder is needed because the first already holds play.html, which would hide
    // whether this run copied it.
    request.output = dir / "out2";
    std::ostringstream again;
    // The result stays true: a playground that is not built does not count as a failure of the
    // demo.
    ASSERT_TRUE(cli::run_demo(request, std::make_shared<cli::HostConsole>(), again));
    // play.html itself is still present in the source folder, so one absent page file has to stop
    // it from being copied.
    EXPECT_FALSE(std::filesystem::exists(dir / "out2" / "play.html"));
    EXPECT_NE(again.str().find("Playground: not built (scripts/build-web.sh"), std::string::npos)
        << again.str();
}

}  // namespace
}  // namespace tamberlyn::testing
