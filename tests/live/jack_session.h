// What the live tests run against: a JACK server of their own on the dummy
// back end (stopped with the object, and by a time limit should the test die),
// small JACK clients that record ports and send MIDI, and the tamberlyn
// executable run in the background with a pipe on its standard input.
#ifndef TAMBERLYN_TESTS_LIVE_JACK_SESSION_H
#define TAMBERLYN_TESTS_LIVE_JACK_SESSION_H

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <jack/jack.h>
#include <jack/midiport.h>

#include <array>
#include <atomic>
#include <csignal>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/cli_process.h"
#include "tests/support/sound_files.h"

namespace tamberlyn::testing {

using namespace std::chrono_literals;

// Longest a server may live, whatever happens to the test.
constexpr int server_time_limit_seconds = 170;

inline void wait_for_exit(pid_t child, std::chrono::milliseconds patience) {
    const auto until = std::chrono::steady_clock::now() + patience;
    while (std::chrono::steady_clock::now() < until) {
        if (waitpid(child, nullptr, WNOHANG) == child) return;
        std::this_thread::sleep_for(5ms);
    }
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
}

// `jackd --no-realtime -n NAME -t 5000 -d dummy -r 44100 -p PERIOD` under
// `timeout`. The client timeout of 5 s (JACK's default is half a second)
// keeps a busy machine, or a sanitizer build, from having the server drop a
// slow client as unresponsive.
class JackServer {
public:
    explicit JackServer(int period) : name_(unique_name()) {
        jack_set_error_function(+[](const char *) {});  // the probes below fail until the server is up
        const std::string log = (logs_ / "jackd.log").string();
        pid_ = fork();
        if (pid_ == 0) {
            // Should the test process die, the server goes with it.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            setenv("JACK_NO_AUDIO_RESERVATION", "1", 1);
            unsetenv("JACK_PROMISCUOUS_SERVER");
            const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(out, STDOUT_FILENO);
            dup2(out, STDERR_FILENO);
            const std::string limit = std::to_string(server_time_limit_seconds);
            const std::string frames = std::to_string(period);
            execlp("timeout", "timeout", "-s", "TERM", limit.c_str(), "jackd", "--no-realtime", "-n",
                   name_.c_str(), "-t", "5000", "-d", "dummy", "-r", "44100", "-p", frames.c_str(),
                   static_cast<char *>(nullptr));
            _exit(127);
        }
        // Ready once a client can open on it. Each try runs in a child of its
        // own: a client that maps the server's shared memory while the server
        // is still making it can die of SIGBUS.
        const auto until = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < until) {
            if (probe()) return;
            std::this_thread::sleep_for(50ms);
        }
        stop();
        throw std::runtime_error("jackd did not start: " + read_file(logs_ / "jackd.log"));
    }
    ~JackServer() { stop(); }
    JackServer(const JackServer &) = delete;
    JackServer &operator=(const JackServer &) = delete;

    const std::string &name() const { return name_; }

    // Stops the server (as a crash or a shutdown would look to its clients)
    // and removes what it and its clients left in /dev/shm.
    void stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        wait_for_exit(pid_, 5s);
        pid_ = -1;
        std::error_code ignored;
        for (const auto &entry : std::filesystem::directory_iterator("/dev/shm", ignored)) {
            const std::string file = entry.path().filename();
            if (file.find("_" + name_ + "_") != std::string::npos || file.ends_with("_" + name_))
                std::filesystem::remove(entry.path(), ignored);
        }
    }

private:
    bool probe() const {
        const pid_t child = fork();
        if (child == 0) {
            jack_status_t status{};
            jack_client_t *client =
                jack_client_open("probe", static_cast<jack_options_t>(JackNoStartServer | JackServerName),
                                 &status, name_.c_str());
            if (client != nullptr) jack_client_close(client);
            _exit(client != nullptr ? 0 : 1);
        }
        int status = 0;
        const auto until = std::chrono::steady_clock::now() + 5s;
        while (std::chrono::steady_clock::now() < until) {
            if (waitpid(child, &status, WNOHANG) == child)
                return WIFEXITED(status) && WEXITSTATUS(status) == 0;
            std::this_thread::sleep_for(5ms);
        }
        wait_for_exit(child, 1ms);
        return false;
    }

    static std::string unique_name() {
        static std::atomic<int> next{0};
        return "tamberlyn-test-" + std::to_string(getpid()) + "-" + std::to_string(next++);
    }

    TempDir logs_;
    std::string name_;
    pid_t pid_ = -1;
};

