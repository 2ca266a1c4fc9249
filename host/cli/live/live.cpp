#include "host/cli/live/live.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include <jack/midiport.h>

#include "host/builtins/builtins.h"
#include "host/cli/errors.h"
#include "host/cli/loading.h"
#include "host/cli/live/osc_input.h"
#include "host/jack/client.h"
#include "host/jack/file_streams.h"
#include "host/jack/ring_buffer.h"

namespace tamberlyn::cli {

namespace {

using jack::PortKind;

constexpr int default_vector_size = 64;
constexpr std::size_t message_queue_capacity = 4096;  // typed messages waiting for a period
constexpr std::size_t console_queue_capacity = 256;   // console lines waiting for the main thread
constexpr std::chrono::milliseconds main_poll{10};
constexpr std::size_t longest_typed_line = 65536;  // bytes; a longer stdin line is dropped
constexpr int no_instance = -1;                    // a line of the host's own
constexpr const char *server_gone = "the JACK server shut down";

// A console line as it crosses threads: fixed size, so queuing it allocates nothing.
struct QueuedLine {
    LineKind kind;
    int instance;          // that posted it, or no_instance
    bool cut;              // the text was longer than its capacity
    std::uint16_t length;  // of text, at most its capacity
    char text[254];
};

// Console lines posted on one thread at a time (the real-time thread while
// the patch runs, the main thread otherwise), written out by the main thread
// with their instance, control characters escaped. Longer lines are cut (at a
// character boundary) and marked so; lines beyond the queue's capacity are
// counted, not kept, and the count is shown as "N LINES ... REASON".
class QueuedConsole final : public ConsoleSink {
public:
    // `lines` names what is queued ("console line"), `reason` why some were not shown.
    QueuedConsole(const char *lines, const char *reason) : lines_name_(lines), reason_(reason) {}

    void write(LineKind kind, std::string_view text) override { queue(no_instance, kind, text); }
    void write_from(int instance, LineKind kind, std::string_view text) override {
        queue(instance, kind, text);
    }

    // Writes the queued lines to `to`; main thread only.
    void drain(ConsoleSink &to) {
        QueuedLine line;
        while (lines_.pop(line)) {
            std::string text = echo(std::string_view(line.text, line.length), sizeof line.text);
            if (line.cut) text += " [cut at " + std::to_string(sizeof line.text) + " bytes]";
            if (line.instance == no_instance)
                to.write(line.kind, text);
            else
                to.write_from(line.instance, line.kind, text);
        }
        if (const long lost = lost_.exchange(0); lost > 0)
            to.write(LineKind::error, std::to_string(lost) + " " + lines_name_ +
                                          (lost == 1 ? " was" : "s were") + " not shown: " + reason_);
    }

private:
    void queue(int instance, LineKind kind, std::string_view text) noexcept {
        QueuedLine line{kind, instance, text.size() > sizeof line.text, 0, {}};
        std::size_t length = std::min(text.size(), sizeof line.text);
        while (line.cut && length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) --length;
        line.length = static_cast<std::uint16_t>(length);
        std::memcpy(line.text, text.data(), length);
        if (!lines_.push(line)) ++lost_;
    }

    const char *lines_name_;
    const char *reason_;
    jack::RingBuffer<QueuedLine> lines_{console_queue_capacity};
    std::atomic<long> lost_{0};
};

// A typed message, bound to its handler, on its way to the real-time thread
// and back for freeing.
struct PendingMessage {
    InstanceId id;
    BoundMessage message;
    bool rebuilds = false;  // one of its object's rebuilding messages: delivered by the main thread
    bool held = false;      // one of the patch's `at` lines, owned by the live host's held list
};

std::string percent(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f%%", value);
    return text;
}

// The ports of an adc~ or dac~: NAME_1 ... NAME_CHANNELS.
std::string port_name(const std::string &object, int channel) {
    return object + "_" + std::to_string(channel + 1);
}

// Connects our ports to the server's physical ones in order; a mono output
// goes to every playback port.
void connect_physical(jack::Client &client, const std::vector<jack_port_t *> &ours, PortKind kind) {
    const std::vector<std::string> physical = client.physical_ports(kind);
    if (physical.empty() || ours.empty()) return;
    const bool input = kind == PortKind::audio_input || kind == PortKind::midi_input;
    for (std::size_t i = 0; i < ours.size(); ++i) {
        const std::string mine = jack_port_name(ours[i]);
        const bool spread = !input && ours.size() == 1;
        for (std::size_t p = spread ? 0 : i;
             p < (spread ? physical.size() : std::min(i + 1, physical.size())); ++p) {
            if (input)
                client.connect(physical[p], mine);
            else
                client.connect(mine, physical[p]);
        }
    }
}

jack::Client open(const ServerChoice &choice) {
    try {
        return jack::Client(choice.client_name, choice.server);
    } catch (const jack::ClientError &failed) {
        throw Failure(failed.what());
    }
}

void connect_all(jack::Client &client, const ServerChoice &choice, const std::vector<jack_port_t *> &ports,
                 PortKind kind) {
    if (!choice.connect) return;
    try {
        connect_physical(client, ports, kind);
    } catch (const jack::ClientError &failed) {
        throw Failure(failed.what());
    }
}

struct Deactivation {
    jack::Client &client;
    ~Deactivation() { client.deactivate(); }
};

// Checks lines typed to the running patch, from any thread, as a patch's
// `at` messages without the time, and queues the good ones for the
// real-time thread, waiting while the queue is full so that nothing is
// dropped. Refusals go to its console as "SOURCE:LINE: reason".
class MessageIntake {
public:
    MessageIntake(const Patch &patch, const Runtime &runtime,
                  const std::map<std::string, InstanceId, std::less<>> &ids,
                  jack::RingBuffer<PendingMessage *> &to_audio, jack::RingBuffer<PendingMessage *> &returned)
        : patch_(patch), runtime_(runtime), ids_(ids), to_audio_(to_audio), returned_(returned) {}

