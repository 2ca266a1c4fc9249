// `tamberlyn serve`: which files a request reaches, their types, and the
// server itself on the loopback address, stopped by SIGINT.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "host/cli/commands/serve.h"
#include "host/cli/errors.h"
#include "tests/support/cli_process.h"

namespace tamberlyn::cli {
namespace {

using testing::TempDir;

// A folder to serve, with a page, a module, a subfolder with its own index,
// and a file and a link outside it.
struct ServedTree {
    ServedTree() {
        // Creates the served folder and its subfolder in one call; the members below are already
        // initialised when this body runs.
        std::filesystem::create_directories(root / "sub");
        std::ofstream(root / "play.html") << "<p>page</p>";
        // Eight bytes, the length the HEAD request later expects.
        std::ofstream(root / "tamberlyn.wasm") << "WASMBODY";
        std::ofstream(root / "sub" / "index.html") << "<p>sub</p>";
        std::ofstream(outside / "secret.txt") << "secret";
        std::filesystem::create_symlink(outside / "secret.txt", root / "link.txt");
        // Taken once the folder exists, since canonical() fails on a missing path. It resolves
        // links in the temporary folder's own path, so that results can be compared with it.
        root_canonical = std::filesystem::canonical(root);
    }
    TempDir base;
    // Members are initialised in the order they are declared, so `base` must stay above the two
    // paths built from it.
    std::filesystem::path root = base / "served";
    // The served folder's direct parent, so that "/../secret.txt" points at a file that exists and
    // a refusal cannot be mistaken for a missing file.
    std::filesystem::path outside = base.path();
    std::filesystem::path root_canonical;
};

TEST(ServeTargets, NameOnlyFilesUnderTheFolder) {
    const ServedTree tree;
    // Escapes count as the characters they stand for: %70 is "p" and is accepted, while %2e%2e is
    // ".." and is refused like the plain form.
    const struct {
        const char *target;
        const char *file;  // relative to the folder; null: refused
    } cases[] = {
        {"/play.html", "play.html"},
        {"/play.html?test=1#top", "play.html"},
        {"/%70lay.html", "play.html"},
        {"/sub/", "sub/index.html"},
        {"/sub", "sub/index.html"},
        {"/./play.html", "play.html"},
        {"/", "index.html"},  // named, then not found: no listing
        {"/../secret.txt", nullptr},
        {"/sub/../../secret.txt", nullptr},
        {"/%2e%2e/secret.txt", nullptr},
        {"/link.txt", nullptr},  // a link leading outside
        {"/play.html%00.png", nullptr},
        {"/bad%zzescape", nullptr},
        {"play.html", nullptr},
        {"", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.target);
        const auto file = file_for_target(tree.root_canonical, c.target);
        if (c.file == nullptr) {
            EXPECT_FALSE(file.has_value());
        } else {
            // Stops the test here, because the next line dereferences the result.
            ASSERT_TRUE(file.has_value());
            EXPECT_EQ(*file, tree.root_canonical / c.file);
        }
    }
}

// The test creates none of these files, so the type has to come from the name alone; a name
// without an extension gets the general binary type.
TEST(ServeTargets, TypesOfThePagesFiles) {
    EXPECT_EQ(content_type("a/play.html"), "text/html; charset=utf-8");
    EXPECT_EQ(content_type("tamberlyn.mjs"), "text/javascript; charset=utf-8");
    EXPECT_EQ(content_type("processor.js"), "text/javascript; charset=utf-8");
    EXPECT_EQ(content_type("tamberlyn.wasm"), "application/wasm");
    EXPECT_EQ(content_type("x.png"), "image/png");
    EXPECT_EQ(content_type("noextension"), "application/octet-stream");
}

// One request on a fresh connection; the whole answer.
std::string fetch(int port, const std::string &request) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    // The text returned on failure matches no status line, so a server that cannot be reached
    // fails the caller's checks.
    if (connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        close(fd);
        return "(no connection)";
    }
    // Without MSG_NOSIGNAL, a server that closes early, as it may on the oversized header, could
    // end the test process with SIGPIPE.
    send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string answer;
    char chunk[4096];
    // Reads until the other end closes or an error occurs, so each answer is complete only because
    // the server closes the connection after it. Appending by count keeps zero bytes in the body.
    for (ssize_t got; (got = recv(fd, chunk, sizeof chunk, 0)) > 0;) answer.append(chunk, got);
    close(fd);
    return answer;
}

TEST(ServeCommand, ServesTheFolderOnLoopbackUntilInterrupted) {
    const ServedTree tree;
    // Kept apart from the served tree, so the logs are not among the files a request can reach.
    const TempDir logs;
    const pid_t child = fork();
    if (child == 0)
        testing::exec_tamberlyn({"serve", tree.root.string(), "--port", "0"}, logs / "out", logs / "err");
    // The address it prints once listening.
    int port = 0;
    // The slash after the digits matters: the log is read while the server writes it, and a
    // half-written port number does not match.
    const std::regex listening(R"(on http://127\.0\.0\.1:(\d+)/)");
    // Port 0 lets the system pick a free port, so the test has to learn it from the output. It
    // looks up to 200 times, 20 ms apart, about 4 seconds in all.
    for (int tries = 0; tries < 200 && port == 0; ++tries) {
        std::smatch found;
        const std::string out = testing::read_file(logs / "out");
        if (std::regex_search(out, found, listening))
            port = std::stoi(found[1]);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_NE(port, 0) << testing::read_file(logs / "err");

    const std::string page = fetch(port, "GET /play.html HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_NE(page.find("HTTP/1.1 200 OK"), std::string::npos) << page;
    EXPECT_NE(page.find("Content-Type: text/html"), std::string::npos);
    EXPECT_NE(page.find("<p>page</p>"), std::string::npos);
    const std::string module = fetch(port, "HEAD /tamberlyn.wasm HTTP/1.1\r\n\r\n");
    EXPECT_NE(module.find("Content-Type: application/wasm"), std::string::npos) << module;
    // HEAD still announces the size of the body it leaves out.
    EXPECT_NE(module.find("Content-Length: 8\r\n"), std::string::npos);
    EXPECT_EQ(module.find("WASMBODY"), std::string::npos);  // no body after HEAD
    // Paths that lead outside get the same 404 as a missing file, so the answer does not reveal
    // that the target exists.
    const struct {
        const char *request;
        const char *status;
    } refused[] = {
        {"GET /../secret.txt HTTP/1.1\r\n\r\n", "404"},
        {"GET /link.txt HTTP/1.1\r\n\r\n", "404"},
        {"GET / HTTP/1.1\r\n\r\n", "404"},  // no index.html, and no listing
        {"POST /play.html HTTP/1.1\r\n\r\n", "405"},
        {"GARBAGE\r\n\r\n", "400"},
    };
    for (const auto &r : refused) {
        SCOPED_TRACE(r.request);
        const std::string answer = fetch(port, r.request);
        // "HTTP/1.1 " is nine characters and the status three, hence twelve.
        EXPECT_EQ(answer.substr(0, 12), std::string("HTTP/1.1 ") + r.status);
        // This covers the file's content and its name alike, so an error page that repeated the
        // requested path would fail too.
        EXPECT_EQ(answer.find("secret"), std::string::npos);
    }
    // A header without end, longer than the bound, is cut off.
    EXPECT_EQ(fetch(port, "GET /" + std::string(20000, 'a')).substr(0, 12), "HTTP/1.1 400");

    kill(child, SIGINT);
    int status = 0;
    waitpid(child, &status, 0);
    // The server has to catch SIGINT and return normally; a process killed by the signal would not
    // count as exited.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << testing::read_file(logs / "err");
}

TEST(ServeCommand, RefusesWhatIsNotAFolder) {
    const TempDir dir;
    std::ofstream(dir / "file") << "x";
    // An ordinary file and a path that does not exist are refused alike, as usage errors.
    for (const auto &target : {dir / "file", dir / "missing"}) {
        const auto outcome = testing::tamberlyn({"serve", target.string(), "--port", "0"}, dir.path());
        EXPECT_EQ(outcome.exit_code, exit_usage);
        EXPECT_NE(outcome.err.find("is not a folder"), std::string::npos) << outcome.err;
    }
}

}  // namespace
}  // namespace tamberlyn::cli
