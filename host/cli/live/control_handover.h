// The hand-over between the real-time thread, which plays the patch one
// period at a time, and the control (main) thread, which changes what it
// plays. The control thread changes the engine only while the real-time side
// is held and idle: held by the server's notification thread (a new period
// or rate), by the real-time side itself (a rebuilding message due, a fault,
// the end of the run), or before the control thread first releases it; idle
// once wait_idle() returns. A period that begins while held plays nothing.
#ifndef TAMBERLYN_HOST_CLI_LIVE_CONTROL_HANDOVER_H
#define TAMBERLYN_HOST_CLI_LIVE_CONTROL_HANDOVER_H

#include <atomic>
#include <thread>

namespace tamberlyn::cli {

struct PendingMessage;

// A new format from the server; 0: that part unchanged.
struct FormatChange {
    unsigned rate = 0;    // frames per second
    unsigned period = 0;  // frames
};

class ControlHandover {
public:
    // Real-time side: a period begins; returns whether it may play.
    bool begin() noexcept {
        busy_.store(true);
        return !held_.load() && rebuild_.load() == nullptr && !finished_.load();
    }
    void end() noexcept { busy_.store(false); }
    // Hands a rebuilding message to the control thread; nothing plays until it is delivered.
    void pass_rebuild(PendingMessage *message) noexcept { rebuild_.store(message); }
    // Stops the run: `reason` says why (a string literal).
    void fail(const char *reason) noexcept {
        fault_.store(reason);
        held_.store(true);
    }
    void finish() noexcept { finished_.store(true); }

    // Any side: the format the engine is set for.
    unsigned rate() const noexcept { return rate_.load(); }
    unsigned period() const noexcept { return period_.load(); }

    // Notification side: the server's format is about to change (the same
    // value again changes nothing).
    void change_rate(unsigned rate) noexcept {
        if (rate == rate_.load()) return;
        held_.store(true);
        new_rate_.store(rate);
        change_pending_.store(true);
    }
    void change_period(unsigned period) noexcept {
        if (period == period_.load()) return;
        held_.store(true);
        new_period_.store(period);
        change_pending_.store(true);
    }

    // Control side.
    void release() noexcept { held_.store(false); }
    // While held and idle: the format the engine is now set for.
    void set_format(unsigned rate, unsigned period) noexcept {
        rate_.store(rate);
        period_.store(period);
    }
    void wait_idle() const noexcept {
        while (busy_.load()) std::this_thread::yield();
    }
    bool finished() const noexcept { return finished_.load(); }
    const char *fault() const noexcept { return fault_.load(); }
    bool change_pending() const noexcept { return change_pending_.load(); }
    // The change the server announced, once the real-time side is idle.
    FormatChange take_change() noexcept {
        wait_idle();
        change_pending_.store(false);
        return {new_rate_.exchange(0), new_period_.exchange(0)};
    }
    PendingMessage *rebuild() const noexcept { return rebuild_.load(); }
    // Takes the rebuilding message once the real-time side is idle; the next
    // period may play once rebuilt() says it was delivered.
    PendingMessage *take_rebuild() noexcept {
        wait_idle();
        return rebuild_.load();
    }
    void rebuilt() noexcept { rebuild_.store(nullptr); }
    // Once the real-time side has stopped: the message still waiting, if any.
    PendingMessage *abandon_rebuild() noexcept { return rebuild_.exchange(nullptr); }

private:
    std::atomic<unsigned> rate_{0};
    std::atomic<unsigned> period_{0};
    std::atomic<bool> held_{true};
    std::atomic<bool> busy_{false};
    std::atomic<bool> finished_{false};
    std::atomic<const char *> fault_{nullptr};
    std::atomic<PendingMessage *> rebuild_{nullptr};
    std::atomic<bool> change_pending_{false};
    std::atomic<unsigned> new_rate_{0};
    std::atomic<unsigned> new_period_{0};
};

}  // namespace tamberlyn::cli

#endif