    void take(const char *source, int number, std::string line) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::lock_guard<std::mutex> hold(mutex_);
        const std::string at = std::string(source) + ":" + std::to_string(number) + ": ";
        std::optional<AddressedMessage> addressed;
        try {
            addressed = parse_message_line(number, line, patch_);
        } catch (const PatchError &bad) {
            console_.write(LineKind::error, at + bad.what());
            return;
        }
        if (!addressed) return;
        const InstanceId id = ids_.find(addressed->object)->second;
        auto *message = new PendingMessage{id, {}};
        if (const std::string reason = bind_message_for(runtime_, id, addressed->message, message->message);
            !reason.empty()) {
            delete message;
            console_.write(LineKind::error, at + addressed->object + ": " + reason);
            return;
        }
        message->rebuilds =
            rebuilds_buffers(runtime_.class_of(id).description, addressed->message.selector.c_str());
        // The real-time thread delivers no more than the return queue has
        // room for: emptying it here keeps a flood moving.
        free_returned_locked();
        while (!to_audio_.push(message)) {
            if (stopping_.load()) {
                delete message;
                return;
            }
            free_returned_locked();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    void refuse(const char *source, int number, const std::string &reason) {
        const std::lock_guard<std::mutex> hold(mutex_);
        console_.write(LineKind::error, std::string(source) + ":" + std::to_string(number) + ": " + reason);
    }

    // Frees the messages the real-time thread has delivered.
    void free_returned() {
        const std::lock_guard<std::mutex> hold(mutex_);
        free_returned_locked();
    }

    // Ends any wait for room in the queue; later lines are dropped.
    void stop() { stopping_ = true; }

    // Writes the refusals out; main thread.
    void drain_console(ConsoleSink &to) {
        const std::lock_guard<std::mutex> hold(mutex_);
        console_.drain(to);
    }

private:
    void free_returned_locked() {
        PendingMessage *done = nullptr;
        while (returned_.pop(done)) delete done;
    }

    const Patch &patch_;
    const Runtime &runtime_;
    const std::map<std::string, InstanceId, std::less<>> &ids_;
    jack::RingBuffer<PendingMessage *> &to_audio_;
    jack::RingBuffer<PendingMessage *> &returned_;
    std::mutex mutex_;  // between the threads that take lines; never taken by the real-time thread
    QueuedConsole console_{"refusal", "they came faster than the console shows them"};
    std::atomic<bool> stopping_{false};
};

// Reads lines from a file descriptor on a thread of its own into an intake,
// until the input ends or stop().
class LineReader {
public:
    LineReader(int fd, MessageIntake &intake) : fd_(fd), intake_(intake) {}
    ~LineReader() { stop(); }

    void start() {
        if (fd_ < 0) return;
        running_ = true;
        thread_ = std::thread([this] { loop(); });
    }