// A test client: records its audio inputs from the moment it is activated
// (with the frame time of each period) and sends MIDI events from its output
// at the periods asked for.
class TestClient {
public:
    struct Event {
        std::vector<std::uint8_t> bytes;
        std::optional<jack_nframes_t> sent_at = {};  // frame time of the period it went out in
    };

    TestClient(const JackServer &server, const std::string &name, int inputs, bool midi_out = false,
               std::size_t capacity = 44100 * 10) {
        jack_status_t status{};
        client_ =
            jack_client_open(name.c_str(), static_cast<jack_options_t>(JackNoStartServer | JackServerName),
                             &status, server.name().c_str());
        if (client_ == nullptr) throw std::runtime_error("cannot open test client " + name);
        for (int i = 0; i < inputs; ++i) {
            ports_.push_back(jack_port_register(client_, ("in_" + std::to_string(i + 1)).c_str(),
                                                JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0));
            recorded_.emplace_back();
            recorded_.back().reserve(capacity);
        }
        if (midi_out)
            midi_ = jack_port_register(client_, "midi_out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
        period_starts_.reserve(capacity / 16);
        jack_set_process_callback(client_, process, this);
        jack_set_xrun_callback(
            client_,
            [](void *self) {
                ++static_cast<TestClient *>(self)->xruns_;
                return 0;
            },
            this);
        if (jack_activate(client_) != 0) throw std::runtime_error("cannot activate test client " + name);
    }
    ~TestClient() {
        jack_deactivate(client_);
        jack_client_close(client_);
    }

    jack_client_t *handle() const { return client_; }
    std::string port(const std::string &short_name) const {
        return jack_get_client_name(client_) + (":" + short_name);
    }

    // Connects `from` to `to` once both exist and their clients are active.
    bool connect_when_there(const std::string &from, const std::string &to,
                            std::chrono::milliseconds patience = 5s) {
        const auto until = std::chrono::steady_clock::now() + patience;
        while (std::chrono::steady_clock::now() < until) {
            if (jack_port_by_name(client_, from.c_str()) && jack_port_by_name(client_, to.c_str()) &&
                jack_connect(client_, from.c_str(), to.c_str()) == 0)
                return true;
            std::this_thread::sleep_for(1ms);
        }
        return false;
    }

    // Queues an event for the next period; returns its index for sent_at().
    std::size_t send(std::vector<std::uint8_t> bytes) {
        events_[queued_].bytes = std::move(bytes);
        return queued_++;
    }
    std::optional<jack_nframes_t> sent_at(std::size_t event) const {
        return event < sent_.load() ? events_[event].sent_at : std::nullopt;
    }

    // Stops recording and returns channel `index`.
    std::vector<float> recording(int index) {
        jack_deactivate(client_);
        return recorded_[static_cast<std::size_t>(index)];
    }
    // The xruns the server has reported to this client.
    long xruns() const { return xruns_.load(); }

    // The last sample input `index` received, while recording.
    float last_sample(int index) const { return last_sample_.at(static_cast<std::size_t>(index)).load(); }

    // Waits until input `index` has just received `value`; false after `patience`.
    bool hears(int index, float value, std::chrono::milliseconds patience = 10s) const {
        const auto until = std::chrono::steady_clock::now() + patience;
        while (last_sample(index) != value) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(1ms);
        }
        return true;
    }

    // Frames recorded so far: what is recorded from now on comes through the
    // connections made until now.
    std::size_t recorded_frames() const { return recorded_frames_.load(); }

    // Frame time of recorded sample `index` (periods of the server's current size).
    jack_nframes_t frame_of(std::size_t index) const {
        const jack_nframes_t period = jack_get_buffer_size(client_);
        return period_starts_.at(index / period) + static_cast<jack_nframes_t>(index % period);
    }

private:
    static int process(jack_nframes_t frames, void *self) {
        static_cast<TestClient *>(self)->run(frames);
        return 0;
    }

    void run(jack_nframes_t frames) {
        const jack_nframes_t start = jack_last_frame_time(client_);
        if (period_starts_.size() < period_starts_.capacity()) period_starts_.push_back(start);
        for (std::size_t i = 0; i < ports_.size(); ++i) {
            const auto *in = static_cast<const float *>(jack_port_get_buffer(ports_[i], frames));
            auto &into = recorded_[i];
            const std::size_t room = into.capacity() - into.size();
            into.insert(into.end(), in, in + std::min<std::size_t>(frames, room));
        }
        for (std::size_t i = 0; i < ports_.size() && i < last_sample_.size(); ++i)
            last_sample_[i] = static_cast<const float *>(jack_port_get_buffer(ports_[i], frames))[frames - 1];
        recorded_frames_ += frames;
        if (midi_ != nullptr) {
            void *buffer = jack_port_get_buffer(midi_, frames);
            jack_midi_clear_buffer(buffer);
            for (std::size_t e = sent_.load(); e < queued_.load(); ++e) {
                jack_midi_event_write(buffer, 0, events_[e].bytes.data(), events_[e].bytes.size());
                events_[e].sent_at = start;
                sent_ = e + 1;
            }
        }
    }

