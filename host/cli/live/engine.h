// The live run's real-time engine: plays a started runtime one server period
// at a time, period / vector size vectors per period, with the messages
// typed to it (MessagePassage), the patch's own rebuilding `at` lines, the
// period's MIDI events and its sound files streamed (jack/file_streams.h).
// It knows nothing of the server: the host hands it each period's port
// buffers and events. Its hand-over with the control thread is one
// ControlHandover; the control side changes it only as that class allows.
//
// A message that rebuilds its object's buffers (PendingMessage::rebuilds, a
// patch `at` line once due) is not delivered on the real-time thread: the
// engine hands it over and plays nothing, its live outputs silent, until the
// control thread has delivered it (deliver_rebuild); the message lands at the
// start of the next period played. The messages queued after it wait.
#ifndef TAMBERLYN_HOST_CLI_LIVE_ENGINE_H
#define TAMBERLYN_HOST_CLI_LIVE_ENGINE_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "host/cli/live/control_handover.h"
#include "host/cli/live/message_passage.h"
#include "host/jack/file_streams.h"
#include "host/runtime/runtime.h"

namespace tamberlyn::cli {

// One period's MIDI events as the server delivers them.
class MidiEvents {
public:
    virtual std::size_t count() const noexcept = 0;
    // The bytes of event `index`; empty if it cannot be read.
    virtual std::span<const unsigned char> event(std::size_t index) const noexcept = 0;

protected:
    ~MidiEvents() = default;
};

// A sound file streamed into or out of the runtime, named for reports ('PATH').
struct FileInput {
    std::string name;
    std::unique_ptr<jack::InputStream> stream;
};
struct FileOutput {
    std::string name;
    std::unique_ptr<jack::OutputStream> stream;
};

// One of the patch's `at` lines that rebuilds its object.
struct HeldMessage {
    double time;  // seconds from the start, as in the patch
    std::unique_ptr<PendingMessage> message;
};

// What the engine plays. The runtime's input channels are the file inputs'
// channels in order, then `live_inputs` more; its outputs likewise.
struct EngineSetup {
    Runtime &runtime;  // started before the first period, at `period`'s vector size
    std::vector<FileInput> file_inputs = {};
    std::vector<FileOutput> file_outputs = {};
    int live_inputs = 0;                       // adc~ channels
    int live_outputs = 0;                      // dac~ channels
    std::vector<InstanceId> controllers = {};  // ctlin~ objects: sent "control CC VALUE" per controller event
    std::vector<InstanceId> notes = {};        // notein~ objects: sent "note NOTE VELOCITY" per note event
    std::vector<HeldMessage> held = {};        // any order; played by time, ties in this order
    std::optional<std::int64_t> frames = {};   // the run's length; unset: until stopped
    unsigned rate = 0;                         // frames per second
    unsigned period = 0;                       // frames
};

class LiveEngine {
public:
    // Binds the MIDI messages and sizes the file buffers; held until released.
    explicit LiveEngine(EngineSetup setup);
    ~LiveEngine();  // frees any rebuilding message left undelivered
    LiveEngine(const LiveEngine &) = delete;
    LiveEngine &operator=(const LiveEngine &) = delete;

    // Real-time side: one period of `frames` frames. `live_inputs` and
    // `live_outputs` are the adc~ and dac~ buffers, `frames` long, in
    // channel order; `midi` the period's events (null: none). Plays the
    // patch unless held, a rebuilding message waits, the run is finished or
    // `frames` is not the period it is set for; then the live outputs are
    // silent. Allocates, locks and waits for nothing.
    void process(std::size_t frames, std::span<const float *const> live_inputs,
                 std::span<float *const> live_outputs, const MidiEvents *midi) noexcept;

    // Between the threads; the notification side announces changes there.
    ControlHandover &handover() { return handover_; }
    const ControlHandover &handover() const { return handover_; }
    MessagePassage &messages() { return messages_; }

    // Control side, while held and idle (after handover().take_change()):
    // follow a new rate, or a new period at vector size `vector_size`.
    void set_rate(unsigned rate);
    void set_period(unsigned period, int vector_size);
    // Control side: delivers the rebuilding message handed over, locks the
    // buffers it made in memory (jack/memory_lock.h), then lets the periods
    // play again.
    void deliver_rebuild();
    // Control side, once the real-time side has stopped for good: frees every message not delivered.
    void free_undelivered();

    // The streams for the thread that feeds and drains them.
    std::vector<jack::InputStream *> input_streams() const;
    std::vector<jack::OutputStream *> output_streams() const;
    // What the files lost, "'PATH' misses N frames: ..." joined by "; "; empty if nothing.
    std::string file_damage() const;

    // Any side.
    std::int64_t frames_played() const { return frames_played_.load(); }
    long periods() const { return periods_.load(); }
    long messages_delivered() const { return messages_delivered_.load(); }
    long midi_events() const { return midi_events_.load(); }

private:
    void prepare(unsigned period);
    bool play(std::size_t frames, std::span<const float *const> live_inputs,
              std::span<float *const> live_outputs, const MidiEvents *midi) noexcept;
    bool deliver_messages() noexcept;
    void deliver_midi(const MidiEvents &midi) noexcept;

    Runtime &runtime_;
    std::vector<FileInput> file_inputs_;
    std::vector<FileOutput> file_outputs_;
    std::vector<InstanceId> controllers_;
    std::vector<InstanceId> notes_;
    BoundMessage control_;           // "control CC VALUE", bound once to ctlin~'s handler
    BoundMessage note_;              // "note NOTE VELOCITY", bound once to notein~'s handler
    std::vector<HeldMessage> held_;  // by time (stable)
    std::size_t next_held_ = 0;      // the first not yet handed over; advanced by the real-time side
    std::int64_t total_frames_;      // -1: until stopped

    std::vector<std::vector<float>> input_stage_;       // one period per file input channel
    std::vector<std::vector<float>> output_stage_;      // one period per file output channel
    std::vector<float *> input_stage_pointers_;         // input_stage_'s channels
    std::vector<const float *> output_stage_pointers_;  // output_stage_'s channels
    std::vector<const float *> inputs_;                 // the runtime's input channels: files, then live
    std::vector<float *> outputs_;                      // its output channels: files, then live

    ControlHandover handover_;
    MessagePassage messages_;
    std::atomic<std::int64_t> frames_played_{0};
    std::atomic<long> periods_{0};
    std::atomic<long> messages_delivered_{0};
    std::atomic<long> midi_events_{0};
};

}  // namespace tamberlyn::cli

#endif
