/*
 * Turns patch text into a Patch, one statement per line, and reports bad input as a PatchError
 * that carries a line number. Parser cuts the text into lines, split_line breaks each into words
 * and an optional comment, and parse_line picks a handler by the first word. Handlers append to
 * one Patch and record the lines on which names and settings appeared. Object names in connections
 * and messages are looked up only after the last line, so a statement may refer to an object
 * defined further down. parse_message_line reuses the same splitting and message code for a single
 * line against a finished Patch.
 */
#include "host/cli/patch/patch_parser.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <map>
#include <span>
#include <stdexcept>

#include "host/cli/errors.h"
#include "host/runtime/console.h"
#include "host/runtime/runtime.h"

namespace tamberlyn::cli {

namespace {

// The cast matters because std::isspace is undefined for negative values other than EOF, which a
// plain char can hold for non-ASCII bytes.
bool is_blank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

std::string_view trim(std::string_view text) {
    while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
    return text;
}

// The words of a line up to a comment, and the comment's text if there is one.
struct Line {
    // The words and the comment are views into the text given to split_line, so that text must
    // outlive the Line. What goes into a Patch is copied into strings first.
    std::vector<std::string_view> words;
    std::optional<std::string_view> comment;
};

Line split_line(std::string_view text) {
    Line line;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && is_blank(text[i])) ++i;
        if (i == text.size()) break;
        // A '#' starts a comment only where a word would begin. "at 0 osc 5 # soft" gives four
        // words and the comment "soft", while "a#b" stays one word.
        if (text[i] == '#') {
            line.comment = trim(text.substr(i + 1));
            break;
        }
        const std::size_t start = i;
        while (i < text.size() && !is_blank(text[i])) ++i;
        line.words.push_back(text.substr(start, i - start));
    }
    return line;
}

// Accepts whole and fractional numbers alike, widening an integer to double. Any other kind of
// value gives nullopt, and the caller words the error.
std::optional<double> number_of(std::string_view word) {
    const Value value = parse_value(word);
    if (const auto *i = std::get_if<std::int32_t>(&value)) return *i;
    if (const auto *d = std::get_if<double>(&value)) return *d;
    return std::nullopt;
}

// Stricter than number_of: a word that parse_value reads as a double is refused, not rounded.
std::optional<int> whole_number_of(std::string_view word) {
    const Value value = parse_value(word);
    if (const auto *i = std::get_if<std::int32_t>(&value)) return *i;
    return std::nullopt;
}

// words[0] names the object, the rest is the message.
AddressedMessage addressed_message(int number, std::span<const std::string_view> words) {
    // Words are joined with single spaces, so runs of blanks in the input collapse: "osc  set   5"
    // addresses osc with the text "set 5". The caller must pass at least one word, since words[0]
    // is read unconditionally.
    std::string text;
    for (std::size_t i = 1; i < words.size(); ++i) {
        if (i > 1) text += ' ';
        text += words[i];
    }
    try {
        return {std::string(words[0]), parse_message(text)};
    } catch (const std::invalid_argument &bad) {
        throw PatchError(number, "bad message " + quoted_input(text) + ": " + bad.what());
    }
}

