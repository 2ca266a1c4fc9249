// `tamberlyn serve`: serves one folder's files over HTTP on the loopback
// address, for browsers that refuse module scripts and WebAssembly from
// file:// pages (the playground page).
#ifndef TAMBERLYN_HOST_CLI_COMMANDS_SERVE_H
#define TAMBERLYN_HOST_CLI_COMMANDS_SERVE_H

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace tamberlyn::cli {

struct ServeRequest {
    std::filesystem::path folder;  // the only files served are those under it
    int port = 8000;               // 0: any free port
};

// Serves GET and HEAD requests for files under the folder on 127.0.0.1 until
// SIGINT, SIGTERM or SIGHUP, one connection at a time; prints the address on
// `out` once listening. A folder's URL serves its index.html (never a
// listing). Requests are bounded: 8 KiB of header, 10 s to send it, 10 s for
// a stalled reader to take more of the answer. Throws UsageError for a folder
// that is not one, Failure when the port is taken.
void serve(const ServeRequest &request, std::ostream &out);

// The file a request target ("/play.html?x=1") names under `root` (a
// canonical folder): percent-decoded, the query dropped, a folder's
// index.html; none for a target that is not an absolute path, holds a NUL or
// a ".." segment, or resolves (through links) outside `root`.
std::optional<std::filesystem::path> file_for_target(const std::filesystem::path &root,
                                                     std::string_view target);

// The Content-Type for a file's extension; application/octet-stream for the unknown.
std::string_view content_type(const std::filesystem::path &file);

}  // namespace tamberlyn::cli

#endif
