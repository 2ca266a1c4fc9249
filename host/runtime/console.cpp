/*
 * Makes input fit for display and sends console lines either to standard error or to memory.
 */
#include "host/runtime/console.h"

#include <algorithm>
#include <cstdio>

namespace tamberlyn {

std::string echo(std::string_view input, std::size_t limit) {
    std::string shown;
    std::size_t kept = std::min(input.size(), limit);
    // Steps back while the first dropped byte is a UTF-8 continuation byte (10xxxxxx). With limit
    // 4, "abcé" has 5 bytes and byte 4 is the second half of "é", so kept drops to 3 and the
    // result is "abc... (5 bytes)".
    while (kept > 0 && kept < input.size() && (static_cast<unsigned char>(input[kept]) & 0xc0) == 0x80)
        --kept;
    for (std::size_t i = 0; i < kept; ++i) {
        const auto c = static_cast<unsigned char>(input[i]);
        switch (c) {
        case '\n': shown += "\\n"; break;
        case '\r': shown += "\\r"; break;
        case '\t': shown += "\\t"; break;
        default:
            // Bytes from 0x80 up pass unchanged, which keeps multi-byte characters whole.
            if (c < 0x20 || c == 0x7f) {
                char escape[5];
                std::snprintf(escape, sizeof escape, "\\x%02x", c);
                shown += escape;
            } else {
                shown += static_cast<char>(c);
            }
        }
    }
    // The count is of input bytes, not of the escaped text, which may be longer than `limit`.
    if (kept < input.size()) shown += "... (" + std::to_string(input.size()) + " bytes)";
    return shown;
}

void StderrConsole::write(LineKind kind, std::string_view text) {
    // The precision bounds the read, since a string_view need not end in a NUL.
    std::fprintf(stderr, "%s%.*s\n", kind == LineKind::error ? "error: " : "", static_cast<int>(text.size()),
                 text.data());
}

void CapturedConsole::write(LineKind kind, std::string_view text) {
    lines_.push_back({kind, std::string(text)});
}

std::vector<std::string> CapturedConsole::texts() const {
    std::vector<std::string> result;
    for (const auto &line : lines_) result.push_back(line.text);
    return result;
}

bool CapturedConsole::contains(std::string_view text) const {
    for (const auto &line : lines_)
        if (line.text == text) return true;
    return false;
}

}  // namespace tamberlyn
