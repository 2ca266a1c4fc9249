// The JACK client against a dummy server of the test's own.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "host/jack/client.h"
#include "jack_session.h"

namespace tamberlyn::jack {
namespace {

using namespace std::chrono_literals;

// A handler whose process() stays busy for `busy` on every call, as a patch
// that takes most of the period does, and counts the calls begun and ended.
class BusyHandler final : public ClientHandler {
public:
    explicit BusyHandler(std::chrono::milliseconds busy) : busy_(busy) {}

    void process(jack_nframes_t) noexcept override {
        ++begun;
        const auto until = std::chrono::steady_clock::now() + busy_;
        while (std::chrono::steady_clock::now() < until) {
        }
        ++ended;
    }
    void period_changed(jack_nframes_t) noexcept override {}
    void rate_changed(jack_nframes_t) noexcept override {}
    void xrun() noexcept override {}
    void shut_down(const char *) noexcept override {}

    std::atomic<long> begun{0};
    std::atomic<long> ended{0};

private:
    std::chrono::milliseconds busy_;
};

// The server cancels a client's process thread when the client deactivates
// or closes; caught inside process(), the cancellation ended the whole
// program. Each round deactivates while a call is under way: that call runs
// to its end and the thread stops after it.
TEST(JackClient, DeactivatingWhileProcessRunsLetsTheCallFinish) {
    testing::JackServer server(64);
    BusyHandler handler(50ms);
    Client client("busy", server.name());
    for (int round = 0; round < 3; ++round) {
        const long before = handler.begun.load();
        client.activate(handler);
        const auto until = std::chrono::steady_clock::now() + 10s;
        while (handler.begun.load() == before && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(1ms);
        ASSERT_GT(handler.begun.load(), before) << "round " << round << ": process() was never called";
        client.deactivate();
        EXPECT_EQ(handler.ended.load(), handler.begun.load()) << "round " << round;
    }
}

}  // namespace
}  // namespace tamberlyn::jack
