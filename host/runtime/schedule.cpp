#include "host/runtime/schedule.h"

#include <algorithm>
#include <iterator>

namespace tamberlyn {

const TimedMessage *MessageSchedule::next() {
    if (!added_.empty()) {
        sorted_.erase(sorted_.begin(), sorted_.begin() + static_cast<std::ptrdiff_t>(head_));
        head_ = 0;
        if (sorted_.empty()) {
            sorted_.swap(added_);
        } else {
            sorted_.insert(sorted_.end(), std::make_move_iterator(added_.begin()),
                           std::make_move_iterator(added_.end()));
            added_.clear();
        }
        // Those waiting come first, then the new ones as given: numbering
        // them makes an in-place sort stable. (More than 2^32 messages would
        // not fit in memory.)
        std::uint32_t order = 0;
        for (TimedMessage &message : sorted_) message.order = order++;
        std::sort(sorted_.begin(), sorted_.end(), [](const TimedMessage &a, const TimedMessage &b) {
            return a.time < b.time || (a.time == b.time && a.order < b.order);
        });
    }
    return head_ < sorted_.size() ? &sorted_[head_] : nullptr;
}

}  // namespace tamberlyn
