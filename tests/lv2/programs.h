// Runs the LV2 tools (lv2_validate, lv2apply, lv2file, jalv) as a user
// would, with LV2_PATH naming only the build's bundle folder.
#ifndef TAMBERLYN_TESTS_LV2_PROGRAMS_H
#define TAMBERLYN_TESTS_LV2_PROGRAMS_H

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/sound_files.h"

namespace tamberlyn::testing {

struct ProgramOutcome {
    int exit_code;       // -1 when killed by a signal
    std::string output;  // standard output and error together
};

// Runs `arguments` (the program first, looked up on PATH) under `timeout`
// (a hung tool fails the test instead of stalling it), preloading
// TAMBERLYN_LV2_PRELOAD when the build is instrumented.
inline ProgramOutcome run_program(const std::vector<std::string> &arguments, int time_limit_seconds = 60) {
    const TempDir logs;
    const auto log_path = logs / "output";
    const pid_t child = fork();
    if (child == 0) {
        const int log = open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(log, STDOUT_FILENO);
        dup2(log, STDERR_FILENO);
        setenv("LV2_PATH", TAMBERLYN_LV2_DIR, 1);
        if (*TAMBERLYN_LV2_PRELOAD) {
            setenv("LD_PRELOAD", TAMBERLYN_LV2_PRELOAD, 1);
            setenv("ASAN_OPTIONS", "detect_leaks=0:abort_on_error=1",
                   1);  // the tools' own leaks are not ours
        }
        const std::string limit = std::to_string(time_limit_seconds);
        std::vector<char *> argv = {const_cast<char *>("timeout"), const_cast<char *>(limit.c_str())};
        for (const auto &argument : arguments) argv.push_back(const_cast<char *>(argument.c_str()));
        argv.push_back(nullptr);
        execvp("timeout", argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_file(log_path)};
}

}  // namespace tamberlyn::testing

#endif
