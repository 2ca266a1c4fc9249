// Fuzzes the message parser (the `--at` and patch "at" texts): any text is
// either refused with std::invalid_argument or read into a message whose
// inlet is not negative, and every finite number it reads comes back
// unchanged through format_value and parse_value. A single word is either
// refused the same way (a number too large for a double) or read as a value.
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string_view>

#include "host/runtime/message.h"

namespace {

using tamberlyn::Value;

[[noreturn]] void fail(const char *what, const std::string &text) {
    std::fprintf(stderr, "fuzz check failed: %s for '%s'\n", what, text.c_str());
    std::abort();
}

bool same(const Value &a, const Value &b) {
    if (a.index() != b.index()) return false;
    if (const auto *d = std::get_if<double>(&a))
        return std::bit_cast<std::uint64_t>(*d) == std::bit_cast<std::uint64_t>(std::get<double>(b));
    return a == b;
}

void check_round_trip(const Value &value) {
    if (const auto *d = std::get_if<double>(&value); d && !std::isfinite(*d)) return;
    const std::string text = tamberlyn::format_value(value);
    if (!same(tamberlyn::parse_value(text), value)) fail("value does not read back", text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    try {
        check_round_trip(tamberlyn::parse_value(text));
    } catch (const std::invalid_argument &) {  // a number too large for a double
    }
    try {
        const tamberlyn::Message message = tamberlyn::parse_message(text);
        if (message.inlet < 0) fail("negative inlet", std::string(text));
        if (message.selector.empty()) fail("empty selector", std::string(text));
        for (const Value &argument : message.arguments) check_round_trip(argument);
    } catch (const std::invalid_argument &) {
    }
    return 0;
}
