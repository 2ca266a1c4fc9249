#include "host/cli/live/live.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include <jack/midiport.h>

#include "host/builtins/builtins.h"
#include "host/cli/errors.h"
#include "host/cli/live/engine.h"
#include "host/cli/live/message_intake.h"
#include "host/cli/live/queued_console.h"
#include "host/jack/client.h"
#include "host/jack/file_streams.h"
#include "host/jack/memory_lock.h"

namespace tamberlyn::cli {

namespace {

using jack::PortKind;

constexpr int default_vector_size = 64;
constexpr std::chrono::milliseconds main_poll{10};
constexpr const char *server_gone = "the JACK server shut down";

std::string percent(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f%%", value);
    return text;
}

// The ports of an adc~ or dac~: NAME_1 ... NAME_CHANNELS.
std::string port_name(const std::string &object, int channel) {
    return object + "_" + std::to_string(channel + 1);
}

// The events of a MIDI input port in the current period.
class PortEvents final : public MidiEvents {
public:
    PortEvents(jack_port_t *port, jack_nframes_t frames) noexcept
        : buffer_(jack_port_get_buffer(port, frames)), count_(jack_midi_get_event_count(buffer_)) {}
    std::size_t count() const noexcept override { return count_; }
    std::span<const unsigned char> event(std::size_t index) const noexcept override {
        jack_midi_event_t event;
        if (jack_midi_event_get(&event, buffer_, static_cast<std::uint32_t>(index)) != 0) return {};
        return {event.buffer, event.size};
    }

private:
    void *buffer_;
    std::size_t count_;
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

// Ties the patch runner, the server and the engine: makes the ports and the
// engine when the patch is attached, then, while the run lasts, hands the
// server's periods to the engine on the real-time thread and follows what
// the engine and the server ask for on the main thread.
class LiveHost final : public PatchHost, public jack::ClientHandler {
public:
    LiveHost(const LiveRequest &request, std::shared_ptr<HostConsole> console)
        : request_(request), console_(std::move(console)), client_(open_client(request.server)) {}

    std::optional<int> sampling_rate() const override { return static_cast<int>(client_.sampling_rate()); }

    int vector_size(std::optional<int> requested) const override {
        asked_vector_size_ = requested;
        return choose_vector_size(client_.period());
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
        Runtime &runtime = patch.runtime;
        EngineSetup setup{runtime};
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
                setup.controllers.push_back(id);
            } else if (object.class_name == note_class) {
                setup.notes.push_back(id);
            }
        }
        if (!setup.controllers.empty() || !setup.notes.empty())
            midi_port_ = client_.add_port("midi_in", PortKind::midi_input);
        adc_buffers_.assign(adc_ports_.size(), nullptr);
        dac_buffers_.assign(dac_ports_.size(), nullptr);

        const auto capacity = static_cast<std::int64_t>(jack::stream_seconds * client_.sampling_rate());
        for (const StreamInput &file : patch.inputs) {
            SoundReader *reader = file.reader;
            setup.file_inputs.push_back(
                {quoted(reader->path()), std::make_unique<jack::InputStream>(
                                             reader->channels(), capacity,
                                             [reader](std::span<float *const> channels, std::int64_t frames) {
                                                 reader->read(channels, frames);
                                             })});
        }
        for (const StreamOutput &file : patch.outputs) {
            OutputStage *writer = file.stage;
            setup.file_outputs.push_back(
                {quoted(writer->writer().target()),
                 std::make_unique<jack::OutputStream>(
                     writer->channels(), capacity,
                     [writer](std::span<const float *const> channels, std::int64_t frames) {
                         writer->write(channels, frames);
                     },
                     [writer] { writer->writer().checkpoint(); })});
        }
        setup.live_inputs = static_cast<int>(adc_ports_.size());
        setup.live_outputs = static_cast<int>(dac_ports_.size());
        setup.held = std::move(held_);
        setup.frames = patch.frames;
        setup.rate = client_.sampling_rate();
        setup.period = client_.period();
        engine_.emplace(std::move(setup));
        report_.period = static_cast<int>(client_.period());
        report_.vector_size = runtime.vector_size();
    }

