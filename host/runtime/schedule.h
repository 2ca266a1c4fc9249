// The timed messages of one runtime: collected as they are given, sorted
// once (equal times keep the order in which they were given) when the first
// one is asked for, and handed out in time order. Messages given after
// sorting are sorted in among those still waiting. Sorting works in place,
// with no buffer beside the messages: a patch may give millions. Internal to
// the runtime.
#ifndef TAMBERLYN_HOST_RUNTIME_SCHEDULE_H
#define TAMBERLYN_HOST_RUNTIME_SCHEDULE_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "host/runtime/runtime.h"

namespace tamberlyn {

struct TimedMessage {
    double time;  // seconds of processed audio, finite, 0 or more
    InstanceId id;
    BoundMessage message;
    std::uint32_t order = 0;  // place among equal times, set when sorting
};

class MessageSchedule {
public:
    // O(1) amortised: sorting waits for next().
    void add(TimedMessage message) { added_.push_back(std::move(message)); }
    // Makes room for `count` more at once.
    void reserve(std::size_t count) { added_.reserve(added_.size() + count); }

    // The earliest message, or null when none is left.
    const TimedMessage *next();

    // Passes the message next() gave. It stays stored until the next merge
    // or the schedule's end, so that a real-time caller frees nothing.
    void pop() { ++head_; }

private:
    std::vector<TimedMessage>
        sorted_;                       // delivered before head_, then by time; equal times in the order given
    std::size_t head_ = 0;             // first message not yet taken
    std::vector<TimedMessage> added_;  // given since the last sort, in the order given
};

}  // namespace tamberlyn

#endif