    void stop() {
        running_ = false;
        if (thread_.joinable()) thread_.join();
    }

private:
    // Splits the input into lines. A line longer than longest_typed_line is
    // never held whole: it is refused once it passes the limit, and the rest
    // of it, up to its newline, is dropped as it comes.
    void loop() {
        char chunk[4096];
        std::string pending;
        bool dropping = false;
        int number = 0;
        while (running_.load()) {
            pollfd watch{fd_, POLLIN, 0};
            const int ready = poll(&watch, 1, 50);
            if (ready <= 0) continue;  // a timeout, or a signal: look at running_ again
            const ssize_t got = read(fd_, chunk, sizeof chunk);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) {
                if (!pending.empty()) intake_.take("stdin", ++number, pending);
                return;  // end of input: the patch plays on
            }
            std::string_view bytes(chunk, static_cast<std::size_t>(got));
            while (!bytes.empty() && running_.load()) {
                const std::size_t end = bytes.find('\n');
                const std::string_view piece = bytes.substr(0, end);
                if (!dropping && pending.size() + piece.size() > longest_typed_line) {
                    dropping = true;
                    pending.clear();
                    intake_.refuse("stdin", ++number,
                                   "the line is longer than " + std::to_string(longest_typed_line) +
                                       " bytes: dropped up to its end");
                }
                if (!dropping) pending.append(piece);
                if (end == std::string_view::npos) break;
                bytes.remove_prefix(end + 1);
                if (!dropping) intake_.take("stdin", ++number, pending);
                pending.clear();
                dropping = false;
            }
        }
    }

    int fd_;
    MessageIntake &intake_;
    std::thread thread_;
    std::atomic<bool> running_{false};
};

// The callback's own time against the period's, accumulated on the
// real-time thread and read by the main thread.
struct LoadMeter {
    std::atomic<std::uint64_t> busy_us{0};    // callback time, summed
    std::atomic<std::uint64_t> period_us{0};  // period time, summed
    std::atomic<double> peak{0};              // highest single-period ratio

    void add(jack_time_t busy, double period) noexcept {
        busy_us += busy;
        period_us += static_cast<std::uint64_t>(period);
        const double ratio = static_cast<double>(busy) / period;
        if (ratio > peak.load(std::memory_order_relaxed)) peak.store(ratio, std::memory_order_relaxed);
    }
    double mean() const {
        const auto total = period_us.load();
        return total == 0 ? 0.0 : 100.0 * static_cast<double>(busy_us.load()) / static_cast<double>(total);
    }
};

class LiveHost final : public PatchHost, public jack::ClientHandler {
public:
    LiveHost(const LiveRequest &request, std::shared_ptr<HostConsole> console)
        : request_(request), console_(std::move(console)), client_(open(request.server)),
          rate_(client_.sampling_rate()), period_(client_.period()) {}

    ~LiveHost() override { free_unsent(); }

    std::optional<int> sampling_rate() const override { return static_cast<int>(rate_.load()); }

    int vector_size(std::optional<int> requested) const override {
        asked_vector_size_ = requested;
        return choose_vector_size(period_.load());
    }

    bool needs_length() const override { return false; }
    bool keeps_takes() const override { return true; }
    bool needs_output_file() const override { return false; }  // it plays through dac~

    std::shared_ptr<ConsoleSink> runtime_console(const std::shared_ptr<HostConsole> &) override {
        return queued_;
    }

    // A patch's `at` line whose message rebuilds its object is kept out of
    // the runtime's schedule (whose delivery runs in the callback) and
    // handed to the main thread when due, as a typed one is.
    void schedule(Runtime &runtime, double time, InstanceId id, const Message &message,
                  BoundMessage bound) override {
        if (!rebuilds_buffers(runtime.class_of(id).description, message.selector.c_str())) {
            runtime.schedule(time, id, std::move(bound));
            return;
        }
        held_.push_back(
            {time, std::make_unique<PendingMessage>(PendingMessage{id, std::move(bound), true, true})});
    }

    void attach(const PreparedPatch &patch) override {
        std::stable_sort(held_.begin(), held_.end(),
                         [](const HeldMessage &a, const HeldMessage &b) { return a.time < b.time; });
        Runtime &runtime = patch.runtime;
        int input = patch.input_channels;
        int output = patch.output_channels;
        for (const PatchObject &object : patch.patch.objects) {
            const InstanceId id = patch.ids.find(object.name)->second;
            if (object.class_name == live_input_class) {
                for (int c = 0; c < runtime.outlet_count(id); ++c) {
                    adc_ports_.push_back(client_.add_port(port_name(object.name, c), PortKind::audio_input));
                    runtime.route_input(input++, id, c);
                }
            } else if (object.class_name == live_output_class) {
                for (int c = 0; c < runtime.outlet_count(id); ++c) {
                    dac_ports_.push_back(client_.add_port(port_name(object.name, c), PortKind::audio_output));
                    runtime.route_output(id, c, output++);
                }
            } else if (object.class_name == controller_class) {
                controllers_.push_back(id);
            } else if (object.class_name == note_class) {
                notes_.push_back(id);
            }
        }
        if (!controllers_.empty())
            control_ = runtime.bind(controllers_.front(), Message::named("control", {0.0, 0.0}));
        if (!notes_.empty()) note_ = runtime.bind(notes_.front(), Message::named("note", {0.0, 0.0}));
        if (!controllers_.empty() || !notes_.empty())
            midi_port_ = client_.add_port("midi_in", PortKind::midi_input);
        inputs_.assign(static_cast<std::size_t>(input), nullptr);
        outputs_.assign(static_cast<std::size_t>(output), nullptr);

        const auto capacity = static_cast<std::int64_t>(jack::stream_seconds * rate_.load());
        for (const StreamInput &file : patch.inputs) {
            SoundReader *reader = file.reader;
            file_inputs_.push_back(std::make_unique<jack::InputStream>(
                reader->channels(), capacity,
                [reader](std::span<float *const> channels, std::int64_t frames) {
                    reader->read(channels, frames);
                }));
        }
        for (const StreamOutput &file : patch.outputs) {
            OutputStage *writer = file.stage;
            file_outputs_.push_back(std::make_unique<jack::OutputStream>(
                writer->channels(), capacity,
                [writer](std::span<const float *const> channels, std::int64_t frames) {
                    writer->write(channels, frames);
                },
                [writer] { writer->writer().checkpoint(); }));
        }
    }