class Parser {
public:
    // Good for one call per Parser, because the result is moved out of patch_ and the recorded
    // names and settings are not reset.
    Patch parse(std::string_view text) {
        int number = 0;
        // The test is <= so that the text after the last newline is also visited. "a\n" gives the
        // line "a" and then an empty one, which parse_line ignores; empty text gives one empty
        // line.
        for (std::size_t start = 0; start <= text.size();) {
            std::size_t end = text.find('\n', start);
            if (end == std::string_view::npos) end = text.size();
            std::string_view line = text.substr(start, end - start);
            // Drops the carriage return of a CRLF line ending.
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            ++number;
            try {
                parse_line(number, split_line(line));
            } catch (const std::invalid_argument &bad) {
                throw PatchError(number, bad.what());
            }
            start = end + 1;
        }
        check_names();
        return std::move(patch_);
    }

private:
    void parse_line(int number, const Line &line) {
        // The first comment in the text becomes the title, even when it follows a statement on the
        // same line. The flag, not the title's content, decides this, so a bare "#" settles on an
        // empty title and later comments are ignored.
        if (line.comment && !title_seen_) {
            patch_.title = std::string(*line.comment);
            title_seen_ = true;
        }
        // Blank and comment-only lines stop here, which also makes front() and the "- 1" below
        // valid.
        if (line.words.empty()) return;
        const std::string_view keyword = line.words.front();
        const std::span<const std::string_view> rest(line.words.data() + 1, line.words.size() - 1);
        if (keyword == "object") {
            parse_object(number, rest);
        } else if (keyword == "connect") {
            parse_connect(number, rest);
        } else if (keyword == "at") {
            parse_at(number, rest);
        } else if (keyword == "duration") {
            const double seconds = single_number(number, keyword, rest, "a number of seconds above 0");
            // Written as a negated comparison so that NaN is refused too; "seconds <= 0" would let
            // it through.
            if (!(seconds > 0)) throw PatchError(number, "duration must be above 0 seconds");
            set_once(number, keyword, patch_.duration, seconds);
        } else if (keyword == "samplerate") {
            const auto rate = single_whole_number(number, keyword, rest, "a whole number of Hz above 0");
            if (rate <= 0) throw PatchError(number, "samplerate must be a whole number of Hz above 0");
            set_once(number, keyword, patch_.sampling_rate, rate);
        } else if (keyword == "vectorsize") {
            const std::string rule(vector_size_rule);
            const auto size = single_whole_number(number, keyword, rest, rule.c_str());
            if (!is_valid_vector_size(size)) throw PatchError(number, "vectorsize must be " + rule);
            set_once(number, keyword, patch_.vector_size, size);
        } else {
            throw PatchError(number, "unknown statement " + quoted_input(keyword) +
                                         ": use object, connect, at, duration, samplerate or vectorsize");
        }
    }

    void parse_object(int number, std::span<const std::string_view> words) {
        if (words.size() < 2)
            throw PatchError(number, "object needs a name and a class: object NAME CLASS [ARG...]");
        const std::string_view name = words[0];
        // parse_port splits at the first ':', so a name containing one could never be addressed by
        // a connection.
        if (name.find(':') != std::string_view::npos)
            throw PatchError(number, "object name " + quoted_input(name) + " may not contain ':'");
        if (const auto known = defined_.find(std::string(name)); known != defined_.end())
            throw PatchError(number, "object " + quoted_input(name) + " is already defined on line " +
                                         std::to_string(known->second));
        defined_.emplace(name, number);
        PatchObject object{number, std::string(name), std::string(words[1]), {}};
        // words[0] is the name and words[1] the class, so arguments start at 2: "object osc sine
        // 440" has the single argument 440.
        for (std::size_t i = 2; i < words.size(); ++i) object.arguments.push_back(parse_value(words[i]));
        patch_.objects.push_back(std::move(object));
    }

    void parse_connect(int number, std::span<const std::string_view> words) {
        if (words.size() != 2)
            throw PatchError(number, "connect needs two ports: connect NAME:OUTLET NAME:INLET");
        // Braced initializers are evaluated left to right, so when both ports are malformed the
        // first one is reported.
        patch_.connections.push_back({number, parse_port(number, words[0]), parse_port(number, words[1])});
    }

    // Reads NAME or NAME:INDEX. "osc:1" gives index 1 and plain "osc" gives index 0; in the latter
    // case colon is npos and substr takes the whole word. Whether the object exists is left to
    // check_names.
    static PatchPort parse_port(int number, std::string_view word) {
        const std::size_t colon = word.find(':');
        PatchPort port{std::string(word.substr(0, colon)), 0};
        if (port.object.empty())
            throw PatchError(number, "port " + quoted_input(word) + " has no object name");
        if (colon == std::string_view::npos) return port;
        const std::string_view index = word.substr(colon + 1);
        const auto [end, error] = std::from_chars(index.data(), index.data() + index.size(), port.index);
        // The number must use up the whole rest of the word: "1x" stops early at 'x', "-1" parses
        // but is negative, and a value too large for int sets error.
        if (index.empty() || error != std::errc() || end != index.data() + index.size() || port.index < 0)
            throw PatchError(number, "port " + quoted_input(word) + " needs a whole number from 0 after ':'");
        return port;
    }

