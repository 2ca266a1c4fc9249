// Each help patch, as the build writes it from its examples and the object's
// tables, carries the object's own argument, inlet, outlet and message texts,
// is laid out without overlaps or crossing cords and opens in Pd with every
// object created.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "host/pd/box_lines.h"
#include "host/runtime/runtime.h"
#include "tests/pd/scene.h"
#include "tests/support/sound_files.h"

namespace tamberlyn::testing {
namespace {

const std::filesystem::path help_folder = TAMBERLYN_PD_DIR;

// One box of a Pd file as Pd 0.53 draws it at font size 12: a character is
// 7 px wide, a line 16 px high.
struct Box {
    std::string kind;  // "obj", "msg", "floatatom", "text", ...
    int canvas;        // which canvas of the file holds it, from 0
    int x, y, width, height;
    std::string text;                 // as drawn: escapes undone, the width mark taken off
    bool width_mark_as_text = false;  // an escaped ", f N" that Pd draws as text
};

constexpr int char_width = 7;
constexpr int line_height = 16;

// The records of a Pd file: each a list of words up to an unescaped
// semicolon; an escaped comma or semicolon is a word of its own ("\,").
std::vector<std::vector<std::string>> records_of(const std::string &all) {
    std::vector<std::vector<std::string>> records(1);
    std::string word;
    const auto end_word = [&] {
        if (!word.empty()) records.back().push_back(word);
        word.clear();
    };
    for (std::size_t i = 0; i < all.size(); ++i) {
        const char c = all[i];
        if (c == '\\' && i + 1 < all.size()) {
            if (all[i + 1] == ',' || all[i + 1] == ';') {
                end_word();
                records.back().push_back(std::string("\\") + all[++i]);
            } else {
                word += all[++i];
            }
        } else if (c == ';') {
            end_word();
            records.emplace_back();
        } else if (c == ',') {
            end_word();
            records.back().push_back(",");
        } else if (c == ' ' || c == '\n' || c == '\t') {
            end_word();
        } else {
            word += c;
        }
    }
    end_word();
    if (records.back().empty()) records.pop_back();
    return records;
}

// The text as Pd draws it: "a \, b" as "a, b", a semicolon ending its line.
std::string drawn_text(const std::vector<std::string> &words, std::size_t from, std::size_t to) {
    std::string text;
    for (std::size_t i = from; i < to; ++i) {
        const std::string &word = words[i];
        if (word == "\\,") {
            text += ",";
        } else if (word == "\\;") {
            text += ";\n";
        } else {
            if (!text.empty() && text.back() != '\n') text += ' ';
            text += word;
        }
    }
    return text;
}

// A connection between two boxes of one canvas.
struct Cord {
    std::size_t from, to;  // indices in PdFile::boxes
    int outlet, inlet;
};

struct PdFile {
    std::vector<Box> boxes;
    std::vector<Cord> cords;
};

PdFile read_pd_file(const std::filesystem::path &patch) {
    std::ifstream in(patch);
    const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    PdFile file;
    std::vector<Box> &boxes = file.boxes;
    std::vector<int> open_canvases;
    std::vector<std::vector<std::size_t>> members;  // per canvas: its boxes in Pd's numbering
    for (const auto &words : records_of(all)) {
        if (words.size() >= 2 && words[0] == "#N" && words[1] == "canvas") {
            open_canvases.push_back(static_cast<int>(members.size()));
            members.emplace_back();
            continue;
        }
        if (words.size() == 6 && words[0] == "#X" && words[1] == "connect" && !open_canvases.empty()) {
            const auto &canvas = members[static_cast<std::size_t>(open_canvases.back())];
            const auto from = static_cast<std::size_t>(std::stoi(words[2]));
            const auto to = static_cast<std::size_t>(std::stoi(words[4]));
            if (from < canvas.size() && to < canvas.size())
                file.cords.push_back({canvas[from], canvas[to], std::stoi(words[3]), std::stoi(words[5])});
            continue;
        }
        if (words.size() < 4 || words[0] != "#X") continue;
        Box box{words[1],
                open_canvases.empty() ? 0 : open_canvases.back(),
                std::stoi(words[2]),
                std::stoi(words[3]),
                0,
                0,
                {}};
        if (box.kind == "restore") {
            if (!open_canvases.empty()) open_canvases.pop_back();
            box.kind = "obj";
            box.canvas = open_canvases.empty() ? 0 : open_canvases.back();
        }
        if (box.kind != "obj" && box.kind != "msg" && box.kind != "text" && box.kind != "floatatom") continue;
        // A width mark ", f N" closes the record; escaped, it is text.
        std::size_t end = words.size();
        std::optional<int> columns;
        if (end >= 7 && words[end - 2] == "f" && (words[end - 3] == "," || words[end - 3] == "\\,")) {
            if (words[end - 3] == ",") {
                columns = std::stoi(words[end - 1]);
                end -= 3;
            } else {
                box.width_mark_as_text = true;
            }
        }
        if (box.kind == "floatatom") {
            const int digits = std::stoi(words[4]);
            box.width = (digits > 0 ? digits : 5) * char_width + 3;
            box.height = line_height + 4;
        } else {
            box.text = drawn_text(words, 4, end);
            const int wrap = columns.value_or(60);
            int longest = 0;
            std::istringstream lines(box.text);
            for (std::string line; std::getline(lines, line, '\n');)
                longest = std::max(longest, static_cast<int>(line.size()));
            const int drawn_columns = columns ? *columns : std::min(longest, wrap);
            const int rows = pd::lines_of(box.text, wrap);
            if (box.kind == "text") {
                box.width = drawn_columns * char_width;
                box.height = rows * line_height;
            } else {
                box.width = std::max(drawn_columns, 3) * char_width + (box.kind == "msg" ? 10 : 5);
                box.height = rows * line_height + 4;
            }
        }
        if (static_cast<std::size_t>(box.canvas) < members.size())
            members[static_cast<std::size_t>(box.canvas)].push_back(boxes.size());
        boxes.push_back(box);
    }
    return file;
}

std::vector<Box> boxes_of(const std::filesystem::path &patch) { return read_pd_file(patch).boxes; }

// Inlets and outlets of the classes the help patches use, where cords end.
std::pair<int, int> ports_of(const Box &box) {
    if (box.kind != "obj") return {1, 1};
    static const std::map<std::string, std::pair<int, int>> classes = {
        {"nimbrel~", {3, 1}}, {"quellory~", {4, 2}}, {"trembalk~", {3, 1}}, {"osc~", {2, 1}},
        {"phasor~", {2, 1}},  {"noise~", {1, 1}},    {"*~", {2, 1}},        {"+~", {2, 1}},
        {"-~", {2, 1}},       {"vcf~", {3, 2}},      {"dac~", {2, 0}},      {"snapshot~", {1, 1}},
        {"metro", {2, 1}},    {"loadbang", {1, 1}},
    };
    const auto found = classes.find(box.text.substr(0, box.text.find(' ')));
    return found != classes.end() ? found->second : std::pair<int, int>{1, 1};
}

// Where port `index` of `count` sits on a box: spread over its width, as Pd draws them.
double port_x(const Box &box, int index, int count) {
    constexpr int port_width = 7;
    const double spread = count > 1 ? static_cast<double>(box.width - port_width) * index / (count - 1) : 0.0;
    return box.x + spread + port_width / 2.0;
}

// Whether the straight cord from `from`'s outlet to `to`'s inlet passes
// through the inside of `box`.
bool crosses(const Box &from, int outlet, const Box &to, int inlet, const Box &box) {
    const double x0 = port_x(from, outlet, ports_of(from).second);
    const double y0 = from.y + from.height;
    const double x1 = port_x(to, inlet, ports_of(to).first);
    const double y1 = to.y;
    constexpr int steps = 256;
    for (int i = 1; i < steps; ++i) {
        const double x = x0 + (x1 - x0) * i / steps;
        const double y = y0 + (y1 - y0) * i / steps;
        if (x > box.x && x < box.x + box.width && y > box.y && y < box.y + box.height) return true;
    }
    return false;
}

// The comments of a Pd file as Pd draws them.
std::vector<std::string> comments_of(const std::filesystem::path &patch) {
    std::vector<std::string> comments;
    for (const Box &box : boxes_of(patch))
        if (box.kind == "text") comments.push_back(box.text);
    return comments;
}

// Looks for a substring, so a comment in the patch may hold more words around the expected text.
bool has_comment_containing(const std::vector<std::string> &comments, const std::string &text) {
    for (const std::string &comment : comments)
        if (comment.find(text) != std::string::npos) return true;
    return false;
}

bool has_comment_starting(const std::vector<std::string> &comments, const std::string &text) {
    for (const std::string &comment : comments)
        if (comment.starts_with(text)) return true;
    return false;
}

std::string where(const Box &box) {
    return box.kind + " at " + std::to_string(box.x) + " " + std::to_string(box.y) + " '" + box.text + "'";
}

// Each help patch, with a runtime that loads the built plug-ins.
class HelpPatch : public ::testing::TestWithParam<std::string> {
protected:
    static RuntimeOptions plugin_options() {
        RuntimeOptions options;
        options.search_path = {TAMBERLYN_PLUGIN_DIR};
        options.console = std::make_shared<CapturedConsole>();
        return options;
    }
    Runtime runtime{plugin_options()};
};

TEST_P(HelpPatch, CarriesTheObjectsInletAndOutletTexts) {
    const std::string class_name = GetParam();
    const InstanceId id = runtime.create(class_name);
    const auto comments = comments_of(help_folder / (class_name + "-help.pd"));
    ASSERT_FALSE(comments.empty());
    for (int inlet = 0; inlet < runtime.inlet_count(id); ++inlet) {
        const std::string text = runtime.assist(id, ASSIST_INLET, inlet);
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

TEST_P(HelpPatch, DescribesEveryMessageAndNamesTheVersion) {
    const std::string class_name = GetParam();
    const ClassInfo &info = runtime.load_class(class_name);
    const auto comments = comments_of(help_folder / (class_name + "-help.pd"));
    for (const Binding &binding : info.bindings) {
        if (binding.name == "dsp" || binding.name == "assist") continue;
        // "float, int - ..." describes both number selectors in one entry.
        const bool described = has_comment_starting(comments, binding.name + " ") ||
                               has_comment_starting(comments, binding.name + ",") ||
                               has_comment_containing(comments, ", " + binding.name + " - ") ||
                               has_comment_containing(comments, ". " + binding.name + " does the same");
        EXPECT_TRUE(described) << "no entry for the message " << binding.name;
    }
    EXPECT_TRUE(has_comment_containing(comments, std::string("Tamberlyn ") + TAMBERLYN_VERSION));
}

// What a comment says with its line breaks taken out.
std::vector<std::string> flat_comments_of(const std::filesystem::path &patch) {
    std::vector<std::string> comments = comments_of(patch);
    for (std::string &comment : comments) std::replace(comment.begin(), comment.end(), '\n', ' ');
    return comments;
}

// Every argument text of the description, creation arguments numbered, and
// each message's under its selector.
TEST_P(HelpPatch, CarriesEveryArgumentsText) {
    const std::string class_name = GetParam();
    const ClassInfo &info = runtime.load_class(class_name);
    ASSERT_NE(info.description, nullptr);
    const auto comments = flat_comments_of(help_folder / (class_name + "-help.pd"));
    int creation = 0;
    for (int32_t i = 0; i < info.description->argument_count; ++i) {
        const ArgumentDescription &argument = info.description->arguments[i];
        const std::string message = argument.message;
        const std::string name = argument.name;
        std::string head = message + " ";  // a message's usage follows its selector
        if (message.empty())
            head = std::to_string(++creation) + ") " + name + " - ";
        else if (message == "float" || message == "int" || message == "bang")
            head = message + (name.empty() ? "" : " " + name) + " - ";
        const auto entry = std::find_if(comments.begin(), comments.end(), [&](const std::string &comment) {
            const std::size_t dash = comment.find(" - ");
            return comment.starts_with(head) && dash != std::string::npos &&
                   comment.find(argument.text, dash) != std::string::npos;
        });
        EXPECT_NE(entry, comments.end())
            << "no entry '" << head << "...' with the text '" << argument.text << "'";
        if (entry != comments.end() && *argument.default_value) {
            EXPECT_NE(entry->find(std::string("default ") + argument.default_value), std::string::npos)
                << *entry;
        }
    }
}

// The generator refuses examples without the footer the reference goes above.
TEST(HelpGenerator, RefusesExamplesWithoutASeeAlsoComment) {
    TempDir folder;
    const auto source = folder / "examples.pd";
    const auto output = folder / "help.pd";
    const auto error = folder / "error.txt";
    {
        std::ofstream out(source);
        out << "#N canvas 60 40 760 400 12;\n#X obj 20 16 nimbrel~;\n";
    }
    const std::string command = std::string(TAMBERLYN_PD_HELP_GENERATOR) + " '" + source.string() + "' '" +
                                output.string() + "' nimbrel~ 2>'" + error.string() + "'";
    const int status = std::system(command.c_str());
    EXPECT_NE(status, 0);
    std::ifstream in(error);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "tamberlyn_pd_help: nimbrel~: the examples end in no \"See also:\" comment, where the "
                    "reference goes\n");
    EXPECT_FALSE(std::filesystem::exists(output));
}

// Pd draws an escaped width mark as the text ", f 87"; boxes drawn over each
// other cannot be read or clicked.
TEST_P(HelpPatch, DrawsNoWidthMarkAsTextAndNoBoxOverAnother) {
    const std::vector<Box> boxes = boxes_of(help_folder / (GetParam() + "-help.pd"));
    ASSERT_FALSE(boxes.empty());
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        const Box &a = boxes[i];
        EXPECT_FALSE(a.width_mark_as_text) << where(a);
        for (std::size_t j = i + 1; j < boxes.size(); ++j) {
            const Box &b = boxes[j];
            const bool overlap = a.canvas == b.canvas && a.x < b.x + b.width && b.x < a.x + a.width &&
                                 a.y < b.y + b.height && b.y < a.y + a.height;
            EXPECT_FALSE(overlap) << where(a) << " and " << where(b);
        }
    }
}

// A cord drawn across another box hides it and reads as connected to it.
TEST_P(HelpPatch, RunsNoCordAcrossABox) {
    const PdFile file = read_pd_file(help_folder / (GetParam() + "-help.pd"));
    ASSERT_FALSE(file.cords.empty());
    for (const Cord &cord : file.cords) {
        const Box &from = file.boxes[cord.from];
        const Box &to = file.boxes[cord.to];
        for (std::size_t i = 0; i < file.boxes.size(); ++i) {
            const Box &box = file.boxes[i];
            if (i == cord.from || i == cord.to || box.canvas != from.canvas) continue;
            EXPECT_FALSE(crosses(from, cord.outlet, to, cord.inlet, box))
                << "the cord from " << where(from) << " to " << where(to) << " crosses " << where(box);
        }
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
