// The bundle in LV2's own tools, headless: lv2_validate finds no error, and
// lv2apply (one frame per run) and lv2file give our runtime's samples at
// vector size 64, every one, after the latency the plug-ins report (lv2file
// with the rebuilding settings at their defaults: it sets its controls only
// after activation).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/lv2/programs.h"
#include "tests/lv2/reference.h"
#include "tests/support/object_harness.h"
#include "tests/support/signals.h"
#include "tests/support/sound_files.h"

namespace tamberlyn::testing {
namespace {

// One less than the vector size of 64. With one frame per run, the frame at index 63 completes the
// first vector, so that vector's first output sample can leave in the same run.
constexpr long latency = 63;
const std::string bundle = std::string(TAMBERLYN_LV2_DIR) + "/tamberlyn.lv2";

TEST(Lv2Tools, ValidateFindsNoError) {
    std::vector<std::string> arguments = {"lv2_validate"};
    for (const auto &name : names_in(bundle))
        if (name.ends_with(".ttl")) arguments.push_back(bundle + "/" + name);
    // Checked before the tool runs, because a description left out of the bundle would otherwise
    // just go unvalidated.
    ASSERT_EQ(arguments.size(), 5u);  // the manifest and three descriptions
    const ProgramOutcome outcome = run_program(arguments);
    EXPECT_EQ(outcome.exit_code, 0) << outcome.output;
    EXPECT_NE(outcome.output.find("Found 0 errors"), std::string::npos) << outcome.output;
}

// `cmake --install --component lv2` puts the whole bundle where lilv finds it.
TEST(Lv2Tools, InstallPutsTheBundleWhereHostsFindIt) {
    const TempDir root;
    // DESTDIR makes CMake put the absolute install path under the temporary root, so the machine's
    // own folders stay untouched. The log is kept to explain a failed install.
    const std::string install = std::string("DESTDIR=") + root.path().string() + " " + TAMBERLYN_CMAKE +
                                " --install " + TAMBERLYN_BUILD_DIR + " --component lv2 > " +
                                (root / "install.log").string() + " 2>&1";
    ASSERT_EQ(std::system(install.c_str()), 0) << read_file(root / "install.log");
    // Joined as strings, since the install folder is absolute and the path operator `/` would drop
    // the root in front of it.
    const std::filesystem::path folder = root.path().string() + TAMBERLYN_LV2_INSTALL_DIR;
    // Compares the whole list in order, so an extra file fails as well as a missing one.
    EXPECT_EQ(names_in(folder / "tamberlyn.lv2"),
              (std::vector<std::string>{"manifest.ttl", "nimbrel.so", "nimbrel.ttl", "quellory.so",
                                        "quellory.ttl", "trembalk.so", "trembalk.ttl"}));
    // LV2_PATH holds the staged folder alone. Bundles installed on the machine would otherwise
    // join the list and break the exact comparison below.
    const std::string list = "LV2_PATH=" + folder.string() + " lv2ls > " + (root / "list").string() + " 2>&1";
    ASSERT_EQ(std::system(list.c_str()), 0);
    EXPECT_EQ(read_file(root / "list"),
              "urn:tamberlyn:lv2:nimbrel\nurn:tamberlyn:lv2:quellory\nurn:tamberlyn:lv2:trembalk\n");
}

// One plug-in and the sound object it must match: the tools load `uri`, our runtime creates
// `class_name`, and both get `values`, keyed by control symbol.
struct Case {
    const char *name;
    const char *uri;
    const char *class_name;
    std::vector<int> signal_inlets;       // fed by the input file's channels, in order
    std::map<std::string, float> values;  // the controls set; the others keep their defaults
};

// GoogleTest finds this by argument type and prints the name in place of the struct's raw bytes.
void PrintTo(const Case &c, std::ostream *out) { *out << c.name; }

const Case cases[] = {
    {"nimbrel", "urn:tamberlyn:lv2:nimbrel", "nimbrel~", {0}, {{"cutoff", 700.0f}, {"resonance", 0.75f}}},
    {"trembalk",
     "urn:tamberlyn:lv2:trembalk",
     "trembalk~",
     {0, 1},
     {{"threshold", 0.01f}, {"autonorm", 1.0f}, {"overlap", 8.0f}}},
    // Records 150 ms, then plays them at half speed, a fifth up.
    {"quellory",
     "urn:tamberlyn:lv2:quellory",
     "quellory~",
     {0},
     {{"increment", 0.5f}, {"transpose", 1.5f}, {"size", 150.0f}, {"record", 1.0f}}},
};

// Each test writes the input to a file, renders it with one tool and hands the result to
// expect_ours, which renders the same input in our runtime and compares the two sample by sample.
class Lv2Render : public ::testing::TestWithParam<Case> {
protected:
    // Our runtime's outlets at vector size 64, the settings sent before the first vector.
    static std::vector<std::vector<float>> ours(const Case &c, const Sound &input, long vectors) {
        HarnessOptions options;
        options.sampling_rate = static_cast<float>(input.sampling_rate);
        options.signal_inlets = c.signal_inlets;
        ObjectHarness harness(c.class_name, {}, options);
        const ObjectDescription &description = *harness.runtime().class_of(harness.id()).description;
        // Controls missing from `values` are sent too, at their defaults, and the rebuilding
        // settings go first. A refused message fails the test but does not stop the render.
        for (const Message &message : activation_messages(description, c.values))
            EXPECT_TRUE(harness.send(message));
        return harness.run(input.channels, vectors);
    }

