// How Pd 0.53 breaks a box's text into lines: at words to a box's width in
// characters, and after each semicolon (the text holds a line break there).
// The help-patch generator lays its comments out by it; the help test
// checks the patches' boxes by it.
#ifndef TAMBERLYN_HOST_PD_BOX_LINES_H
#define TAMBERLYN_HOST_PD_BOX_LINES_H

#include <algorithm>
#include <sstream>
#include <string>

namespace tamberlyn::pd {

// Lines `drawn` (the text as Pd draws it, line breaks after semicolons) takes
// at `columns` characters; a word longer than a line is broken within it.
inline int lines_of(const std::string &drawn, int columns) {
    int lines = 0;
    std::istringstream paragraphs(drawn);
    for (std::string paragraph; std::getline(paragraphs, paragraph, '\n');) {
        ++lines;
        int used = 0;
        std::istringstream words(paragraph);
        for (std::string word; words >> word;) {
            const int length = static_cast<int>(word.size());
            if (used > 0 && used + 1 + length > columns) {
                ++lines;
                used = 0;
            }
            used += (used > 0 ? 1 : 0) + length;
            for (; used > columns; used -= columns) ++lines;
        }
    }
    return std::max(lines, 1);
}

}  // namespace tamberlyn::pd

#endif
