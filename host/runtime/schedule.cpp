/*
 * Merges newly added messages into the pending ones only when the next is asked for; with nothing
 * added, a call just reads the head.
 */
#include "host/runtime/schedule.h"

#include <algorithm>
#include <iterator>

namespace tamberlyn {

namespace {

bool earlier(const TimedMessage &a, const TimedMessage &b) { return a.time < b.time; }

}  // namespace

const TimedMessage *MessageSchedule::next() {
    if (!added_.empty()) {
        std::stable_sort(added_.begin(), added_.end(), earlier);
        // Drops the messages already taken, so a pointer from an earlier next() is invalid after a
        // merge.
        sorted_.erase(sorted_.begin(), sorted_.begin() + static_cast<std::ptrdiff_t>(head_));
        head_ = 0;
        // Kept as an offset because the insert may reallocate and invalidate iterators.
        const auto middle = static_cast<std::ptrdiff_t>(sorted_.size());
        sorted_.insert(sorted_.end(), std::make_move_iterator(added_.begin()),
                       std::make_move_iterator(added_.end()));
        added_.clear();
        // Stable: at equal times the messages given earlier stay first.
        std::inplace_merge(sorted_.begin(), sorted_.begin() + middle, sorted_.end(), earlier);
    }
    return head_ < sorted_.size() ? &sorted_[head_] : nullptr;
}

}  // namespace tamberlyn
