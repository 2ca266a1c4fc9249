/*
 * Checks what a plug-in passes to the host contract and records it in a ClassInfo if it is sound.
 * The refusing functions return the reason as text, with an empty string meaning success, and
 * leave the posting to their caller. Registration and binding first read the code list, then check
 * it, and change the ClassInfo only after every check has passed, so a refused call leaves it as
 * it was. The checks also set limits that later code relies on, such as a record large enough for
 * its header and a word count that fits dsp_add's array.
 */
#include "host/runtime/contract_checks.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/runtime/dispatch.h"

namespace tamberlyn {

// The closing code counts towards the 16 reads: 15 codes and ARG_END are closed, while 16 codes
// before ARG_END come back with `closed` false.
std::vector<int> read_codes(va_list arguments, bool &closed) {
    constexpr int max_codes = 16;
    std::vector<int> codes;
    closed = false;
    for (int i = 0; i < max_codes; ++i) {
        int code = va_arg(arguments, int);
        if (code == ARG_END) {
            closed = true;
            break;
        }
        codes.push_back(code);
    }
    return codes;
}

// An unclosed list is refused first, since its codes may include values that were never meant as
// codes. The size check lets new_record write the header without overrunning the record.
std::string check_registration(bool closed, Method create, int32_t record_size,
                               const std::vector<int> &codes) {
    if (!closed) return "creation codes are not closed by 0";
    if (!create) return "no creation routine";
    if (record_size < static_cast<int32_t>(sizeof(SignalObjectHeader)))
        return "record size " + std::to_string(record_size) + " is smaller than the object header";
    ArgumentShape shape = shape_of(codes);
    if (shape == ArgumentShape::unsupported || shape == ArgumentShape::host)
        return "unsupported creation argument codes";
    return {};
}

std::string check_binding(const std::string &name, bool closed, Method handler,
                          const std::vector<int> &codes) {
    if (!closed) return "codes of '" + name + "' are not closed by 0";
    if (!handler) return "null handler for '" + name + "'";
    ArgumentShape shape = shape_of(codes);
    // These two names must have the host shape and no other name may: "dsp" with number codes is
    // refused, and so is "size" with ARG_HOST.
    bool host_message = name == "dsp" || name == "assist";
    if (shape == ArgumentShape::unsupported || (shape == ArgumentShape::host) != host_message)
        return "unsupported argument codes for '" + name + "'";
    return {};
}

std::string register_class(ClassInfo &info, Method create, Method free_routine, int32_t record_size,
                           va_list codes) {
    bool closed = false;
    std::vector<int> creation_codes = read_codes(codes, closed);
    // A non-null create marks the class as registered, which holds because check_registration
    // refuses a null one.
    if (info.create) return info.name + ": a plug-in registers one class; the second setup is ignored";
    if (auto reason = check_registration(closed, create, record_size, creation_codes); !reason.empty())
        return info.name + ": " + reason;
    info.create = create;
    info.free_routine = free_routine;
    info.record_size = record_size;
    info.creation_codes = std::move(creation_codes);
    return {};
}

std::string bind_message(ClassInfo &info, Method handler, const char *name, va_list codes) {
    bool closed = false;
    std::vector<int> read = read_codes(codes, closed);
    // Tested before the std::string is built, as constructing one from a null pointer is
    // undefined.
    if (!name || !*name) return "addmess: a message needs a name";
    return add_binding(info, handler, std::string(name), std::move(read), closed);
}

// Names stay unique within a class, so find has one possible answer for each selector.
std::string add_binding(ClassInfo &info, Method handler, const std::string &name, std::vector<int> codes,
                        bool closed) {
    if (auto reason = check_binding(name, closed, handler, codes); !reason.empty())
        return info.name + ": " + reason;
    if (info.find(name)) return info.name + ": '" + name + "' is bound twice; the first binding stays";
    info.bindings.push_back({name, handler, std::move(codes)});
    return {};
}

// Zeroing means the plug-in's own fields and the header's remaining ones, such as current_inlet,
// start at zero. The host_instance link is what lets contract functions get from a bare object
// back to its state.
SignalObjectHeader *new_record(const ClassInfo &info, HostClass *class_handle, void *host_instance) {
    auto *record =
        static_cast<SignalObjectHeader *>(std::calloc(1, static_cast<std::size_t>(info.record_size)));
    if (!record) return nullptr;
    record->object_class = class_handle;
    record->host_instance = host_instance;
    return record;
}

std::string check_outlet_type(const ClassInfo &info, const char *type) {
    if (!type || std::strcmp(type, "signal") != 0)
        return info.name + ": unknown outlet type '" + (type ? type : "") + "'";
    return {};
}

std::string check_inlet_count(const ClassInfo &info, int32_t count) {
    if (count < 0 || count > max_signal_inlets)
        return info.name + ": cannot make " + std::to_string(count) + " signal inlets";
    return {};
}

// A count of 0 is allowed and 64 is the largest; 65 is refused.
std::string check_dsp_add(PerformRoutine routine, int32_t count) {
    if (!routine || count < 0 || count > max_dsp_words)
        return "dsp_add: bad routine or word count " + std::to_string(count);
    return {};
}

// Formatting into small_ also measures the line: up to 511 characters fit beside the terminating
// null. A 512-character line gets 513 bytes in large_ for the second pass, then is cut back to
// 512. text_ points into this object's own buffers, which is why it cannot be copied.
FormattedLine::FormattedLine(const char *format, va_list arguments) {
    va_list copy;
    // vsnprintf uses up the list it is given, so the first pass works on a copy and leaves
    // `arguments` for the second.
    va_copy(copy, arguments);
    const int length = std::vsnprintf(small_, sizeof small_, format, copy);
    va_end(copy);
    if (length < 0) {
        text_ = "(unprintable console line)";
    } else if (static_cast<std::size_t>(length) < sizeof small_) {
        text_ = std::string_view(small_, static_cast<std::size_t>(length));
    } else {
        large_.resize(static_cast<std::size_t>(length) + 1);
        std::vsnprintf(large_.data(), large_.size(), format, arguments);
        large_.resize(static_cast<std::size_t>(length));
        text_ = large_;
    }
    while (!text_.empty() && text_.back() == '\n') text_.remove_suffix(1);
}

// Copies the text, because the temporary line and its buffers are gone once the function returns.
std::string format_console_line(const char *format, va_list arguments) {
    return std::string(FormattedLine(format, arguments).text());
}

}  // namespace tamberlyn

extern "C" {

int32_t proxy_getinlet(void *object) {
    return object ? static_cast<SignalObjectHeader *>(object)->current_inlet : 0;
}

// Yields 0 for a null list, an index outside the list or a symbol, so a result of 0 does not prove
// that a number was there.
float atom_getfloatarg(int32_t index, int32_t count, const Atom *list) {
    if (!list || index < 0 || index >= count) return 0.0f;
    const Atom &atom = list[index];
    if (atom.type == ATOM_INT) return static_cast<float>(atom.value.int_value);
    if (atom.type == ATOM_FLOAT) return static_cast<float>(atom.value.float_value);
    return 0.0f;
}

}  // extern "C"
