/*
 * Prints host messages to standard error or keeps them in memory in arrival order, where a caller
 * can look one up by its exact text.
 */
#include "runtime/console.h"

#include <cstdio>

namespace tamberlyn {

void StderrConsole::write(LineKind kind, std::string_view text) {
    // The length is passed explicitly because a string_view need not end in a null byte.
    std::fprintf(stderr, "%s%.*s\n", kind == LineKind::error ? "error: " : "",
                 static_cast<int>(text.size()), text.data());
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
