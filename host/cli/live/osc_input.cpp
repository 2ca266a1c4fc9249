/*
 * Receives UDP packets on one thread and turns the OSC messages in them into numbered text lines
 * for the handler. loop() sleeps in poll() until a packet comes, a held message falls due or the
 * stop flag needs a look. A packet goes through take_element(), which unpacks bundles recursively,
 * to take_message(), which hands the line on at once or puts it into held_ for deliver_due(). Only
 * that thread touches held_ and received_ once start() has run, so neither needs a lock. The
 * constructor has already bound the socket by then, so host() and port() can be read before
 * start().
 */
#include "host/cli/live/osc_input.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <lo/lo.h>

#include "host/cli/errors.h"
#include "host/runtime/console.h"
#include "host/runtime/message.h"

namespace tamberlyn::cli {

namespace {

constexpr std::size_t largest_packet = 65536;  // more than a UDP datagram holds
constexpr int deepest_bundle = 8;              // bundles within bundles
constexpr int idle_poll_ms = 50;               // how often the thread looks at its stop flag
constexpr std::string_view bundle_tag{"#bundle\0", 8};

std::uint32_t big_endian_32(const char *bytes) {
    // Read as unsigned, since a plain char of 0x80 or more could be negative and spoil the sum.
    // The bytes 00 00 01 F4 give 256 + 244 = 500.
    const auto *b = reinterpret_cast<const unsigned char *>(bytes);
    return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | b[3];
}

// lo_arg values may lie at any address in the packet: copied out before use.
template <class T>
T argument(const lo_arg *arg) {
    T value;
    std::memcpy(&value, arg, sizeof value);
    return value;
}

}  // namespace

OscAddress parse_osc_address(std::string_view text) {
    OscAddress address;
    std::string_view port = text;
    // The last colon divides host from port, so "[::1]:9000" gives the host "[::1]", whose
    // brackets are then taken off, and the port "9000". Without a colon the whole text is the port
    // and the host keeps its default.
    if (const std::size_t colon = text.rfind(':'); colon != std::string_view::npos) {
        std::string_view host = text.substr(0, colon);
        if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
            host = host.substr(1, host.size() - 2);
        if (host.empty()) throw UsageError("--osc: no host before ':' in '" + echo(text) + "'");
        address.host = host;
        port = text.substr(colon + 1);
    }
    // At most five digits are let through, so std::stoi below cannot overflow: "99999" gets as far
    // as the range check and is refused there.
    const bool digits =
        !port.empty() && port.size() <= 5 && port.find_first_not_of("0123456789") == std::string_view::npos;
    if (!digits || std::stoi(std::string(port)) > 65535)
        throw UsageError("--osc takes PORT or HOST:PORT, a port from 0 to 65535: not '" + echo(text) + "'");
    address.port = std::stoi(std::string(port));
    return address;
}

OscInput::OscInput(const OscAddress &address, Handler handler)
    : handler_(std::move(handler)), packet_(largest_packet) {
    const std::string port = std::to_string(address.port);
    const std::string where = "UDP port " + port + " of " + address.host;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo *found = nullptr;
    if (const int failed = getaddrinfo(address.host.c_str(), port.c_str(), &hints, &found); failed != 0)
        throw Failure("cannot listen for OSC messages on " + where + ": " + gai_strerror(failed));
    int error = 0;
    // A host name may resolve to several addresses. The first one that binds is kept, and socket_
    // >= 0 ends the search; if none does, the error of the last attempt is reported.
    for (const addrinfo *candidate = found; candidate != nullptr && socket_ < 0;
         candidate = candidate->ai_next) {
        socket_ = socket(candidate->ai_family, candidate->ai_socktype | SOCK_CLOEXEC, candidate->ai_protocol);
        if (socket_ >= 0 && bind(socket_, candidate->ai_addr, candidate->ai_addrlen) != 0) {
            error = errno;
            close(socket_);
            socket_ = -1;
        } else if (socket_ < 0) {
            error = errno;
        }
    }
    freeaddrinfo(found);
    if (socket_ < 0)
        throw Failure("cannot listen for OSC messages on " + where + ": " + std::strerror(error));
    // Port 0 lets the system choose, so the real port is known only by asking the bound socket.
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    char numeric_host[NI_MAXHOST];
    char numeric_port[NI_MAXSERV];
    if (getsockname(socket_, reinterpret_cast<sockaddr *>(&bound), &length) != 0 ||
        getnameinfo(reinterpret_cast<sockaddr *>(&bound), length, numeric_host, sizeof numeric_host,
                    numeric_port, sizeof numeric_port, NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
        // The destructor does not run when a constructor throws, so the socket has to be closed
        // here.
        close(socket_);
        throw Failure("cannot listen for OSC messages on " + where + ": cannot read the bound address");
    }
    host_ = numeric_host;
    port_ = std::atoi(numeric_port);
}

OscInput::~OscInput() {
    running_ = false;
    // The thread must be gone before the socket is closed, as it polls and reads that descriptor.
    if (thread_.joinable()) thread_.join();
    close(socket_);
}

void OscInput::start() {
    running_ = true;
    thread_ = std::thread([this] { loop(); });
}

void OscInput::loop() {
    while (running_.load()) {
        int wait = idle_poll_ms;
        if (!held_.empty()) {
            // Rounded up, so that poll() does not wake just before the message is due and spin:
            // 12.3 ms left becomes a wait of 13. A time already past gives 0, and a distant one is
            // capped at the idle interval.
            const auto next =
                std::chrono::ceil<std::chrono::milliseconds>(held_.begin()->first - Clock::now());
            wait = static_cast<int>(std::clamp<std::int64_t>(next.count(), 0, idle_poll_ms));
        }
        pollfd watch{socket_, POLLIN, 0};
        if (poll(&watch, 1, wait) > 0) {
            const ssize_t got = recv(socket_, packet_.data(), packet_.size(), 0);
            if (got >= 0) take_packet(packet_.data(), static_cast<std::size_t>(got));
        }
        deliver_due();
    }
}

void OscInput::deliver_due() {
    const auto now = Clock::now();
    // The multimap is sorted by time and keeps equal times in the order they were inserted, so
    // messages of one bundle come out in the order they had in it.
    while (!held_.empty() && held_.begin()->first <= now) {
        const Held due = std::move(held_.begin()->second);
        held_.erase(held_.begin());
        handler_(due.number, due.line, {});
    }
}

void OscInput::take_packet(const char *data, std::size_t size) { take_element(data, size, {}, 0); }

void OscInput::take_element(const char *data, std::size_t size, Clock::time_point due, int depth) {
    if (size < bundle_tag.size() || std::string_view(data, bundle_tag.size()) != bundle_tag)
        return take_message(data, size, due);
    // A bundle needs its 8-byte tag and an 8-byte time tag, 16 bytes at least. The packet itself
    // is depth 0, so eight levels are unpacked and a ninth is refused, which bounds the recursion.
    if (depth >= deepest_bundle || size < bundle_tag.size() + 8) {
        handler_(++received_, {}, "a malformed OSC bundle of " + std::to_string(size) + " bytes: dropped");
        return;
    }
    const lo_timetag time{big_endian_32(data + 8), big_endian_32(data + 12)};
    if (time.sec != 0 || time.frac != 1) {  // not "immediately"
        lo_timetag now;
        lo_timetag_now(&now);
        const double ahead = lo_timetag_diff(time, now);
        // A time already past leaves `due` as the enclosing bundle set it. The cap of 1e9 s keeps
        // the conversion in range: that is 1e18 ns, within a signed 64-bit count, while still far
        // beyond longest_hold.
        if (ahead > 0)
            due = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                     std::chrono::duration<double>(std::min(ahead, 1e9)));
    }
    for (std::size_t at = bundle_tag.size() + 8; at < size;) {
        const std::uint32_t length = at + 4 <= size ? big_endian_32(data + at) : UINT32_MAX;
        // The first test guards the second, since size - at - 4 would wrap around if fewer than
        // four bytes were left. In a bundle of 32 bytes the first element's length is at 16, and
        // may be at most 12. Elements before a malformed one have already been passed on.
        if (at + 4 > size || length > size - at - 4) {
            handler_(++received_, {},
                     "a malformed OSC bundle of " + std::to_string(size) + " bytes: the rest is dropped");
            return;
        }
        take_element(data + at + 4, length, due, depth + 1);
        at += 4 + length;
    }
}

void OscInput::take_message(const char *data, std::size_t size, Clock::time_point due) {
    // Counted before parsing, so that a refused message uses up a number too.
    const int number = ++received_;
    int result = 0;
    lo_message message = lo_message_deserialise(const_cast<char *>(data), size, &result);
    if (message == nullptr) {
        handler_(number, {}, "not an OSC message (" + std::to_string(size) + " bytes): dropped");
        return;
    }
    const std::string path(data, strnlen(data, size));
    const char *types = lo_message_get_types(message);
    lo_arg **argv = lo_message_get_argv(message);
    const int argc = lo_message_get_argc(message);
    std::string line = path.starts_with('/') ? path.substr(1) : path;
    std::string reason;
    // The first argument of an unsupported type sets `reason` and ends the loop; the partly built
    // line is then discarded.
    for (int i = 0; i < argc && reason.empty(); ++i) {
        line += ' ';
        switch (types[i]) {
        case LO_INT32: line += format_value(Value(argument<std::int32_t>(argv[i]))); break;
        case LO_INT64: line += std::to_string(argument<std::int64_t>(argv[i])); break;
        case LO_FLOAT: line += format_value(Value(static_cast<double>(argument<float>(argv[i])))); break;
        case LO_DOUBLE: line += format_value(Value(argument<double>(argv[i]))); break;
        case LO_STRING:
        case LO_SYMBOL: line += reinterpret_cast<const char *>(argv[i]); break;
        case LO_TRUE: line += "1"; break;
        case LO_FALSE: line += "0"; break;
        default:
            reason = "OSC argument " + std::to_string(i + 1) + " of " + path + " has type '" + types[i] +
                     "': send ints, floats, doubles, strings, symbols or true/false";
        }
    }
    // Freed ahead of the returns below. `argv` and `types` belong to the message and must not be
    // used after this, while `line` and `reason` hold their own text.
    lo_message_free(message);
    if (!reason.empty()) return handler_(number, {}, reason);
    // A default time point means "now". Messages that are due skip held_ and its limits.
    if (due == Clock::time_point() || due <= Clock::now()) return handler_(number, line, {});
    const double ahead = std::chrono::duration<double>(due - Clock::now()).count();
    if (due - Clock::now() > longest_hold) {
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.1f", ahead);
        return handler_(number, {},
                        "the message comes in a bundle timed " + std::string(seconds) +
                            " s ahead, more than " + std::to_string(longest_hold.count()) + " s: dropped");
    }
    if (held_.size() >= most_held)
        return handler_(number, {},
                        std::to_string(most_held) + " bundled messages wait for their time already: dropped");
    held_.emplace(due, Held{number, std::move(line)});
}

}  // namespace tamberlyn::cli
