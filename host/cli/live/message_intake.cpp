/*
 * Turns lines of text into bound messages and feeds them to the real-time side of a running patch.
 * LineReader's thread polls its descriptor, cuts the bytes at newlines and calls take(), which
 * parses, binds and sends a line or writes to the console why it was refused. One mutex guards the
 * intake's entry points except stop(), so the passage sees a single sender at a time. A message
 * belongs to the intake until send() accepts it, and must be deleted here on any path that ends
 * earlier.
 */
#include "host/cli/live/message_intake.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <string_view>

#include "host/cli/loading.h"

namespace tamberlyn::cli {

void MessageIntake::take(const char *source, int number, std::string line) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::lock_guard<std::mutex> hold(mutex_);
    const std::string at = std::string(source) + ":" + std::to_string(number) + ": ";
    std::optional<AddressedMessage> addressed;
    try {
        addressed = parse_message_line(number, line, patch_);
    } catch (const PatchError &bad) {
        console_.write(LineKind::error, at + bad.what());
        return;
    }
    if (!addressed) return;
    const InstanceId id = ids_.find(addressed->object)->second;
    auto *message = new PendingMessage{id, {}};
    if (const std::string reason = bind_message_for(runtime_, id, addressed->message, message->message);
        !reason.empty()) {
        delete message;
        console_.write(LineKind::error, at + addressed->object + ": " + reason);
        return;
    }
    // This must be set before send(): once the message is queued, the real-time side may already
    // be using it.
    message->rebuilds =
        rebuilds_buffers(runtime_.class_of(id).description, addressed->message.selector.c_str());
    // The engine delivers no more than the passage can give back: freeing
    // what came back keeps a flood moving.
    passage_.free_returned();
    // The mutex stays held through this wait, so other senders queue up behind this line. stop()
    // sets its flag without the mutex, which is what lets it end the wait.
    while (!passage_.send(message)) {
        if (stopping_.load()) {
            delete message;
            return;
        }
        passage_.free_returned();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void MessageIntake::refuse(const char *source, int number, const std::string &reason) {
    const std::lock_guard<std::mutex> hold(mutex_);
    console_.write(LineKind::error, std::string(source) + ":" + std::to_string(number) + ": " + reason);
}

void MessageIntake::free_returned() {
    const std::lock_guard<std::mutex> hold(mutex_);
    passage_.free_returned();
}

void MessageIntake::drain_console(ConsoleSink &to) {
    const std::lock_guard<std::mutex> hold(mutex_);
    console_.drain(to);
}

void LineReader::start() {
    if (fd_ < 0) return;
    running_ = true;
    thread_ = std::thread([this] { loop(); });
}

void LineReader::stop() {
    running_ = false;
    // The loop looks at running_ at least every 50 ms while input is quiet, but a take() waiting
    // on a full passage returns only once there is room or MessageIntake::stop() was called.
    if (thread_.joinable()) thread_.join();
}

void LineReader::loop() {
    char chunk[4096];
    std::string pending;
    bool dropping = false;
    int number = 0;
    while (running_.load()) {
        pollfd watch{fd_, POLLIN, 0};
        const int ready = poll(&watch, 1, 50);
        if (ready <= 0) continue;  // a timeout, or a signal: look at running_ again
        const ssize_t got = read(fd_, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            // A last line without a newline still counts. After an overlong line `pending` is
            // empty, so that line is not reported twice.
            if (!pending.empty()) intake_.take("stdin", ++number, pending);
            return;  // end of input: the patch plays on
        }
        std::string_view bytes(chunk, static_cast<std::size_t>(got));
        while (!bytes.empty() && running_.load()) {
            const std::size_t end = bytes.find('\n');
            const std::string_view piece = bytes.substr(0, end);
            // With 65000 bytes pending, a piece of 600 makes 65600, over the limit of 65536. The
            // line gets its number here, once, because `dropping` then holds until its newline.
            if (!dropping && pending.size() + piece.size() > longest_line) {
                dropping = true;
                pending.clear();
                intake_.refuse("stdin", ++number,
                               "the line is longer than " + std::to_string(longest_line) +
                                   " bytes: dropped up to its end");
            }
            if (!dropping) pending.append(piece);
            if (end == std::string_view::npos) break;
            bytes.remove_prefix(end + 1);
            if (!dropping) intake_.take("stdin", ++number, pending);
            pending.clear();
            dropping = false;
        }
    }
}

}  // namespace tamberlyn::cli
