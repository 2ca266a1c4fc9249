// Each help patch carries the object's own inlet and outlet texts and opens
// in Pd with every object created.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "host/runtime/runtime.h"
#include "tests/pd/scene.h"
#include "tests/support/sound_files.h"

namespace tamberlyn::testing {
namespace {

const std::filesystem::path help_folder = TAMBERLYN_PD_HELP_SOURCE_DIR;

// The comments of a Pd file, with Pd's escapes undone.
std::vector<std::string> comments_of(const std::filesystem::path &patch) {
    // A file that cannot be opened reads as empty, so the result is an empty list, which the
    // calling test rejects with its ASSERT_FALSE.
    std::ifstream in(patch);
    std::vector<std::string> comments;
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (std::size_t at = all.find("#X text "); at != std::string::npos; at = all.find("#X text ", at + 1)) {
        // "#X text X Y WORDS;": WORDS end at the first unescaped semicolon.
        std::size_t start = at + 8;
        // Each pass moves past one coordinate. In "#X text 10 20 inlet 0: x;" start goes from 8,
        // at "10", to 11, at "20", and then to 14, at "inlet".
        for (int field = 0; field < 2; ++field) start = all.find(' ', start) + 1;
        std::string text;
        for (std::size_t i = start; i < all.size() && all[i] != ';'; ++i) {
            // Taking the escaped character here keeps an escaped semicolon from ending the loop.
            // The space before an escape is dropped because the file sets an escaped comma apart
            // from its word: "gain \, in dB" becomes "gain, in dB".
            if (all[i] == '\\' && i + 1 < all.size()) {
                if (!text.empty() && text.back() == ' ') text.pop_back();
                text += all[++i];
            } else {
                // A line break inside a comment is only wrapping, so it becomes a space and the
                // words can match a text held on one line.
                text += all[i] == '\n' ? ' ' : all[i];
            }
        }
        comments.push_back(text);
    }
    return comments;
}

// Looks for a substring, so a comment in the patch may hold more words around the expected text.
bool has_comment_containing(const std::vector<std::string> &comments, const std::string &text) {
    for (const std::string &comment : comments)
        if (comment.find(text) != std::string::npos) return true;
    return false;
}

class HelpPatch : public ::testing::TestWithParam<std::string> {};

TEST_P(HelpPatch, CarriesTheObjectsInletAndOutletTexts) {
    const std::string class_name = GetParam();
    RuntimeOptions options;
    options.search_path = {TAMBERLYN_PLUGIN_DIR};
    options.console = std::make_shared<CapturedConsole>();
    Runtime runtime(options);
    const InstanceId id = runtime.create(class_name);
    const auto comments = comments_of(help_folder / (class_name + "-help.pd"));
    ASSERT_FALSE(comments.empty());
    for (int inlet = 0; inlet < runtime.inlet_count(id); ++inlet) {
        const std::string text = runtime.assist(id, ASSIST_INLET, inlet);
        // Must come before the search: with an empty text only "inlet 0: " would be looked for,
        // and a label with nothing behind it in the object would pass.
        ASSERT_FALSE(text.empty()) << "inlet " << inlet;
        EXPECT_TRUE(has_comment_containing(comments, "inlet " + std::to_string(inlet) + ": " + text)) << text;
    }
    for (int outlet = 0; outlet < runtime.outlet_count(id); ++outlet) {
        const std::string text = runtime.assist(id, ASSIST_OUTLET, outlet);
        ASSERT_FALSE(text.empty()) << "outlet " << outlet;
        EXPECT_TRUE(has_comment_containing(comments, "outlet " + std::to_string(outlet) + ": " + text))
            << text;
    }
}

TEST_P(HelpPatch, OpensInPdWithEveryObjectCreated) {
    TempDir folder;
    const auto patch = folder / (GetParam() + "-help.pd");
    // run_pd writes its log next to the patch, so a copy in the temporary folder keeps the source
    // folder unchanged.
    std::filesystem::copy_file(help_folder / patch.filename(), patch);
    // A help patch does not end Pd by itself, so the quit is sent from the command line once it
    // has loaded.
    const auto lines = run_pd(patch, 44100.0f, true);
    for (const std::string &line : lines) {
        EXPECT_EQ(line.find("couldn't create"), std::string::npos) << line;
        EXPECT_FALSE(line.starts_with("error:")) << line;
    }
}

INSTANTIATE_TEST_SUITE_P(Pd, HelpPatch, ::testing::Values("nimbrel~", "quellory~", "trembalk~"),
                         [](const auto &info) {
                             std::string name = info.param;
                             // Test names may not contain a tilde, so the last character is cut:
                             // "nimbrel~" runs as "nimbrel".
                             return name.substr(0, name.size() - 1);
                         });

}  // namespace
}  // namespace tamberlyn::testing
