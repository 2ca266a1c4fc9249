/*
 * Answers HTTP requests for files on one thread, one connection at a time. serve() polls the
 * listening socket and passes an accepted connection to answer(), which reads the header, turns
 * the target into a path through file_for_target() and streams that file back. Replies announce
 * "Connection: close", and the Socket destructor then closes the descriptor, so nothing carries
 * over between requests. Waits for a connection or a header are short polls, so that
 * interrupt_requested() is looked at again and again.
 */
#include "host/cli/commands/serve.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <string>

#include "host/cli/errors.h"
#include "host/cli/files/stream.h"

namespace tamberlyn::cli {

namespace {

// Tested before a read of up to 2048 bytes, so the string may reach 8192 + 2048 = 10240 bytes
// before it is refused.
constexpr std::size_t longest_header = 8192;
constexpr auto header_time = std::chrono::seconds(10);
constexpr int poll_ms = 200;  // how often a wait looks for an interrupt

// A socket closed when it goes out of scope.
class Socket {
public:
    // Takes ownership of `fd`. A negative one, from a failed socket() or accept4(), is accepted
    // and never closed; the caller tests fd() for it.
    explicit Socket(int fd) : fd_(fd) {}
    ~Socket() {
        if (fd_ >= 0) close(fd_);
    }
    // A copy would close the same descriptor twice, and the second close could hit a descriptor
    // opened in between.
    Socket(const Socket &) = delete;
    Socket &operator=(const Socket &) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

// Gives -1 for a character that is no hex digit, which percent_decoded() tests before it combines
// two digits.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The path with %XX decoded; none for a bad escape.
std::optional<std::string> percent_decoded(std::string_view path) {
    std::string decoded;
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (path[i] != '%') {
            decoded += path[i];
            continue;
        }
        // The length test comes first, so the two lookups stay inside the path: "%4" at the end is
        // refused without reading past it.
        if (i + 2 >= path.size() || hex_digit(path[i + 1]) < 0 || hex_digit(path[i + 2]) < 0)
            return std::nullopt;
        // "%41" gives 4 * 16 + 1 = 65, the letter A. The result is not decoded again: "%2541"
        // becomes "%41" and stays so.
        decoded += static_cast<char>(hex_digit(path[i + 1]) * 16 + hex_digit(path[i + 2]));
        i += 2;
    }
    return decoded;
}

// send() may take only part of the data, so the loop drops what was taken and goes on with the
// rest. MSG_NOSIGNAL turns a peer that has gone away into an error return; without it SIGPIPE
// would end the whole server.
bool send_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t sent = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        // A signal that did not ask for a stop only repeats the send. Other errors give false,
        // among them the send timeout that serve() sets on the connection.
        if (sent < 0 && errno == EINTR && !interrupt_requested()) continue;
        if (sent <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

// The body repeats the status, so 404 sends "404 Not Found\n" with a Content-Length of 14. A
// failed send is ignored, since the callers return straight afterwards.
void send_status(int fd, int status, std::string_view reason) {
    const std::string body = std::to_string(status) + " " + std::string(reason) + "\n";
    send_all(fd, "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) +
                     "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
                     std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
}

// Reads the request's header (up to the blank line); none when it is too
// long, too slow or the peer goes away.
std::optional<std::string> read_header(int fd) {
    std::string header;
    const auto deadline = std::chrono::steady_clock::now() + header_time;
    char chunk[2048];
    // The search covers the whole string each time, so a blank line split between two reads is
    // still found.
    while (header.find("\r\n\r\n") == std::string::npos) {
        if (header.size() > longest_header || std::chrono::steady_clock::now() > deadline ||
            interrupt_requested())
            return std::nullopt;
        pollfd waiting{fd, POLLIN, 0};
        const int ready = poll(&waiting, 1, poll_ms);
        // A poll cut short by a signal falls through to `continue`, and the loop's top then checks
        // for an interrupt and the deadline.
        if (ready < 0 && errno != EINTR) return std::nullopt;
        if (ready <= 0) continue;
        const ssize_t got = recv(fd, chunk, sizeof chunk, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return std::nullopt;
        header.append(chunk, static_cast<std::size_t>(got));
    }
    return header;
}

void answer(int fd, const std::filesystem::path &root) {
    const auto header = read_header(fd);
    if (!header) {
        send_status(fd, 400, "Bad Request");
        return;
    }
    // "METHOD TARGET VERSION" on the first line.
    const std::string_view line = std::string_view(*header).substr(0, header->find("\r\n"));
    // For "GET /a.js HTTP/1.1" the spaces are at 3 and 9, so the target is the 5 characters from 4
    // on. With no first space, npos is passed on to `second`, and one test covers both cases.
    const std::size_t first = line.find(' ');
    const std::size_t second = first == std::string_view::npos ? first : line.find(' ', first + 1);
    if (second == std::string_view::npos) {
        send_status(fd, 400, "Bad Request");
        return;
    }
    const std::string_view method = line.substr(0, first);
    const std::string_view target = line.substr(first + 1, second - first - 1);
    if (method != "GET" && method != "HEAD") {
        send_status(fd, 405, "Method Not Allowed");
        return;
    }
    const auto file = file_for_target(root, target);
    // With an error code, a file that cannot be examined counts as not regular and ends in a 404
    // instead of an exception that would stop the server.
    std::error_code failed;
    if (!file || !std::filesystem::is_regular_file(*file, failed)) {
        send_status(fd, 404, "Not Found");
        return;
    }
    std::ifstream in(*file, std::ios::binary);
    const std::uintmax_t size = std::filesystem::file_size(*file, failed);
    if (!in || failed) {
        send_status(fd, 403, "Forbidden");
        return;
    }
    if (!send_all(fd, "HTTP/1.1 200 OK\r\nContent-Type: " + std::string(content_type(*file)) +
                          "\r\nContent-Length: " + std::to_string(size) +
                          "\r\nCache-Control: no-cache\r\nX-Content-Type-Options: nosniff\r\nConnection: "
                          "close\r\n\r\n") ||
        method == "HEAD")
        return;
    char chunk[65536];
    // The last read usually comes up short and fails, yet gcount() still holds its bytes: 100000
    // bytes go out as 65536 and then 34464. The read after that counts 0 and ends the loop.
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0)
        if (!send_all(fd, std::string_view(chunk, static_cast<std::size_t>(in.gcount())))) return;
}

}  // namespace

std::optional<std::filesystem::path> file_for_target(const std::filesystem::path &root,
                                                     std::string_view target) {
    // Cut before decoding, so that an encoded "%3F" stays part of the file name instead of
    // starting a query.
    target = target.substr(0, target.find_first_of("?#"));
    if (target.empty() || target.front() != '/') return std::nullopt;
    const auto decoded = percent_decoded(target);
    // NUL is looked for after decoding because "%00" only becomes one there.
    if (!decoded || decoded->find('\0') != std::string::npos) return std::nullopt;
    std::filesystem::path relative;
    for (const auto &segment : std::filesystem::path(decoded->substr(1))) {
        if (segment == "..") return std::nullopt;
        if (!segment.empty() && segment != ".") relative /= segment;
    }
    std::error_code failed;
    // The weak form accepts a path whose end does not exist, so a missing file still gets a path
    // here and answer() reports it as 404.
    std::filesystem::path file = std::filesystem::weakly_canonical(root / relative, failed);
    if (failed) return std::nullopt;
    if (std::filesystem::is_directory(file, failed)) file /= "index.html";
    // Resolved a second time because index.html may itself be a link.
    file = std::filesystem::weakly_canonical(file, failed);
    if (failed) return std::nullopt;
    // Inside root: root's parts are a prefix of the file's.
    const auto [end, file_at] = std::mismatch(root.begin(), root.end(), file.begin(), file.end());
    // Whole parts are compared, not characters: with root /srv/site, /srv/site2/a differs at
    // "site2", though a string prefix test would let it through. The test is needed even without
    // ".." segments, since a link or a second leading slash, which makes `relative` absolute, can
    // lead out of root. A path equal to root names no file.
    if (end != root.end() || file_at == file.end()) return std::nullopt;
    return file;
}

std::string_view content_type(const std::filesystem::path &file) {
    static const std::pair<std::string_view, std::string_view> types[] = {
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".wasm", "application/wasm"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json"},
        {".png", "image/png"},
        {".svg", "image/svg+xml"},
        {".wav", "audio/wav"},
        {".flac", "audio/flac"},
        {".ogg", "audio/ogg"},
        {".txt", "text/plain; charset=utf-8"},
        {".tpatch", "text/plain; charset=utf-8"},
    };
    // Compared with case, so ".HTML" is not found in the table. The views returned point at string
    // literals and outlive the call.
    const std::string extension = file.extension().string();
    for (const auto &[known, type] : types)
        if (extension == known) return type;
    return "application/octet-stream";
}

void serve(const ServeRequest &request, std::ostream &out) {
    std::error_code failed;
    // file_for_target() compares path parts with this root, so its links must be resolved here
    // first.
    const std::filesystem::path root = std::filesystem::canonical(request.folder, failed);
    if (failed || !std::filesystem::is_directory(root))
        throw UsageError("serve: '" + request.folder.string() + "' is not a folder");
    if (request.port < 0 || request.port > 65535)
        throw UsageError("serve: port " + std::to_string(request.port) + " is not 0 to 65535");

    const Socket listener(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (listener.fd() < 0) throw Failure(std::string("serve: cannot make a socket: ") + std::strerror(errno));
    const int reuse = 1;
    // Lets a restarted server bind the port while connections of the previous run are still
    // winding down.
    setsockopt(listener.fd(), SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(request.port));
    if (bind(listener.fd(), reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0 ||
        listen(listener.fd(), 16) != 0)
        throw Failure("serve: cannot listen on 127.0.0.1:" + std::to_string(request.port) + ": " +
                      std::strerror(errno));
    // Reads the address back, because with port 0 the system picks the port during bind().
    socklen_t length = sizeof address;
    getsockname(listener.fd(), reinterpret_cast<sockaddr *>(&address), &length);
    out << "Serving " << root.string() << " on http://127.0.0.1:" << ntohs(address.sin_port)
        << "/  (Ctrl-C stops)" << std::endl;

    while (!interrupt_requested()) {
        pollfd waiting{listener.fd(), POLLIN, 0};
        // Covers both a timeout and a poll broken off by a signal; either way the loop condition
        // looks for the interrupt.
        if (poll(&waiting, 1, poll_ms) <= 0) continue;
        const Socket connection(accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC));
        if (connection.fd() < 0) continue;
        // A reader that stalls gives up its turn after the same time as a slow header.
        const timeval stall{std::chrono::seconds(header_time).count(), 0};
        setsockopt(connection.fd(), SOL_SOCKET, SO_SNDTIMEO, &stall, sizeof stall);
        answer(connection.fd(), root);
    }
    out << "Stopped serving." << std::endl;
}

}  // namespace tamberlyn::cli
