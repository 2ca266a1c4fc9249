/*
 * Passes console lines through a ring buffer of fixed-size records, filled by queue() and emptied
 * by drain().
 */
#include "host/cli/live/queued_console.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace tamberlyn::cli {

void QueuedConsole::drain(ConsoleSink &to) {
    Line line;
    while (lines_.pop(line)) {
        std::string text = echo(std::string_view(line.text, line.length), sizeof line.text);
        if (line.cut) text += " [cut at " + std::to_string(sizeof line.text) + " bytes]";
        if (line.instance == no_instance)
            to.write(line.kind, text);
        else
            to.write_from(line.instance, line.kind, text);
    }
    // Reading and zeroing the count in one step means a line lost meanwhile is reported by the
    // next drain.
    if (const long lost = lost_.exchange(0); lost > 0)
        to.write(LineKind::error, std::to_string(lost) + " " + lines_name_ + (lost == 1 ? " was" : "s were") +
                                      " not shown: " + reason_);
}

void QueuedConsole::queue(int instance, LineKind kind, std::string_view text) noexcept {
    Line line{kind, instance, text.size() > sizeof line.text, 0, {}};
    // A cut never splits a UTF-8 character: if a two-byte one occupies bytes 253 and 254, the
    // length drops from 254 to 253 and the whole character goes.
    std::size_t length = std::min(text.size(), sizeof line.text);
    while (line.cut && length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) --length;
    line.length = static_cast<std::uint16_t>(length);
    std::memcpy(line.text, text.data(), length);
    if (!lines_.push(line)) ++lost_;
}

}  // namespace tamberlyn::cli