    void run(const PreparedPatch &patch) override {
        patch_ = &patch;
        runtime_ = &patch.runtime;
        total_frames_ = patch.frames.value_or(-1);
        prepare_period();
        std::vector<jack::InputStream *> ins;
        for (auto &stream : file_inputs_) ins.push_back(stream.get());
        std::vector<jack::OutputStream *> outs;
        for (auto &stream : file_outputs_) outs.push_back(stream.get());
        jack::StreamThread streams(ins, outs);
        for (auto *stream : ins) stream->refill();  // the files start in step with the first period
        MessageIntake intake(patch.patch, patch.runtime, patch.ids, to_audio_, returned_);
        LineReader typed(request_.message_input, intake);
        std::optional<OscInput> osc;
        if (request_.osc)
            osc.emplace(*request_.osc,
                        [&intake](int number, const std::string &line, const std::string &reason) {
                            if (reason.empty())
                                intake.take("osc", number, line);
                            else
                                intake.refuse("osc", number, reason);
                        });

        queued_->drain(*console_);
        ready_ = true;
        client_.activate(*this);
        // However the run ends, the callback stops before the runtime and the files go.
        const Deactivation deactivation{client_};
        streams.start();
        typed.start();
        if (osc) osc->start();
        connect_all(client_, request_.server, adc_ports_, PortKind::audio_input);
        connect_all(client_, request_.server, dac_ports_, PortKind::audio_output);
        if (midi_port_) connect_all(client_, request_.server, {midi_port_}, PortKind::midi_input);
        announce(osc);

        // Until the end or an interrupt; `cut_short` says why the run ended
        // before either (its files then hold what played until that point).
        std::string cut_short;
        bool ended = false;
        while (!ended && cut_short.empty()) {
            std::this_thread::sleep_for(main_poll);
            queued_->drain(*console_);
            intake.drain_console(*console_);
            intake.free_returned();
            if (interrupt_requested() || finished_.load())
                ended = true;
            else if (gone_.load())
                cut_short = server_gone;
            else if (streams.failed())
                cut_short = streams.failure();
            else if (fault_.load() != nullptr)
                cut_short = fault_.load();
            else if (change_pending_.load())
                cut_short = apply_change();
            else if (rebuilding_.load() != nullptr)
                apply_rebuild();
        }
        client_.deactivate();
        intake.stop();
        typed.stop();
        osc.reset();
        streams.stop();
        free_unsent();
        queued_->drain(*console_);
        intake.drain_console(*console_);
        report_.seconds = static_cast<double>(frames_done_.load()) / rate_.load();
        report();
        damage_ = lost_frames();
        if (!cut_short.empty()) {
            char seconds[32];
            std::snprintf(seconds, sizeof seconds, "%.2f", report_.seconds);
            damage_ = (cut_short == server_gone ? cut_short : cut_short + "; the run stopped") + " after " +
                      seconds + " s; the files hold what played until then" +
                      (damage_.empty() ? "" : "; " + damage_);
        }
    }

    // Why the run, once returned (its files then written as they are), still
    // failed: the run cut short, or frames the files lost; empty if it did not.
    const std::string &damage() const { return damage_; }