    void parse_at(int number, std::span<const std::string_view> words) {
        if (words.size() < 3)
            throw PatchError(number, "at needs a time, an object and a message: at TIME NAME MESSAGE...");
        const std::optional<double> time = number_of(words[0]);
        if (!time || *time < 0)
            throw PatchError(number,
                             "time " + quoted_input(words[0]) + " must be a number of seconds, 0 or more");
        AddressedMessage addressed = addressed_message(number, words.subspan(1));
        // Messages are stored in file order, not sorted by time, and check_names depends on that.
        patch_.messages.push_back({number, *time, std::move(addressed.object), std::move(addressed.message)});
    }

    static double single_number(int number, std::string_view keyword, std::span<const std::string_view> words,
                                const char *expected) {
        // A missing value, an extra value and a non-number all become nullopt, so they share one
        // error message.
        const std::optional<double> value = words.size() == 1 ? number_of(words[0]) : std::nullopt;
        if (!value) throw PatchError(number, std::string(keyword) + " needs one value: " + expected);
        return *value;
    }

    static int single_whole_number(int number, std::string_view keyword,
                                   std::span<const std::string_view> words, const char *expected) {
        const std::optional<int> value = words.size() == 1 ? whole_number_of(words[0]) : std::nullopt;
        if (!value) throw PatchError(number, std::string(keyword) + " needs one value: " + expected);
        return *value;
    }

    template <class T>
    void set_once(int number, std::string_view keyword, std::optional<T> &setting, T value) {
        const std::string key(keyword);
        if (const auto earlier = settings_.find(key); earlier != settings_.end())
            throw PatchError(number, key + " is already set on line " + std::to_string(earlier->second));
        settings_.emplace(key, number);
        setting = value;
    }

    void check_names() const {
        const auto check = [this](int line, const std::string &name) {
            if (!defined_.contains(name)) throw PatchError(line, "no object named " + quoted_input(name));
        };
        // Report the earliest line first, whichever statement it is: the
        // connections and the messages are each in file order.
        const PatchConnection *connection = nullptr;
        // Finds the first connection with an unknown end but does not throw yet, because a message
        // on an earlier line may be wrong too.
        for (const auto &candidate : patch_.connections)
            if (!defined_.contains(candidate.from.object) || !defined_.contains(candidate.to.object)) {
                connection = &candidate;
                break;
            }
        for (const auto &message : patch_.messages) {
            if (connection && message.line > connection->line) break;
            check(message.line, message.object);
        }
        // At least one of these two checks throws; the source end is tried first.
        if (connection) {
            check(connection->line, connection->from.object);
            check(connection->line, connection->to.object);
        }
    }

    Patch patch_;
    bool title_seen_ = false;
    // Filled by parse_object, which uses the line to report duplicates; check_names only needs the
    // keys.
    std::map<std::string, int, std::less<>> defined_;  // object name -> line
    std::map<std::string, int> settings_;              // setting keyword -> line
};

}  // namespace

// Linear search for an exact match, or nullptr if there is none. The pointer refers into objects,
// so it must not be used after the patch is gone.
const PatchObject *Patch::find(std::string_view name) const {
    for (const auto &object : objects)
        if (object.name == name) return &object;
    return nullptr;
}

Patch parse_patch(std::string_view text) { return Parser().parse(text); }

// A blank or comment-only line gives nullopt rather than an error. Otherwise "osc 5 # soft"
// addresses osc with the text "5". The number is used only in errors.
std::optional<AddressedMessage> parse_message_line(int number, std::string_view text, const Patch &patch) {
    const Line line = split_line(text);
    if (line.words.empty()) return std::nullopt;
    if (line.words.size() < 2)
        throw PatchError(number, "a message needs an object and a message: NAME MESSAGE...");
    // The message is parsed before the name is looked up, so a line with both faults reports the
    // bad message.
    AddressedMessage addressed = addressed_message(number, line.words);
    if (!patch.find(addressed.object))
        throw PatchError(number, "no object named " + quoted_input(addressed.object));
    return addressed;
}

}  // namespace tamberlyn::cli
