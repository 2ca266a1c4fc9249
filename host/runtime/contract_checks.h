// What every implementation of the host contract does alike: reading code
// lists, refusing bad registrations with the same texts, formatting console
// lines and reading atoms. Used by the runtime and by the Pd adapter.
#ifndef TAMBERLYN_HOST_RUNTIME_CONTRACT_CHECKS_H
#define TAMBERLYN_HOST_RUNTIME_CONTRACT_CHECKS_H

#include <cstdarg>
#include <string>
#include <string_view>
#include <vector>

#include "host/audio_api.h"

namespace tamberlyn {

// Reads argument codes up to ARG_END, at most 16, so that a list missing its
// closing ARG_END cannot make the host read on without end; `closed` tells
// whether ARG_END was found.
std::vector<int> read_codes(va_list arguments, bool &closed);

// Why `setup` is refused ("no creation routine", ...), or empty.
std::string check_registration(bool closed, Method create, int32_t record_size,
                               const std::vector<int> &codes);

// Why binding `name` with `addmess` is refused ("null handler for 'x'", ...),
// or empty. The name must be a non-empty string.
std::string check_binding(const std::string &name, bool closed, Method handler,
                          const std::vector<int> &codes);

// One console line from a printf-style format, without trailing newlines;
// "(unprintable console line)" if the format fails. A line shorter than the
// buffer is formatted in place and allocates nothing (perform routines
// post); only a longer one is built on the heap.
class FormattedLine {
public:
    FormattedLine(const char *format, va_list arguments);
    FormattedLine(const FormattedLine &) = delete;
    FormattedLine &operator=(const FormattedLine &) = delete;
    std::string_view text() const { return text_; }

private:
    char small_[512];
    std::string large_;  // a line that does not fit small_
    std::string_view text_;
};

std::string format_console_line(const char *format, va_list arguments);

// atom_getfloatarg's rule: element `index` as a float, 0 when out of range
// or a symbol.
float atom_float(int32_t index, int32_t count, const Atom *list);

}  // namespace tamberlyn

#endif
