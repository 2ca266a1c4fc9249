// Console lines handed from the thread that posts them to the main thread,
// which writes them out. Posting allocates, locks and waits for nothing, so
// the real-time thread may post while the patch plays.
#ifndef TAMBERLYN_HOST_CLI_LIVE_QUEUED_CONSOLE_H
#define TAMBERLYN_HOST_CLI_LIVE_QUEUED_CONSOLE_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "host/cli/console.h"
#include "host/jack/ring_buffer.h"

namespace tamberlyn::cli {

// Console lines posted on one thread at a time (the real-time thread while
// the patch runs, the main thread otherwise), written out by the main thread
// with their instance, control characters escaped. Longer lines are cut (at a
// character boundary) and marked so; lines beyond the queue's capacity are
// counted, not kept, and the count is shown as "N LINES ... REASON".
class QueuedConsole final : public ConsoleSink {
public:
    static constexpr std::size_t capacity = 256;  // lines waiting for the main thread

    // `lines` names what is queued ("console line"), `reason` why some were not shown.
    QueuedConsole(const char *lines, const char *reason) : lines_name_(lines), reason_(reason) {}

    void write(LineKind kind, std::string_view text) override { queue(no_instance, kind, text); }
    void write_from(int instance, LineKind kind, std::string_view text) override {
        queue(instance, kind, text);
    }

    // Writes the queued lines to `to`; main thread only.
    void drain(ConsoleSink &to);

private:
    static constexpr int no_instance = -1;  // a line of the host's own

    // A line as it crosses threads: fixed size, so queuing it allocates nothing.
    struct Line {
        LineKind kind;
        int instance;          // that posted it, or no_instance
        bool cut;              // the text was longer than its capacity
        std::uint16_t length;  // of text, at most its capacity
        char text[254];
    };

    void queue(int instance, LineKind kind, std::string_view text) noexcept;

    const char *lines_name_;
    const char *reason_;
    jack::RingBuffer<Line> lines_{capacity};
    std::atomic<long> lost_{0};
};

}  // namespace tamberlyn::cli

#endif
