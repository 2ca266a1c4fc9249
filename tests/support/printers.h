// Short printers for the runtime's values that tests compare, so that a
// failed comparison shows them as text instead of a dump of their bytes.
#ifndef TAMBERLYN_TESTS_SUPPORT_PRINTERS_H
#define TAMBERLYN_TESTS_SUPPORT_PRINTERS_H

#include <ostream>

#include "host/runtime/console.h"

namespace tamberlyn {

// post "text" or error "text".
void PrintTo(const ConsoleLine &line, std::ostream *out);

}  // namespace tamberlyn

#endif