    const LiveReport &result() const { return report_; }
    void flush_console() { queued_->drain(*console_); }

private:
    std::string lost_frames() const {
        std::string text;
        for (std::size_t i = 0; i < file_outputs_.size(); ++i)
            if (const auto dropped = file_outputs_[i]->dropped(); dropped > 0)
                text += (text.empty() ? "" : "; ") + quoted(patch_->outputs[i].stage->writer().target()) +
                        " misses " + std::to_string(dropped) + " frames: the disk did not keep up";
        for (std::size_t i = 0; i < file_inputs_.size(); ++i)
            if (const auto missed = file_inputs_[i]->missed(); missed > 0)
                text += (text.empty() ? "" : "; ") + quoted(patch_->inputs[i].reader->path()) +
                        " was late for " + std::to_string(missed) +
                        " frames, played as silence: the disk did not keep up";
        return text;
    }

public:
    // Real-time thread.
    void process(jack_nframes_t frames) noexcept override {
        busy_.store(true);
        const jack_time_t began = jack_get_time();
        const bool played = ready_.load() && !rebuilding_.load() && frames == period_.load() &&
                            !finished_.load() && play_period(frames);
        if (!played) {
            for (jack_port_t *port : dac_ports_)
                std::memset(jack_port_get_buffer(port, frames), 0, frames * sizeof(float));
        }
        load_.add(jack_get_time() - began, 1e6 * frames / rate_.load());
        busy_.store(false);
    }

    void period_changed(jack_nframes_t frames) noexcept override {
        if (frames == period_.load()) return;
        ready_ = false;
        new_period_ = frames;
        change_pending_ = true;
    }

    void rate_changed(jack_nframes_t rate) noexcept override {
        if (rate == rate_.load()) return;
        ready_ = false;
        new_rate_ = rate;
        change_pending_ = true;
    }

    void xrun() noexcept override { ++xruns_; }
    void shut_down(const char *) noexcept override { gone_ = true; }

private:
    static std::string quoted(const std::filesystem::path &path) { return "'" + path.string() + "'"; }

    int choose_vector_size(jack_nframes_t period) const {
        const int size =
            asked_vector_size_.value_or(std::min<int>(default_vector_size, static_cast<int>(period)));
        const bool fits = size <= max_vector_size && period >= static_cast<jack_nframes_t>(size) &&
                          period % static_cast<jack_nframes_t>(size) == 0;
        if (!fits)
            throw UsageError("the vector size " + std::to_string(size) +
                             " does not divide the server's period of " + std::to_string(period) +
                             " frames; set 'vectorsize' to a power of two that does");
        return size;
    }

    // Sizes the file buffers for the current period (main thread, callback idle).
    void prepare_period() {
        const jack_nframes_t period = period_.load();
        const auto staged = [period](std::vector<std::vector<float>> &buffers, int channels) {
            buffers.assign(static_cast<std::size_t>(channels), std::vector<float>(period));
        };
        int channels = 0;
        for (auto &stream : file_inputs_) channels += stream->channels();
        staged(input_stage_, channels);
        channels = 0;
        for (auto &stream : file_outputs_) channels += stream->channels();
        staged(output_stage_, channels);
        input_stage_pointers_.clear();
        for (std::size_t c = 0; c < input_stage_.size(); ++c) {
            inputs_[c] = input_stage_[c].data();
            input_stage_pointers_.push_back(input_stage_[c].data());
        }
        output_stage_pointers_.clear();
        for (std::size_t c = 0; c < output_stage_.size(); ++c) {
            outputs_[c] = output_stage_[c].data();
            output_stage_pointers_.push_back(output_stage_[c].data());
        }
        report_.period = static_cast<int>(period);
        report_.vector_size = runtime_->vector_size();
    }

    // A new period or rate from the server: the callback has gone quiet
    // (ready_ is false); wait for it to leave, rebuild, and go on. Returns
    // why the run cannot go on (a period the patch's vector size does not
    // divide), else nothing.
    std::string apply_change() {
        while (busy_.load()) std::this_thread::yield();
        change_pending_ = false;
        try {
            if (const jack_nframes_t rate = new_rate_.exchange(0); rate != 0) {
                rate_ = rate;
                runtime_->set_sampling_rate(static_cast<float>(rate));
                console_->write(LineKind::post,
                                "tamberlyn: the server's rate is now " + std::to_string(rate) + " Hz");
            }
            if (const jack_nframes_t period = new_period_.exchange(0); period != 0) {
                const int size = choose_vector_size(period);
                count_periods();
                period_ = period;
                if (size != runtime_->vector_size()) runtime_->set_vector_size(size);
                prepare_period();
                console_->write(LineKind::post, "tamberlyn: the server's period is now " +
                                                    std::to_string(period) + " frames; vector size " +
                                                    std::to_string(size));
            }
        } catch (const std::exception &refused) {
            return std::string("cannot follow the server: ") + refused.what();
        }
        queued_->drain(*console_);
        ready_ = true;
        return {};
    }

    // Closes the tally of the periods played at the current size (callback idle).
    void count_periods() {
        const long played = periods_.load();
        if (played > counted_periods_)
            period_tally_.push_back({static_cast<int>(period_.load()), played - counted_periods_});
        counted_periods_ = played;
    }

