// What every implementation of the host contract does alike: reading code
// lists, recording a class's registration and refusing bad ones with the
// same texts, the contract's limits and formatting console lines. Used by
// the runtime and by the Pd and LV2 adapters, each of which keeps only what
// is its host's own (where the class being loaded and the current instance
// are found, where lines go). The contract's functions that need nothing of
// a host, proxy_getinlet and atom_getfloatarg, are defined once beside these
// (contract_checks.cpp) for all of them.
#ifndef TAMBERLYN_HOST_RUNTIME_CONTRACT_CHECKS_H
#define TAMBERLYN_HOST_RUNTIME_CONTRACT_CHECKS_H

#include <cstdarg>
#include <string>
#include <string_view>
#include <vector>

#include "host/audio_api.h"
#include "host/runtime/class_info.h"

namespace tamberlyn {

// The contract's limits.
inline constexpr int32_t max_signal_inlets = 256;  // z_dsp_setup's inlet count
inline constexpr int32_t max_dsp_words = 64;       // the words of one dsp_add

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

// setup for `info`, the class being loaded, its creation codes read from
// `codes` (what follows the menu routine): refused when the plug-in
// registered its class already or the registration is bad, else recorded.
// Returns why refused ("quellory~: no creation routine"), or empty.
std::string register_class(ClassInfo &info, Method create, Method free_routine, int32_t record_size,
                           va_list codes);

// addmess of `name` with the codes read from `codes`, into `info`'s
// bindings ("dsp" and "assist" included). Returns why refused ("addmess: a
// message needs a name", "quellory~: 'size' is bound twice; the first
// binding stays"), or empty.
std::string bind_message(ClassInfo &info, Method handler, const char *name, va_list codes);
// The same with the codes given: addfloat, addint and addbang.
std::string add_binding(ClassInfo &info, Method handler, const std::string &name, std::vector<int> codes,
                        bool closed = true);

// newobject's record for `info`: record_size bytes, zeroed, whose header
// leads to the class and to the host's instance; null when out of memory.
// Freed with std::free.
SignalObjectHeader *new_record(const ClassInfo &info, HostClass *class_handle, void *host_instance);
// Why outlet_new refuses `type` (the one type is "signal"), or empty.
std::string check_outlet_type(const ClassInfo &info, const char *type);

// Why z_dsp_setup refuses `count` inlets, or empty.
std::string check_inlet_count(const ClassInfo &info, int32_t count);
// Why dsp_add refuses the routine and its word count, or empty.
std::string check_dsp_add(PerformRoutine routine, int32_t count);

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

}  // namespace tamberlyn

#endif
