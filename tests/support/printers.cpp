/*
 * Prints a console line for GoogleTest, which finds PrintTo through ConsoleLine's own namespace.
 */
#include "tests/support/printers.h"

#include <gtest/gtest.h>

namespace tamberlyn {

void PrintTo(const ConsoleLine &line, std::ostream *out) {
    *out << (line.kind == LineKind::error ? "error " : "post ") << ::testing::PrintToString(line.text);
}

}  // namespace tamberlyn