    jack_client_t *client_ = nullptr;
    std::vector<jack_port_t *> ports_;
    std::vector<std::vector<float>> recorded_;
    std::vector<jack_nframes_t> period_starts_;
    jack_port_t *midi_ = nullptr;
    std::array<Event, 64> events_{};
    std::atomic<std::size_t> queued_{0};
    std::atomic<std::size_t> sent_{0};
    std::atomic<std::size_t> recorded_frames_{0};
    std::atomic<long> xruns_{0};
    std::array<std::atomic<float>, 8> last_sample_{};  // of the first inputs
};

// tamberlyn running in the background in `cwd`, its standard input a pipe;
// with `file_size_limit`, no file it writes may grow beyond that many bytes
// (as on a full disk: writes fail with EFBIG).
class Background {
public:
    Background(const std::vector<std::string> &arguments, const std::filesystem::path &cwd,
               const std::map<std::string, std::string> &environment = {},
               std::optional<rlim_t> file_size_limit = std::nullopt) {
        // A run that has ended makes type() return false, not kill the test.
        std::signal(SIGPIPE, SIG_IGN);
        int pipe_ends[2];
        if (pipe(pipe_ends) != 0) throw std::runtime_error("pipe failed");
        const auto out_path = logs_ / "stdout";
        const auto err_path = logs_ / "stderr";
        pid_ = fork();
        if (pid_ == 0) {
            if (chdir(cwd.c_str()) != 0) _exit(127);
            for (const auto &[name, value] : environment) setenv(name.c_str(), value.c_str(), 1);
            if (file_size_limit) {
                std::signal(SIGXFSZ, SIG_IGN);
                const rlimit limit{*file_size_limit, *file_size_limit};
                if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(127);
            }
            dup2(pipe_ends[0], STDIN_FILENO);
            close(pipe_ends[1]);
            exec_tamberlyn(arguments, out_path, err_path);
        }
        close(pipe_ends[0]);
        input_ = pipe_ends[1];
    }
    ~Background() {
        close_input();
        if (pid_ > 0) wait_for_exit(pid_, 1ms);
    }
    Background(const Background &) = delete;
    Background &operator=(const Background &) = delete;

    // Writes to its standard input; false if it is gone.
    bool type(const std::string &text) {
        std::size_t done = 0;
        while (done < text.size()) {
            const ssize_t wrote = write(input_, text.data() + done, text.size() - done);
            if (wrote <= 0) return false;
            done += static_cast<std::size_t>(wrote);
        }
        return true;
    }
    void close_input() {
        if (input_ >= 0) close(input_);
        input_ = -1;
    }
    void signal(int number) { kill(pid_, number); }
    pid_t pid() const { return pid_; }

    // Waits until its standard error holds `text`; returns what it holds then, or "" after `patience`.
    std::string wait_for_error_text(const std::string &text, std::chrono::milliseconds patience = 20s) const {
        const auto until = std::chrono::steady_clock::now() + patience;
        while (std::chrono::steady_clock::now() < until) {
            if (std::string err = read_file(logs_ / "stderr"); err.find(text) != std::string::npos)
                return err;
            std::this_thread::sleep_for(5ms);
        }
        return {};
    }

    // Waits for the exit (killing it after `patience`) and returns what it printed.
    Outcome finish(std::chrono::milliseconds patience = 30s) {
        close_input();
        int status = 0;
        const auto until = std::chrono::steady_clock::now() + patience;
        bool exited = false;
        while (!exited && std::chrono::steady_clock::now() < until) {
            exited = waitpid(pid_, &status, WNOHANG) == pid_;
            if (!exited) std::this_thread::sleep_for(5ms);
        }
        if (!exited) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
        }
        pid_ = -1;
        return {exited && WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_file(logs_ / "stdout"),
                read_file(logs_ / "stderr")};
    }

private:
    TempDir logs_;
    pid_t pid_ = -1;
    int input_ = -1;
};

}  // namespace tamberlyn::testing

#endif
