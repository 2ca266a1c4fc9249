// Messages typed to a running patch on their way to the real-time thread,
// and back once delivered, so that the sending side frees them: the
// real-time side only passes pointers along.
#ifndef TAMBERLYN_HOST_CLI_LIVE_MESSAGE_PASSAGE_H
#define TAMBERLYN_HOST_CLI_LIVE_MESSAGE_PASSAGE_H

#include <cstddef>

#include "host/jack/ring_buffer.h"
#include "host/runtime/runtime.h"

namespace tamberlyn::cli {

// A message bound to its handler.
struct PendingMessage {
    InstanceId id;
    BoundMessage message;
    bool rebuilds = false;  // one of its object's rebuilding messages: delivered by the control thread
    bool held = false;      // one of the patch's `at` lines, owned by the engine's held list
};

// Two queues: one to the real-time side, one back. One sending thread at a
// time (the caller serialises senders) and one real-time thread.
class MessagePassage {
public:
    static constexpr std::size_t capacity = 4096;  // messages waiting for a period

    MessagePassage() = default;
    ~MessagePassage() { free_all(); }
    MessagePassage(const MessagePassage &) = delete;
    MessagePassage &operator=(const MessagePassage &) = delete;

    // Sending side: queues `message`, which the passage owns from then on;
    // false, and the caller keeps it, when the queue is full.
    bool send(PendingMessage *message) { return to_audio_.push(message); }
    // Sending side: frees the messages the real-time side gave back.
    void free_returned() {
        PendingMessage *done = nullptr;
        while (returned_.pop(done)) delete done;
    }
    // Either side, once the real-time side has stopped: frees everything queued.
    void free_all() {
        free_returned();
        PendingMessage *waiting = nullptr;
        while (to_audio_.pop(waiting)) delete waiting;
    }

    // Real-time side: how many messages may be taken now, each to be given
    // back (or handed on to the control thread, which frees it).
    std::size_t room() const noexcept { return returned_.writable(); }
    bool next(PendingMessage *&message) noexcept { return to_audio_.pop(message); }
    void give_back(PendingMessage *message) noexcept { returned_.push(message); }

private:
    jack::RingBuffer<PendingMessage *> to_audio_{capacity};
    jack::RingBuffer<PendingMessage *> returned_{capacity};
};

}  // namespace tamberlyn::cli

#endif
