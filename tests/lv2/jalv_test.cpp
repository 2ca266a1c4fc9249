// Each plug-in played live by jalv on a private JACK dummy server: a sine
// client feeds it, a test client records it; the level played is our
// runtime's for the same sine, JACK sees the latency the plug-in reports, and
// a rebuilding setting changed while it plays goes through jalv's worker.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "tests/live/jack_session.h"
#include "tests/lv2/programs.h"
#include "tests/support/object_harness.h"
#include "tests/support/signals.h"

namespace tamberlyn::testing {
namespace {

constexpr double frequency = 220.0;
constexpr float amplitude = 0.4f;

// A JACK client playing a sine from its one output, "out".
class SineClient {
public:
    SineClient(const JackServer &server, const std::string &name) {
        jack_status_t status{};
        client_ =
            jack_client_open(name.c_str(), static_cast<jack_options_t>(JackNoStartServer | JackServerName),
                             &status, server.name().c_str());
        if (!client_) throw std::runtime_error("cannot open " + name);
        port_ = jack_port_register(client_, "out", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
        rate_ = jack_get_sample_rate(client_);
        jack_set_process_callback(client_, process, this);
        if (jack_activate(client_) != 0) throw std::runtime_error("cannot activate " + name);
    }
    ~SineClient() {
        jack_deactivate(client_);
        jack_client_close(client_);
    }
    SineClient(const SineClient &) = delete;
    SineClient &operator=(const SineClient &) = delete;
    std::string port() const { return jack_get_client_name(client_) + std::string(":out"); }

private:
    static int process(jack_nframes_t frames, void *self) {
        auto &client = *static_cast<SineClient *>(self);
        auto *out = static_cast<float *>(jack_port_get_buffer(client.port_, frames));
        for (jack_nframes_t i = 0; i < frames; ++i, ++client.time_)
            out[i] = amplitude *
                     static_cast<float>(
                         std::sin(2.0 * M_PI * frequency * static_cast<double>(client.time_) / client.rate_));
        return 0;
    }
    jack_client_t *client_ = nullptr;
    jack_port_t *port_ = nullptr;
    double rate_ = 44100.0;
    long time_ = 0;
};

// jalv in the background, its standard input a pipe kept open (it reads
// commands there, "SYMBOL = VALUE" among them).
class Jalv {
public:
    Jalv(const JackServer &server, const std::string &name, const std::vector<std::string> &controls,
         const std::string &uri) {
        std::signal(SIGPIPE, SIG_IGN);
        int ends[2];
        if (pipe(ends) != 0) throw std::runtime_error("pipe failed");
        pid_ = fork();
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            setenv("JACK_DEFAULT_SERVER", server.name().c_str(), 1);
            setenv("LV2_PATH", TAMBERLYN_LV2_DIR, 1);
            if (*TAMBERLYN_LV2_PRELOAD) {
                setenv("LD_PRELOAD", TAMBERLYN_LV2_PRELOAD, 1);
                setenv("ASAN_OPTIONS", "detect_leaks=0:abort_on_error=1", 1);
            }
            const int log = open((logs_ / "log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(log, STDOUT_FILENO);
            dup2(log, STDERR_FILENO);
            dup2(ends[0], STDIN_FILENO);
            close(ends[1]);
            std::vector<std::string> arguments = {"timeout", "60", "jalv", "-n", name};
            for (const auto &control : controls) arguments.insert(arguments.end(), {"-c", control});
            arguments.push_back(uri);
            std::vector<char *> argv;
            for (auto &argument : arguments) argv.push_back(argument.data());
            argv.push_back(nullptr);
            execvp("timeout", argv.data());
            _exit(127);
        }
        close(ends[0]);
        input_ = ends[1];
    }
    ~Jalv() {
        close(input_);
        kill(pid_, SIGTERM);
        wait_for_exit(pid_, 5s);
    }
    Jalv(const Jalv &) = delete;
    Jalv &operator=(const Jalv &) = delete;

    bool type(const std::string &text) {
        return write(input_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    }
    bool running() { return waitpid(pid_, nullptr, WNOHANG) == 0; }
    std::string log() const { return read_file(logs_ / "log"); }

private:
    TempDir logs_;
    pid_t pid_ = -1;
    int input_ = -1;
};

struct Case {
    const char *name;
    const char *uri;
    const char *class_name;
    std::vector<std::string> inputs;    // the plug-in's audio inputs, each fed the sine
    std::vector<std::string> controls;  // jalv's -c SYMBOL=VALUE
    std::vector<Message> messages;      // what our runtime is sent for them
    std::string rebuild;                // typed while it plays, or ""
};

void PrintTo(const Case &c, std::ostream *out) { *out << c.name; }

const Case cases[] = {
    {"nimbrel",
     "urn:tamberlyn:lv2:nimbrel",
     "nimbrel~",
     {"in"},
     {"cutoff=400", "resonance=0.5"},
     {Message::number_float(1, 400.0), Message::number_float(2, 0.5)},
     ""},
    {"trembalk",
     "urn:tamberlyn:lv2:trembalk",
     "trembalk~",
     {"driver", "filter"},
     {"threshold=0"},
     {Message::number_float(2, 0.0)},
     "overlap = 8\n"},
    {"quellory",
     "urn:tamberlyn:lv2:quellory",
     "quellory~",
     {"in"},
     {"playthrough=1"},
     {Message::named("playthrough", {1.0})},
     "size = 500\n"},
};

// The level of the last half of our runtime's output for the sine.
double our_level(const Case &c) {
    HarnessOptions options;
    options.signal_inlets = c.inputs.size() == 2 ? std::vector<int>{0, 1} : std::vector<int>{0};
    ObjectHarness harness(c.class_name, {}, options);
    for (const Message &message : c.messages) EXPECT_TRUE(harness.send(message));
    const std::size_t frames = 64 * 1400;
    const auto sine_input = sine(frames, frequency, amplitude, 44100.0);
    const auto out = harness.run(std::vector<std::vector<float>>(c.inputs.size(), sine_input), frames / 64);
    return rms(tail(out[0], frames / 2));
}

class Lv2Jalv : public ::testing::TestWithParam<Case> {};

TEST_P(Lv2Jalv, PlaysOnAJackServer) {
    const Case &c = GetParam();
    JackServer server(256);
    const std::string name = std::string("jalv_") + c.name;
    Jalv jalv(server, name, c.controls, c.uri);
    SineClient source(server, "sine");
    TestClient recorder(server, "recorder", 1);
    for (const auto &input : c.inputs)
        ASSERT_TRUE(recorder.connect_when_there(source.port(), name + ":" + input, 20s)) << jalv.log();
    ASSERT_TRUE(recorder.connect_when_there(name + ":out", recorder.port("in_1"), 20s)) << jalv.log();

    const auto wait_for_frames = [&](std::size_t frames) {
        const auto until = std::chrono::steady_clock::now() + 30s;
        while (recorder.recorded_frames() < frames && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(10ms);
        return recorder.recorded_frames() >= frames;
    };
    ASSERT_TRUE(wait_for_frames(44100)) << jalv.log();
    std::size_t rebuilt_at = 0;
    if (!c.rebuild.empty()) {
        ASSERT_TRUE(jalv.type(c.rebuild));
        rebuilt_at = recorder.recorded_frames();
        ASSERT_TRUE(wait_for_frames(rebuilt_at + 44100)) << jalv.log();
    }
    EXPECT_TRUE(jalv.running()) << jalv.log();
    const std::vector<float> played = recorder.recording(0);
    EXPECT_TRUE(all_finite(played));
    // The steady level before the rebuild (and, for a rebuild that keeps the
    // sound as it was, after it): our runtime's, within what the sine's phase
    // against the vector grid can change.
    const std::size_t before = rebuilt_at ? rebuilt_at : played.size();
    const double level = our_level(c);
    EXPECT_GT(level, 0.01);
    EXPECT_NEAR(rms(slice(played, before / 2, before)), level, 0.02 * level) << jalv.log();
    if (rebuilt_at) {
        // The object is held silent from the boundary where the change
        // arrives until the worker has rebuilt it: at least one vector of
        // zeros, which the sine never plays; then it sounds again.
        std::size_t zeros = 0, longest = 0;
        for (std::size_t t = rebuilt_at - 1024; t < played.size(); ++t) {
            zeros = played[t] == 0.0f ? zeros + 1 : 0;
            longest = std::max(longest, zeros);
        }
        EXPECT_GE(longest, 64u) << "no vector held for the rebuild: " << jalv.log();
        EXPECT_GT(rms(tail(played, 22050)), 0.5 * level) << "silent after the rebuild: " << jalv.log();
    }
    // JACK knows the plug-in's latency.
    const jack_port_t *out = jack_port_by_name(recorder.handle(), (name + ":out").c_str());
    ASSERT_NE(out, nullptr);
    jack_latency_range_t range{};
    jack_port_get_latency_range(const_cast<jack_port_t *>(out), JackPlaybackLatency, &range);
    EXPECT_EQ(range.min, 63u);
}

INSTANTIATE_TEST_SUITE_P(EachPlugin, Lv2Jalv, ::testing::ValuesIn(cases),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tamberlyn::testing