    // Runs the patch for one period; false, and nothing run, when a message
    // that rebuilds its object came up and waits for the main thread.
    bool play_period(jack_nframes_t frames) noexcept {
        if (next_held_ < held_.size() && runtime_->is_due(held_[next_held_].time)) {
            rebuilding_ = held_[next_held_++].message.get();
            return false;
        }
        if (!deliver_messages()) return false;
        if (midi_port_) deliver_midi(frames);
        const std::size_t adc_base = input_stage_.size();
        for (std::size_t k = 0; k < adc_ports_.size(); ++k)
            inputs_[adc_base + k] = static_cast<const float *>(jack_port_get_buffer(adc_ports_[k], frames));
        const std::size_t dac_base = output_stage_.size();
        for (std::size_t k = 0; k < dac_ports_.size(); ++k)
            outputs_[dac_base + k] = static_cast<float *>(jack_port_get_buffer(dac_ports_[k], frames));
        std::size_t channel = 0;
        for (auto &stream : file_inputs_) {
            stream->pull(std::span<float *const>(input_stage_pointers_.data() + channel,
                                                 static_cast<std::size_t>(stream->channels())),
                         frames);
            channel += static_cast<std::size_t>(stream->channels());
        }
        try {
            runtime_->process(inputs_, outputs_, static_cast<long>(frames) / runtime_->vector_size());
        } catch (...) {
            // Only a plug-in that breaks the chain's contract throws here.
            fault_ = "a perform routine broke the chain's contract";
            ready_ = false;
            return true;
        }
        std::int64_t keep = frames;
        const std::int64_t done = frames_done_.load();
        if (total_frames_ >= 0) keep = std::min<std::int64_t>(frames, total_frames_ - done);
        channel = 0;
        for (auto &stream : file_outputs_) {
            stream->push(std::span<const float *const>(output_stage_pointers_.data() + channel,
                                                       static_cast<std::size_t>(stream->channels())),
                         static_cast<std::size_t>(keep));
            channel += static_cast<std::size_t>(stream->channels());
        }
        frames_done_ = done + keep;
        ++periods_;
        if (total_frames_ >= 0 && done + keep >= total_frames_) finished_ = true;
        return true;
    }

    // Delivers the queued messages in order, as many as the return queue
    // has room for (the rest wait for the next period). A rebuilding message
    // stops that: it goes to the main thread (rebuilding_), the messages
    // after it wait in the queue, and false says the period must not run.
    bool deliver_messages() noexcept {
        PendingMessage *message = nullptr;
        for (std::size_t room = returned_.writable(); room > 0 && to_audio_.pop(message); --room) {
            if (message->rebuilds) {
                rebuilding_ = message;
                return false;
            }
            // Delivered in place: the message, its list's atoms included, is
            // freed by the intake once it comes back.
            runtime_->send(message->id, message->message);
            ++messages_;
            returned_.push(message);
        }
        return true;
    }

    // Delivers the rebuilding message the callback handed over, on this
    // (the main) thread: the callback keeps its ports silent and the patch
    // still until it is done, so the message lands at the start of the next
    // period the patch plays, as an offline run's message at that time would.
    void apply_rebuild() {
        while (busy_.load()) std::this_thread::yield();
        PendingMessage *message = rebuilding_.load();
        runtime_->send(message->id, message->message);
        if (!message->held) {
            ++messages_;
            delete message;
        }
        queued_->drain(*console_);
        rebuilding_ = nullptr;
    }

    void deliver_midi(jack_nframes_t frames) noexcept {
        void *buffer = jack_port_get_buffer(midi_port_, frames);
        const jack_nframes_t count = jack_midi_get_event_count(buffer);
        for (jack_nframes_t i = 0; i < count; ++i) {
            jack_midi_event_t event;
            if (jack_midi_event_get(&event, buffer, i) != 0 || event.size < 3) continue;
            const int status = event.buffer[0] & 0xF0;
            const double first = event.buffer[1] & 0x7F;
            const double second = event.buffer[2] & 0x7F;
            if (status == 0xB0 && !controllers_.empty()) {
                control_.numbers[0] = first;
                control_.numbers[1] = second;
                for (InstanceId id : controllers_) runtime_->send(id, control_);
            } else if ((status == 0x90 || status == 0x80) && !notes_.empty()) {
                note_.numbers[0] = first;
                note_.numbers[1] = status == 0x80 ? 0.0 : second;
                for (InstanceId id : notes_) runtime_->send(id, note_);
            } else {
                continue;
            }
            ++midi_events_;
        }
    }

    void free_unsent() {
        if (PendingMessage *waiting = rebuilding_.exchange(nullptr); waiting && !waiting->held)
            delete waiting;
        PendingMessage *message = nullptr;
        while (to_audio_.pop(message)) delete message;
        while (returned_.pop(message)) delete message;
    }

