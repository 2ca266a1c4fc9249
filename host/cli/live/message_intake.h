// Messages typed to a running patch: lines read from a file descriptor
// (LineReader) or taken over OSC (osc_input.h) go to one MessageIntake,
// which checks each as a patch's `at` message without the time, binds it and
// sends it through a MessagePassage to the real-time engine.
#ifndef TAMBERLYN_HOST_CLI_LIVE_MESSAGE_INTAKE_H
#define TAMBERLYN_HOST_CLI_LIVE_MESSAGE_INTAKE_H

#include <atomic>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "host/cli/live/message_passage.h"
#include "host/cli/live/queued_console.h"
#include "host/cli/patch/patch_parser.h"
#include "host/runtime/runtime.h"

namespace tamberlyn::cli {

// Takes lines from any thread. Good ones are sent on, waiting while the
// passage is full so that nothing is dropped; refusals go to its console as
// "SOURCE:LINE: reason", written out by the main thread.
class MessageIntake {
public:
    MessageIntake(const Patch &patch, const Runtime &runtime,
                  const std::map<std::string, InstanceId, std::less<>> &ids, MessagePassage &passage)
        : patch_(patch), runtime_(runtime), ids_(ids), passage_(passage) {}

    // Line `number` from `source` ("stdin", "osc"); a trailing carriage return is ignored.
    void take(const char *source, int number, std::string line);
    // Says why line `number` from `source` is refused.
    void refuse(const char *source, int number, const std::string &reason);
    // Frees the messages the engine has delivered.
    void free_returned();
    // Ends any wait for room in the passage; later lines are dropped.
    void stop() { stopping_ = true; }
    // Writes the refusals out; main thread.
    void drain_console(ConsoleSink &to);

private:
    const Patch &patch_;
    const Runtime &runtime_;
    const std::map<std::string, InstanceId, std::less<>> &ids_;
    MessagePassage &passage_;
    std::mutex mutex_;  // between the threads that take lines; never taken by the real-time thread
    QueuedConsole console_{"refusal", "they came faster than the console shows them"};
    std::atomic<bool> stopping_{false};
};

// Reads lines from a file descriptor on a thread of its own into an intake
// as "stdin", until the input ends or stop(). A line longer than
// `longest_line` is never held whole: it is refused once it passes the
// limit, and the rest of it, up to its newline, is dropped as it comes.
class LineReader {
public:
    static constexpr std::size_t longest_line = 65536;  // bytes

    // `fd` < 0: no input, start() does nothing.
    LineReader(int fd, MessageIntake &intake) : fd_(fd), intake_(intake) {}
    ~LineReader() { stop(); }
    LineReader(const LineReader &) = delete;
    LineReader &operator=(const LineReader &) = delete;

    void start();
    void stop();

private:
    void loop();

    int fd_;
    MessageIntake &intake_;
    std::thread thread_;
    std::atomic<bool> running_{false};
};

}  // namespace tamberlyn::cli

#endif
