// Writes a help patch from its hand-kept examples and the object's own tables:
//   tamberlyn_pd_help SOURCE OUTPUT CLASS
// SOURCE is a Pd patch of examples ending in a "See also:" comment with the
// boxes beside and below it (the footer). OUTPUT is SOURCE with the reference
// put where the footer was (every creation argument, inlet, outlet and
// message with its text, read through our runtime from the description, the
// bindings and the "assist" texts, as `info` shows them), the footer moved
// below it and the version line last. Exits 1 with a line on standard error
// when the class cannot be loaded, SOURCE has no footer or a text cannot be
// shown in a Pd comment.
#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "host/pd/box_lines.h"
#include "host/runtime/runtime.h"

namespace {

using namespace tamberlyn;

// Pd 0.53 at font size 12, as the help patches are laid out: a line of a
// comment 16 px high, reference comments 93 characters wide at x 40.
constexpr int line_height = 16;
constexpr int text_columns = 93;
constexpr int item_gap = 6;          // between two entries of a section
constexpr int section_gap = 16;      // after a section's last entry
constexpr int heading_to_item = 20;  // from a section's heading to its first entry
constexpr int footer_gap = 22;       // from the last entry to the footer
constexpr int version_below_footer = 48;
constexpr int footer_reach = 8;  // boxes this far above the "See also:" comment belong to the footer

const char divider[] = "---------------------------------- reference ----------------------------------";

// The records of a Pd file as written, each up to and including its closing
// semicolon and the line break after it.
std::vector<std::string> records_of(const std::string &all) {
    std::vector<std::string> records;
    std::string current;
    for (std::size_t i = 0; i < all.size(); ++i) {
        current += all[i];
        if (all[i] == '\\' && i + 1 < all.size()) {
            current += all[++i];
        } else if (all[i] == ';') {
            while (i + 1 < all.size() && (all[i + 1] == '\n' || all[i + 1] == '\r')) current += all[++i];
            records.push_back(current);
            current.clear();
        }
    }
    if (current.find_first_not_of(" \t\r\n") != std::string::npos)
        throw std::runtime_error("the patch ends inside a record: " + current);
    return records;
}

std::vector<std::string> words_of(const std::string &record) {
    std::istringstream in(record);
    std::vector<std::string> words;
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

// A box of the top canvas: its record's index and its y, and whether it is
// the "See also:" comment.
struct Box {
    std::size_t record;
    int y;
    bool see_also;
};

std::vector<Box> top_boxes(const std::vector<std::string> &records) {
    std::vector<Box> boxes;
    int depth = 0;
    for (std::size_t i = 0; i < records.size(); ++i) {
        const auto words = words_of(records[i]);
        if (words.size() >= 2 && words[0] == "#N" && words[1] == "canvas") ++depth;
        if (words.size() >= 2 && words[0] == "#X" && words[1] == "restore") --depth;
        if (depth != 1 || words.size() < 4 || words[0] != "#X" || words[1] == "connect") continue;
        if (words[1] == "coords") continue;
        const bool see_also =
            words[1] == "text" && words.size() >= 6 && words[4] == "See" && words[5].starts_with("also:");
        boxes.push_back({i, std::stoi(words[3]), see_also});
    }
    return boxes;
}

// The record with its y replaced.
std::string moved(const std::string &record, int y) {
    std::size_t at = 0;
    for (int word = 0; word < 3; ++word) at = record.find(' ', at) + 1;  // "#X", the kind, x
    const std::size_t end = record.find_first_of(" ;", at);
    return record.substr(0, at) + std::to_string(y) + record.substr(end);
}

// The canvas header "#N canvas X Y WIDTH HEIGHT FONT;" with its window at
// least `height` high, so that it opens on the whole patch where the screen allows.
std::string window_to(const std::string &header, int height) {
    auto words = words_of(header.substr(0, header.find(';')));
    if (words.size() != 7 || words[0] != "#N" || words[1] != "canvas")
        throw std::runtime_error("the patch does not start with its canvas: " + header);
    words[5] = std::to_string(std::max(std::stoi(words[5]), height));
    std::string result;
    for (const std::string &word : words) result += (result.empty() ? "" : " ") + word;
    return result + header.substr(header.find(';'));
}

// A text as a Pd comment stores it (a comma or semicolon a word of its own,
// escaped) and as Pd draws it (a comma after its word, a line break after a
// semicolon).
struct PdText {
    std::string stored;
    std::string drawn;
};

PdText pd_text(const std::string &text) {
    PdText result;
    std::string word;
    const auto end_word = [&] {
        if (word.empty()) return;
        result.stored += (result.stored.empty() ? "" : " ") + word;
        if (!result.drawn.empty() && result.drawn.back() != '\n') result.drawn += ' ';
        result.drawn += word;
        word.clear();
    };
    for (const char c : text) {
        if (c == '{' || c == '}' || c == '\\' || c == '$')
            throw std::runtime_error(std::string("a Pd comment cannot show '") + c + "': " + text);
        if (c == ',' || c == ';') {
            end_word();
            result.stored += std::string(" \\") + c;
            result.drawn += c == ',' ? "," : ";\n";
        } else if (c == ' ' || c == '\t' || c == '\n') {
            end_word();
        } else {
            word += c;
        }
    }
    end_word();
    return result;
}

bool filled(const char *text) { return text != nullptr && *text != '\0'; }

// "unit, range, default D: text", the parts that are given, as `info` shows them.
std::string details_of(const ArgumentDescription &argument) {
    std::string details;
    const auto add = [&](const std::string &part) { details += (details.empty() ? "" : ", ") + part; };
    if (filled(argument.unit)) add(argument.unit);
    if (filled(argument.range)) add(argument.range);
    if (filled(argument.default_value)) add(std::string("default ") + argument.default_value);
    if (!filled(argument.text)) return details;
    return details.empty() ? argument.text : details + ": " + argument.text;
}

std::vector<const ArgumentDescription *> arguments_of(const ObjectDescription *description,
                                                      std::string_view message) {
    std::vector<const ArgumentDescription *> found;
    if (!description) return found;
    for (int32_t i = 0; i < description->argument_count; ++i) {
        const ArgumentDescription &argument = description->arguments[i];
        if ((filled(argument.message) ? std::string_view(argument.message) : std::string_view()) == message)
            found.push_back(&argument);
    }
    return found;
}

// The usage of a message with argument codes: "mute ON", "size [MS]".
std::string usage(const Binding &binding, const std::vector<const ArgumentDescription *> &texts) {
    std::string line = binding.name;
    for (std::size_t i = 0; i < binding.codes.size(); ++i) {
        const int code = binding.codes[i];
        std::string name = code == ARG_LIST ? "ARG..." : "NUMBER";
        if (i < texts.size() && filled(texts[i]->name)) name = texts[i]->name;
        line += " " + (code == ARG_NUMBER ? name : "[" + name + "]");
    }
    return line;
}

// The reference's entries for one message, each a comment of its own.
std::vector<std::string> message_entries(const Binding &binding, const ObjectDescription *description) {
    const auto texts = arguments_of(description, binding.name);
    const bool number_or_bang = binding.name == "float" || binding.name == "int" || binding.name == "bang";
    if (!number_or_bang) {
        std::string entry = usage(binding, texts);
        for (std::size_t i = 0; i < texts.size(); ++i) {
            const std::string name =
                texts.size() > 1 && filled(texts[i]->name) ? texts[i]->name + std::string(" ") : "";
            entry += (i == 0 ? " - " : ". ") + name + details_of(*texts[i]);
        }
        return {entry};
    }
    // The numbers and bang: one entry per described inlet.
    std::vector<std::string> entries;
    for (const ArgumentDescription *text : texts)
        entries.push_back(binding.name + (filled(text->name) ? std::string(" ") + text->name : "") + " - " +
                          details_of(*text));
    if (entries.empty()) {
        if (binding.name == "float") return {"float - a number into any inlet"};
        if (binding.name == "int") return {"int - a whole number into any inlet"};
        return {binding.name};
    }
    return entries;
}

bool sent_by_host(const Binding &binding) {
    return std::find(binding.codes.begin(), binding.codes.end(), ARG_HOST) != binding.codes.end();
}

struct Section {
    std::string heading;
    std::vector<std::string> entries;
};

std::vector<Section> reference_of(const std::string &class_name) {
    RuntimeOptions options;
    options.console = std::make_shared<CapturedConsole>();  // the class's banner is not for the build log
    Runtime runtime(options);
    const ClassInfo &info = runtime.load_class(class_name);
    const InstanceId id = runtime.create(class_name);
    std::vector<Section> sections;

    Section arguments{"Arguments:", {}};
    int number = 0;
    for (const ArgumentDescription *argument : arguments_of(info.description, ""))
        arguments.entries.push_back(std::to_string(++number) + ") " +
                                    (filled(argument->name) ? argument->name + std::string(" - ") : "") +
                                    details_of(*argument));
    if (!arguments.entries.empty()) sections.push_back(arguments);

    for (const int kind : {ASSIST_INLET, ASSIST_OUTLET}) {
        const bool inlet = kind == ASSIST_INLET;
        Section ports{inlet ? "Inlets:" : "Outlets:", {}};
        const int count = inlet ? runtime.inlet_count(id) : runtime.outlet_count(id);
        for (int index = 0; index < count; ++index) {
            const std::string text = runtime.assist(id, kind, index);
            ports.entries.push_back((inlet ? "inlet " : "outlet ") + std::to_string(index) + ": " +
                                    (text.empty() ? "(no description)" : text));
        }
        if (!ports.entries.empty()) sections.push_back(ports);
    }

    Section messages{"Messages:", {}};
    for (const Binding &binding : info.bindings)
        if (!sent_by_host(binding))
            for (std::string &entry : message_entries(binding, info.description))
                messages.entries.push_back(std::move(entry));
    if (!messages.entries.empty()) sections.push_back(messages);
    return sections;
}

std::string comment(int x, int y, const std::string &stored, int columns) {
    return "#X text " + std::to_string(x) + " " + std::to_string(y) + " " + stored + ", f " +
           std::to_string(columns) + ";\n";
}

std::string help_patch(const std::string &source, const std::string &class_name) {
    std::vector<std::string> records = records_of(source);
    if (records.empty()) throw std::runtime_error("the examples are empty");
    const std::vector<Box> boxes = top_boxes(records);
    const auto see_also =
        std::find_if(boxes.begin(), boxes.end(), [](const Box &box) { return box.see_also; });
    if (see_also == boxes.end())
        throw std::runtime_error("the examples end in no \"See also:\" comment, where the reference goes");
    const int top = see_also->y;

    std::string reference = comment(20, top, divider, 96);
    int y = top + 30;
    for (const Section &section : reference_of(class_name)) {
        reference += comment(20, y, section.heading, 14);
        y += heading_to_item;
        for (std::size_t i = 0; i < section.entries.size(); ++i) {
            const PdText text = pd_text(section.entries[i]);
            reference += comment(40, y, text.stored, text_columns);
            y += pd::lines_of(text.drawn, text_columns) * line_height;
            y += i + 1 < section.entries.size() ? item_gap : section_gap;
        }
    }
    y += footer_gap - section_gap;

    const int shift = y - top;
    for (const Box &box : boxes)
        if (box.y >= top - footer_reach) records[box.record] = moved(records[box.record], box.y + shift);
    const int version = top + shift + version_below_footer;
    reference += comment(
        20, version, std::string("Tamberlyn ") + TAMBERLYN_VERSION + " - by the Tamberlyn developers", 60);
    records.front() = window_to(records.front(), version + 50);

    std::string patch;
    for (const std::string &record : records) patch += record;
    if (!patch.empty() && patch.back() != '\n') patch += '\n';
    return patch + reference;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 4) {
        std::cerr << "usage: tamberlyn_pd_help SOURCE OUTPUT CLASS\n";
        return 1;
    }
    try {
        std::ifstream in(argv[1], std::ios::binary);
        if (!in) throw std::runtime_error(std::string("cannot read ") + argv[1]);
        const std::string source((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::string patch = help_patch(source, argv[3]);
        std::ofstream out(argv[2], std::ios::binary);
        out << patch;
        if (!out.flush()) throw std::runtime_error(std::string("cannot write ") + argv[2]);
    } catch (const std::exception &failure) {
        std::cerr << "tamberlyn_pd_help: " << argv[3] << ": " << failure.what() << "\n";
        return 1;
    }
    return 0;
}