    void announce(const std::optional<OscInput> &osc) const {
        std::string ports;
        for (jack_port_t *port : adc_ports_)
            ports += std::string(ports.empty() ? "" : ", ") + jack_port_name(port);
        for (jack_port_t *port : dac_ports_)
            ports += std::string(ports.empty() ? "" : ", ") + jack_port_name(port);
        if (midi_port_) ports += std::string(ports.empty() ? "" : ", ") + jack_port_name(midi_port_);
        const std::string listening =
            osc ? "; OSC messages on UDP port " + std::to_string(osc->port()) + " of " + osc->host() : "";
        std::fprintf(stderr,
                     "tamberlyn: live as '%s' at %u Hz, period %u frames, vector size %d (no added "
                     "latency)%s%s%s; Ctrl-C stops\n",
                     client_.name().c_str(), rate_.load(), period_.load(), runtime_->vector_size(),
                     ports.empty() ? "" : "; ports ", ports.c_str(), listening.c_str());
    }

    void report() {
        count_periods();
        std::string periods;
        for (const auto &[size, count] : period_tally_)
            periods += (periods.empty() ? "" : ", then ") + std::to_string(count) +
                       (periods.empty() ? " periods of " : " of ") + std::to_string(size) + " frames";
        if (periods.empty()) periods = "0 periods of " + std::to_string(period_.load()) + " frames";
        report_.periods = periods_.load();
        report_.xruns = xruns_.load();
        report_.mean_load = load_.mean();
        report_.peak_load = 100.0 * load_.peak.load();
        report_.server_load = client_.dsp_load();
        report_.messages = messages_.load();
        report_.midi_events = midi_events_.load();
        std::fprintf(stderr,
                     "tamberlyn: live: %.2f s in %s; DSP load %s mean, %s peak (server %s); "
                     "%ld xrun%s; %ld message%s, %ld MIDI event%s\n",
                     report_.seconds, periods.c_str(), percent(report_.mean_load).c_str(),
                     percent(report_.peak_load).c_str(), percent(report_.server_load).c_str(), report_.xruns,
                     report_.xruns == 1 ? "" : "s", report_.messages, report_.messages == 1 ? "" : "s",
                     report_.midi_events, report_.midi_events == 1 ? "" : "s");
    }

    const LiveRequest &request_;
    std::shared_ptr<HostConsole> console_;
    std::shared_ptr<QueuedConsole> queued_ =
        std::make_shared<QueuedConsole>("console line", "the objects posted faster than the console shows");
    jack::Client client_;
    std::atomic<jack_nframes_t> rate_;
    std::atomic<jack_nframes_t> period_;
    mutable std::optional<int> asked_vector_size_;  // the patch's 'vectorsize', if set

    const PreparedPatch *patch_ = nullptr;
    Runtime *runtime_ = nullptr;
    std::int64_t total_frames_ = -1;        // -1: until stopped
    std::vector<jack_port_t *> adc_ports_;  // in input-channel order
    std::vector<jack_port_t *> dac_ports_;  // in output-channel order
    jack_port_t *midi_port_ = nullptr;
    std::vector<InstanceId> controllers_;
    std::vector<InstanceId> notes_;
    BoundMessage control_;  // "control CC VALUE", bound once to ctlin~'s handler
    BoundMessage note_;     // "note NOTE VELOCITY", bound once to notein~'s handler
    std::vector<std::unique_ptr<jack::InputStream>> file_inputs_;
    std::vector<std::unique_ptr<jack::OutputStream>> file_outputs_;
    std::vector<std::vector<float>> input_stage_;       // one period per soundin~ channel
    std::vector<std::vector<float>> output_stage_;      // one period per soundout~ channel
    std::vector<float *> input_stage_pointers_;         // input_stage_'s channels
    std::vector<const float *> output_stage_pointers_;  // output_stage_'s channels
    std::vector<const float *> inputs_;                 // the runtime's input channels: files, then adc~
    std::vector<float *> outputs_;                      // its output channels: files, then dac~
    struct HeldMessage {
        double time;  // seconds from the start, as in the patch
        std::unique_ptr<PendingMessage> message;
    };
    std::vector<HeldMessage> held_;  // the patch's rebuilding `at` lines, by time (stable)
    std::size_t next_held_ = 0;      // the first not yet handed over; advanced by the callback
    jack::RingBuffer<PendingMessage *> to_audio_{message_queue_capacity};
    jack::RingBuffer<PendingMessage *> returned_{message_queue_capacity};

