// Messages over OSC: a UDP socket, on a thread of its own, turns each OSC
// message /NAME ARG... into the line "NAME ARG..." of a typed message (ints
// as "500", floats and doubles as "0.5" or "2000.0", strings and symbols as
// they are, true and false as 1 and 0) and hands it, numbered from 1, to a
// handler on that thread. A message with an argument of another type, or a
// packet that is not OSC, is handed over with the reason it is refused
// instead of a line.
//
// The socket listens on the loopback address unless another is asked for:
// anyone who can reach it can play the patch. The messages of a bundle timed
// in the future are held until their time, at most `most_held` of them and
// at most `longest_hold` ahead; others are refused as they come.
#ifndef TAMBERLYN_HOST_CLI_LIVE_OSC_INPUT_H
#define TAMBERLYN_HOST_CLI_LIVE_OSC_INPUT_H

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tamberlyn::cli {

// Where the socket listens.
struct OscAddress {
    std::string host = "127.0.0.1";  // a numeric address or a host name
    int port = 0;                    // 0: any free one
};

// "PORT" (on the loopback address) or "HOST:PORT" ("[V6ADDRESS]:PORT" for an
// IPv6 address); throws UsageError for anything else or a port beyond 65535.
OscAddress parse_osc_address(std::string_view text);

class OscInput {
public:
    // `reason` is empty for a line, else why the message was refused.
    using Handler = std::function<void(int number, const std::string &line, const std::string &reason)>;

    static constexpr std::size_t most_held = 4096;
    static constexpr std::chrono::seconds longest_hold{60};

    // Opens the socket; throws Failure if it cannot.
    OscInput(const OscAddress &address, Handler handler);
    ~OscInput();
    OscInput(const OscInput &) = delete;
    OscInput &operator=(const OscInput &) = delete;

    int port() const { return port_; }
    const std::string &host() const { return host_; }
    void start();

private:
    using Clock = std::chrono::steady_clock;
    struct Held {
        int number;
        std::string line;
    };

    void loop();
    void take_packet(const char *data, std::size_t size);
    // A bundle or a message; `due` is when its bundle is timed (Clock::time_point() for now).
    void take_element(const char *data, std::size_t size, Clock::time_point due, int depth);
    void take_message(const char *data, std::size_t size, Clock::time_point due);
    void deliver_due();

    Handler handler_;
    int socket_ = -1;
    int port_ = 0;
    std::string host_;
    std::thread thread_;
    std::atomic<bool> running_{false};
    int received_ = 0;
    std::vector<char> packet_;
    std::multimap<Clock::time_point, Held> held_;  // bundled messages waiting for their time
};

}  // namespace tamberlyn::cli

#endif
