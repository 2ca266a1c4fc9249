/*
 * Turns typed text into messages and values back into text. A message is split at white space, and
 * its first word decides between the inlet form, a bare number and a named selector. Argument
 * words become values by trying int, then double, then symbol. Bad text leaves as
 * std::invalid_argument; whether a class takes the message is not decided here.
 */
#include "host/runtime/message.h"

#include "host/runtime/console.h"

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <sstream>
#include <stdexcept>

namespace tamberlyn {

namespace {

bool parse_int(std::string_view word, std::int32_t &out) {
    const char *begin = word.data();
    const char *end = begin + word.size();
    if (begin != end && *begin == '+') ++begin;
    auto [ptr, ec] = std::from_chars(begin, end, out);
    // Trailing characters make the word no int ("12a"), and so does a value outside 32 bits, which
    // parse_double then takes: "3000000000" becomes a float.
    return ec == std::errc() && ptr == end && begin != end;
}

bool parse_double(std::string_view word, double &out) {
    // strtod needs a terminated string, which a view into a longer text need not be, hence the
    // copy.
    std::string text(word);
    if (text.empty()) return false;
    char *end = nullptr;
    errno = 0;
    out = std::strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size()) return false;
    // strtod also reads "inf", "nan" and hex floats; a patching host reads
    // only plain decimal numbers, so those stay symbols.
    for (char c : text)
        if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '+' || c == 'e' ||
              c == 'E'))
            return false;
    // ERANGE can also mean underflow, so only an infinite result is refused; "1e-999" yields the
    // zero or tiny value strtod returns.
    if (errno == ERANGE && std::isinf(out))
        throw std::invalid_argument("'" + echo(word) + "' is too large for a number");
    return true;
}

std::vector<std::string_view> split_words(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
        std::size_t start = i;
        while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i]))) ++i;
        if (i > start) words.push_back(text.substr(start, i - start));
    }
    return words;
}

}  // namespace

Value parse_value(std::string_view word) {
    std::int32_t integer = 0;
    if (parse_int(word, integer)) return integer;
    double number = 0;
    if (parse_double(word, number)) return number;
    return std::string(word);
}

Message parse_message(std::string_view text) {
    auto words = split_words(text);
    if (words.empty()) throw std::invalid_argument("empty message");
    Message message;
    std::string_view head = words.front();
    // Only the first word is searched for a colon. "1:0.5" gives inlet 1, selector "float" and the
    // argument 0.5; a colon in a later word is part of a symbol.
    if (auto colon = head.find(':'); colon != std::string_view::npos) {
        std::int32_t inlet = 0;
        if (!parse_int(head.substr(0, colon), inlet) || inlet < 0)
            throw std::invalid_argument("bad inlet number in '" + echo(head) + "'");
        if (words.size() > 1)
            throw std::invalid_argument("'" + echo(head) +
                                        "' takes no further words: send one number or bang");
        message.inlet = inlet;
        std::string_view rest = head.substr(colon + 1);
        if (rest == "bang") {
            message.selector = "bang";
            return message;
        }
        Value value = parse_value(rest);
        if (auto *i = std::get_if<std::int32_t>(&value)) {
            message.selector = "int";
            message.arguments.push_back(*i);
        } else if (auto *d = std::get_if<double>(&value)) {
            message.selector = "float";
            message.arguments.push_back(*d);
        } else {
            throw std::invalid_argument("'" + echo(rest) + "' is not a number or bang");
        }
        return message;
    }
    std::int32_t integer = 0;
    double number = 0;
    if (parse_int(head, integer) || parse_double(head, number)) {
        // A bare number goes into inlet 0, as typed into a patching host's message box.
        if (words.size() > 1) throw std::invalid_argument("a number message takes one number");
        bool is_int = parse_int(head, integer);
        message.selector = is_int ? "int" : "float";
        if (is_int)
            message.arguments.emplace_back(integer);
        else
            message.arguments.emplace_back(number);
        return message;
    }
    message.selector = std::string(head);
    for (std::size_t i = 1; i < words.size(); ++i) message.arguments.push_back(parse_value(words[i]));
    return message;
}

std::string format_value(const Value &value) {
    if (auto *i = std::get_if<std::int32_t>(&value)) return std::to_string(*i);
    if (auto *d = std::get_if<double>(&value)) {
        std::ostringstream out;
        // max_digits10 digits are enough for the text to read back as the same double.
        out.precision(std::numeric_limits<double>::max_digits10);
        out << *d;
        std::string text = out.str();
        // A whole double prints without a point, so 2.0 would come out as "2" and read back as an
        // int; the added ".0" keeps it a float. The "n" in the set leaves "inf" and "nan" as they
        // are.
        if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
        return text;
    }
    return std::get<std::string>(value);
}

}  // namespace tamberlyn