    std::atomic<bool> ready_{false};  // the callback may run the patch
    std::atomic<bool> busy_{false};   // the callback is running
    std::atomic<bool> finished_{false};
    std::atomic<bool> gone_{false};
    std::atomic<const char *> fault_{nullptr};  // why the callback stopped the run
    std::atomic<bool> change_pending_{false};
    std::atomic<PendingMessage *> rebuilding_{nullptr};  // handed by the callback to the main thread
    std::atomic<jack_nframes_t> new_period_{0};
    std::atomic<jack_nframes_t> new_rate_{0};
    std::atomic<std::int64_t> frames_done_{0};
    std::atomic<long> periods_{0};
    struct PeriodCount {
        int size;  // frames
        long count;
    };
    std::vector<PeriodCount> period_tally_;  // the periods played at each size, in order; main thread
    long counted_periods_ = 0;               // periods_ as period_tally_ last took it
    std::atomic<long> xruns_{0};
    std::atomic<long> messages_{0};
    std::atomic<long> midi_events_{0};
    LoadMeter load_;
    LiveReport report_;
    std::string damage_;
};

}  // namespace

// Streams one sound file to output ports out_1 ... out_CHANNELS.
class FilePlayer final : public jack::ClientHandler {
public:
    FilePlayer(const PlayRequest &request)
        : reader_(request.file), client_(open(request.server)),
          stream_(reader_.channels(),
                  static_cast<std::int64_t>(jack::stream_seconds * client_.sampling_rate()),
                  [this](std::span<float *const> channels, std::int64_t frames) {
                      reader_.read(channels, frames);
                  }) {
        if (static_cast<jack_nframes_t>(reader_.sampling_rate()) != client_.sampling_rate())
            throw UsageError("'" + request.file.string() + "' has " +
                             std::to_string(reader_.sampling_rate()) + " Hz, the JACK server runs at " +
                             std::to_string(client_.sampling_rate()) + " Hz (files are not resampled)");
        for (int c = 0; c < reader_.channels(); ++c) {
            ports_.push_back(client_.add_port("out_" + std::to_string(c + 1), PortKind::audio_output));
            pointers_.push_back(nullptr);
        }
        play(request);
    }

    void process(jack_nframes_t frames) noexcept override {
        for (std::size_t c = 0; c < ports_.size(); ++c)
            pointers_[c] = static_cast<float *>(jack_port_get_buffer(ports_[c], frames));
        if (played_.load() < reader_.frames()) {
            stream_.pull(pointers_, frames);
        } else {
            for (float *channel : pointers_) std::memset(channel, 0, frames * sizeof(float));
        }
        played_ += frames;
    }
    void period_changed(jack_nframes_t) noexcept override {}
    void rate_changed(jack_nframes_t) noexcept override {}
    void xrun() noexcept override { ++xruns_; }
    void shut_down(const char *) noexcept override { gone_ = true; }

private:
    void play(const PlayRequest &request) {
        jack::StreamThread streams({&stream_}, {});
        stream_.refill();
        client_.activate(*this);
        const Deactivation deactivation{client_};
        streams.start();
        connect_all(client_, request.server, ports_, PortKind::audio_output);
        std::fprintf(stderr, "tamberlyn: playing '%s' (%.2f s) as '%s'; Ctrl-C stops\n", request.file.c_str(),
                     static_cast<double>(reader_.frames()) / reader_.sampling_rate(), client_.name().c_str());
        // One period more, so that the last one has left the ports.
        while (!interrupt_requested() && !gone_.load() && !streams.failed() &&
               played_.load() < reader_.frames() + static_cast<std::int64_t>(client_.period()))
            std::this_thread::sleep_for(main_poll);
        client_.deactivate();
        streams.stop();
        if (streams.failed()) throw Failure(streams.failure());
        if (gone_.load()) throw Failure("the JACK server shut down while playing");
        if (stream_.missed() > 0)
            std::fprintf(stderr, "tamberlyn: warning: the file was late for %lld frames, played as silence\n",
                         static_cast<long long>(stream_.missed()));
        if (xruns_.load() > 0) std::fprintf(stderr, "tamberlyn: %ld xruns while playing\n", xruns_.load());
    }

    SoundReader reader_;
    jack::Client client_;
    jack::InputStream stream_;
    std::vector<jack_port_t *> ports_;
    std::vector<float *> pointers_;  // the ports' buffers of the current period
    std::atomic<std::int64_t> played_{0};
    std::atomic<long> xruns_{0};
    std::atomic<bool> gone_{false};
};

LiveReport run_live(const LiveRequest &request, const std::shared_ptr<HostConsole> &console) {
    LiveHost host(request, console);
    try {
        run_patch(request.run, console, host);
    } catch (const Failure &failed) {
        host.flush_console();
        // Takes that could not be put in place, after a run that may have been cut short.
        if (host.damage().empty()) throw;
        throw Failure(host.damage() + "; " + failed.what());
    } catch (...) {
        host.flush_console();  // what the objects said before the run was refused
        throw;
    }
    if (const std::string damage = host.damage(); !damage.empty()) throw Failure(damage);
    return host.result();
}

void play_file(const PlayRequest &request) { FilePlayer player(request); }

}  // namespace tamberlyn::cli
