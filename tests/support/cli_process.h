// Runs the tamberlyn executable as a user would, capturing what it prints:
// shared by the command-line tests.
#ifndef TAMBERLYN_TESTS_CLI_CLI_PROCESS_H
#define TAMBERLYN_TESTS_CLI_CLI_PROCESS_H

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/sound_files.h"

namespace tamberlyn::testing {

struct Outcome {
    int exit_code;
    std::string out;
    std::string err;
};

// In a forked child: sends standard output and error to the two files and
// becomes the executable with `arguments`; exits 127 if that fails.
[[noreturn]] inline void exec_tamberlyn(const std::vector<std::string> &arguments,
                                        const std::filesystem::path &out_path,
                                        const std::filesystem::path &err_path) {
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    std::vector<char *> argv = {const_cast<char *>(TAMBERLYN_CLI)};
    for (const auto &argument : arguments) argv.push_back(const_cast<char *>(argument.c_str()));
    argv.push_back(nullptr);
    execv(TAMBERLYN_CLI, argv.data());
    _exit(127);
}

// Runs the executable with `arguments` in folder `cwd`, capturing its output;
// with `file_size_limit`, no file it writes may grow beyond that many bytes
// (as on a full disk: writes fail with EFBIG).
inline Outcome tamberlyn(const std::vector<std::string> &arguments, const std::filesystem::path &cwd,
                         std::optional<rlim_t> file_size_limit = std::nullopt) {
    const TempDir logs;
    const auto out_path = logs / "stdout";
    const auto err_path = logs / "stderr";
    const pid_t child = fork();
    if (child == 0) {
        if (chdir(cwd.c_str()) != 0) _exit(127);
        if (file_size_limit) {
            signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{*file_size_limit, *file_size_limit};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(127);
        }
        exec_tamberlyn(arguments, out_path, err_path);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_file(out_path), read_file(err_path)};
}

}  // namespace tamberlyn::testing

#endif