    void run(const PreparedPatch &patch) override {
        LiveEngine &engine = *engine_;
        jack::StreamThread streams(engine.input_streams(), engine.output_streams());
        for (jack::InputStream *stream : engine.input_streams())
            stream->refill();  // the files start in step with the first period
        MessageIntake intake(patch.patch, patch.runtime, patch.ids, engine.messages());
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
        if (const std::string refused = jack::lock_memory(); !refused.empty())
            console_->write(LineKind::post, "tamberlyn: cannot lock the run's memory (" + refused +
                                                "); pages first touched while it plays may cause xruns "
                                                "(the locked-memory limit: ulimit -l)");
        engine.handover().release();
        client_.activate(*this);
        // However the run ends, the callback stops before the runtime and the files go.
        const Deactivation deactivation{client_};
        streams.start();
        typed.start();
        if (osc) osc->start();
        connect_physical(client_, request_.server, adc_ports_, PortKind::audio_input);
        connect_physical(client_, request_.server, dac_ports_, PortKind::audio_output);
        if (midi_port_) connect_physical(client_, request_.server, {midi_port_}, PortKind::midi_input);
        announce(osc);

        const std::string cut_short = follow(streams, intake);
        client_.deactivate();
        intake.stop();
        typed.stop();
        osc.reset();
        streams.stop();
        engine.free_undelivered();
        queued_->drain(*console_);
        intake.drain_console(*console_);
        report_.seconds = static_cast<double>(engine.frames_played()) / engine.handover().rate();
        report();
        damage_ = engine.file_damage();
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

    // Real-time thread.
    void process(jack_nframes_t frames) noexcept override {
        const jack_time_t began = jack_get_time();
        for (std::size_t k = 0; k < adc_ports_.size(); ++k)
            adc_buffers_[k] = static_cast<const float *>(jack_port_get_buffer(adc_ports_[k], frames));
        for (std::size_t k = 0; k < dac_ports_.size(); ++k)
            dac_buffers_[k] = static_cast<float *>(jack_port_get_buffer(dac_ports_[k], frames));
        std::optional<PortEvents> midi;
        if (midi_port_) midi.emplace(midi_port_, frames);
        engine_->process(frames, adc_buffers_, dac_buffers_, midi ? &*midi : nullptr);
        load_.add(jack_get_time() - began, 1e6 * frames / engine_->handover().rate());
    }

    // Notification thread.
    void period_changed(jack_nframes_t frames) noexcept override {
        engine_->handover().change_period(frames);
    }
    void rate_changed(jack_nframes_t rate) noexcept override { engine_->handover().change_rate(rate); }
    void xrun() noexcept override { ++xruns_; }
    void shut_down(const char *) noexcept override { gone_ = true; }

private:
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

    // Until the end or an interrupt, follows what the engine and the server
    // ask for; returns why the run ended before either, else nothing (its
    // files then hold what played until that point).
    std::string follow(const jack::StreamThread &streams, MessageIntake &intake) {
        LiveEngine &engine = *engine_;
        for (;;) {
            std::this_thread::sleep_for(main_poll);
            queued_->drain(*console_);
            intake.drain_console(*console_);
            intake.free_returned();
            if (interrupt_requested() || engine.handover().finished()) return {};
            if (gone_.load()) return server_gone;
            if (streams.failed()) return streams.failure();
            if (const char *fault = engine.handover().fault()) return fault;
            if (engine.handover().change_pending()) {
                if (std::string refused = follow_server(); !refused.empty()) return refused;
            } else if (engine.handover().rebuild() != nullptr) {
                engine.deliver_rebuild();
                queued_->drain(*console_);
            }
        }
    }

    // A new period or rate from the server: the engine is held; once idle,
    // it is set for the new format and released. Returns why the run cannot
    // go on (a period the patch's vector size does not divide), else nothing.
    std::string follow_server() {
        LiveEngine &engine = *engine_;
        const FormatChange change = engine.handover().take_change();
        try {
            if (change.rate != 0) {
                engine.set_rate(change.rate);
                console_->write(LineKind::post,
                                "tamberlyn: the server's rate is now " + std::to_string(change.rate) + " Hz");
            }
            if (change.period != 0) {
                const int size = choose_vector_size(change.period);
                count_periods();
                engine.set_period(change.period, size);
                report_.period = static_cast<int>(change.period);
                report_.vector_size = size;
                console_->write(LineKind::post, "tamberlyn: the server's period is now " +
                                                    std::to_string(change.period) + " frames; vector size " +
                                                    std::to_string(size));
            }
        } catch (const std::exception &refused) {
            return std::string("cannot follow the server: ") + refused.what();
        }
        queued_->drain(*console_);
        engine.handover().release();
        return {};
    }

    // Closes the tally of the periods played at the current size (engine idle).
    void count_periods() {
        const long played = engine_->periods();
        if (played > counted_periods_)
            period_tally_.push_back(
                {static_cast<int>(engine_->handover().period()), played - counted_periods_});
        counted_periods_ = played;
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
                     client_.name().c_str(), engine_->handover().rate(), engine_->handover().period(),
                     report_.vector_size, ports.empty() ? "" : "; ports ", ports.c_str(), listening.c_str());
    }

    void report() {
        count_periods();
        std::string periods;
        for (const auto &[size, count] : period_tally_)
            periods += (periods.empty() ? "" : ", then ") + std::to_string(count) +
                       (periods.empty() ? " periods of " : " of ") + std::to_string(size) + " frames";
        if (periods.empty())
            periods = "0 periods of " + std::to_string(engine_->handover().period()) + " frames";
        report_.periods = engine_->periods();
        report_.xruns = xruns_.load();
        report_.mean_load = load_.mean();
        report_.peak_load = 100.0 * load_.peak.load();
        report_.server_load = client_.dsp_load();
        report_.messages = engine_->messages_delivered();
        report_.midi_events = engine_->midi_events();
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
    mutable std::optional<int> asked_vector_size_;  // the patch's 'vectorsize', if set

    std::vector<HeldMessage> held_;         // the patch's rebuilding `at` lines, until the engine takes them
    std::vector<jack_port_t *> adc_ports_;  // in input-channel order
    std::vector<jack_port_t *> dac_ports_;  // in output-channel order
    jack_port_t *midi_port_ = nullptr;
    std::vector<const float *> adc_buffers_;  // adc_ports_' buffers of the current period
    std::vector<float *> dac_buffers_;        // dac_ports_' buffers of the current period
    std::optional<LiveEngine> engine_;        // from attach on

    std::atomic<bool> gone_{false};
    std::atomic<long> xruns_{0};
    LoadMeter load_;
    struct PeriodCount {
        int size;  // frames
        long count;
    };
    std::vector<PeriodCount> period_tally_;  // the periods played at each size, in order; main thread
    long counted_periods_ = 0;               // the engine's periods as period_tally_ last took it
    LiveReport report_;
    std::string damage_;
};

}  // namespace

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

}  // namespace tamberlyn::cli