    // Every sample of the tool's output from the latency on equals ours.
    static void expect_ours(const Case &c, const Sound &input, const Sound &output) {
        expect_ours(c, c.values, input, output);
    }
    // Takes the values separately from the case because a tool may not have applied all the case
    // asks for.
    static void expect_ours(const Case &c, const std::map<std::string, float> &values, const Sound &input,
                            const Sound &output) {
        const long frames = static_cast<long>(input.channels[0].size());
        Case applied = c;
        applied.values = values;
        // Whole vectors only: 25600 frames give 400. A length that is no multiple of 64 would
        // leave its last frames uncompared.
        const auto expected = ours(applied, input, frames / 64);
        ASSERT_EQ(output.channels.size(), expected.size());
        for (std::size_t channel = 0; channel < expected.size(); ++channel) {
            const auto &got = output.channels[channel];
            ASSERT_EQ(static_cast<long>(got.size()), frames);
            long differing = 0;
            // Our sample t is compared with the tool's sample t + 63. For 25600 frames t stops at
            // 25536, so our last 63 samples have no counterpart, and the tool's first 63 are not
            // checked.
            for (long t = 0; t + latency < frames && t < static_cast<long>(expected[channel].size()); ++t)
                if (got[static_cast<std::size_t>(t + latency)] !=
                    expected[channel][static_cast<std::size_t>(t)])
                    ++differing;
            EXPECT_EQ(differing, 0) << "outlet " << channel;
            // Two silent renders would agree perfectly, so equality alone proves nothing.
            EXPECT_GT(rms(expected[channel]), 0.0) << "outlet " << channel << " is silent";
        }
    }

    static Sound input_for(const Case &c, std::size_t frames = 64 * 400) {
        Sound input;
        input.sampling_rate = 44100;
        input.channels.push_back(sine(frames, 220.0, 0.4, input.sampling_rate));
        const auto hiss = noise(frames, 3, 1.0f);
        for (std::size_t i = 0; i < frames; ++i) input.channels[0][i] += 0.2f * hiss[i];
        // A second channel is added only when there is a second signal inlet to feed.
        if (c.signal_inlets.size() > 1) input.channels.push_back(noise(frames, 7, 0.5f));
        return input;
    }
};

TEST_P(Lv2Render, Lv2applyGivesOurSamplesAfterTheLatency) {
    const Case &c = GetParam();
    const TempDir dir;
    const Sound input = input_for(c);
    // The tool reads this file while our runtime takes the samples from memory, so exact equality
    // needs the file to keep every float unchanged.
    write_sound(dir / "in.wav", input);
    std::vector<std::string> arguments = {"lv2apply", "-i", (dir / "in.wav").string(), "-o",
                                          (dir / "out.wav").string()};
    // to_string writes six decimals, enough for the values in `cases`: 0.01f becomes "0.010000",
    // which reads back as the same float. A finer value could reach the tool rounded.
    for (const auto &[symbol, value] : c.values)
        arguments.insert(arguments.end(), {"-c", symbol, std::to_string(value)});
    arguments.push_back(c.uri);
    const ProgramOutcome outcome = run_program(arguments);
    ASSERT_EQ(outcome.exit_code, 0) << outcome.output;
    expect_ours(c, input, read_sound(dir / "out.wav"));
}

TEST_P(Lv2Render, Lv2fileGivesOurSamplesAfterTheLatency) {
    const Case &c = GetParam();
    const TempDir dir;
    const Sound input = input_for(c, 64 * 1200);  // long enough to fill quellory~'s default store
    write_sound(dir / "in.wav", input);
    // Blocks of 100 frames do not line up with vectors of 64: the first block ends inside the
    // second vector. The latency must hold all the same.
    std::vector<std::string> arguments = {
        "lv2file", "--ignore-clipping",       "-b", "100",
        "-i",      (dir / "in.wav").string(), "-o", (dir / "out.wav").string()};
    for (const auto &[symbol, value] : c.values)
        arguments.insert(arguments.end(), {"-p", symbol + ":" + std::to_string(value)});
    arguments.push_back(c.uri);
    const ProgramOutcome outcome = run_program(arguments);
    ASSERT_EQ(outcome.exit_code, 0) << outcome.output;
    // lv2file connects the controls after activation and offers no worker:
    // the rebuilding ones keep their defaults, and the plug-in says so.
    ObjectHarness harness(c.class_name);
    // This harness renders nothing; it only gives access to the control table.
    const ObjectDescription &description = *harness.runtime().class_of(harness.id()).description;
    std::map<std::string, float> applied;
    for (const auto &[symbol, value] : c.values) {
        // A rebuilding setting counts only if its value differs from the default, since only then
        // do the tool's result and the requested value part.
        bool rebuilds = false;
        for (int i = 0; i < description.control_count; ++i)
            if (symbol == description.controls[i].symbol)
                rebuilds = rebuilds_buffers(&description, description.controls[i].message) &&
                           value != description.controls[i].default_value;
        if (!rebuilds) {
            applied[symbol] = value;
            continue;
        }
        // The control is left out of `applied`, so activation_messages falls back to its default,
        // and the plug-in must have named it in the output.
        EXPECT_NE(outcome.output.find(
                      symbol + ": the host offers no worker; the change applies at the next activation"),
                  std::string::npos)
            << outcome.output;
    }
    expect_ours(c, applied, input, read_sound(dir / "out.wav"));
}

// GoogleTest allows only letters, digits and underscores in these names, so they come from `name`
// and not from `class_name`, which ends in "~".
INSTANTIATE_TEST_SUITE_P(EachPlugin, Lv2Render, ::testing::ValuesIn(cases),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tamberlyn::testing
