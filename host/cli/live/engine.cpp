#include "host/cli/live/engine.h"

#include <algorithm>
#include <cstring>

#include "host/jack/memory_lock.h"

namespace tamberlyn::cli {

namespace {

std::size_t channels_of(const auto &files) {
    std::size_t channels = 0;
    for (const auto &file : files) channels += static_cast<std::size_t>(file.stream->channels());
    return channels;
}

}  // namespace

LiveEngine::LiveEngine(EngineSetup setup)
    : runtime_(setup.runtime), file_inputs_(std::move(setup.file_inputs)),
      file_outputs_(std::move(setup.file_outputs)), controllers_(std::move(setup.controllers)),
      notes_(std::move(setup.notes)), held_(std::move(setup.held)), total_frames_(setup.frames.value_or(-1)) {
    std::stable_sort(held_.begin(), held_.end(),
                     [](const HeldMessage &a, const HeldMessage &b) { return a.time < b.time; });
    if (!controllers_.empty())
        control_ = runtime_.bind(controllers_.front(), Message::named("control", {0.0, 0.0}));
    if (!notes_.empty()) note_ = runtime_.bind(notes_.front(), Message::named("note", {0.0, 0.0}));
    inputs_.assign(channels_of(file_inputs_) + static_cast<std::size_t>(setup.live_inputs), nullptr);
    outputs_.assign(channels_of(file_outputs_) + static_cast<std::size_t>(setup.live_outputs), nullptr);
    prepare(setup.period);
    handover_.set_format(setup.rate, setup.period);
}

LiveEngine::~LiveEngine() { free_undelivered(); }

void LiveEngine::process(std::size_t frames, std::span<const float *const> live_inputs,
                         std::span<float *const> live_outputs, const MidiEvents *midi) noexcept {
    const bool played =
        handover_.begin() && frames == handover_.period() && play(frames, live_inputs, live_outputs, midi);
    if (!played)
        for (float *channel : live_outputs) std::memset(channel, 0, frames * sizeof(float));
    handover_.end();
}

// Runs the patch for one period; false, and nothing run, when a rebuilding
// message came up (or the chain broke its contract).
bool LiveEngine::play(std::size_t frames, std::span<const float *const> live_inputs,
                      std::span<float *const> live_outputs, const MidiEvents *midi) noexcept {
    if (next_held_ < held_.size() && runtime_.is_due(held_[next_held_].time)) {
        handover_.pass_rebuild(held_[next_held_++].message.get());
        return false;
    }
    if (!deliver_messages()) return false;
    if (midi) deliver_midi(*midi);
    std::copy(live_inputs.begin(), live_inputs.end(),
              inputs_.begin() + static_cast<long>(input_stage_.size()));
    std::copy(live_outputs.begin(), live_outputs.end(),
              outputs_.begin() + static_cast<long>(output_stage_.size()));
    std::size_t channel = 0;
    for (FileInput &file : file_inputs_) {
        const auto width = static_cast<std::size_t>(file.stream->channels());
        file.stream->pull(std::span<float *const>(input_stage_pointers_.data() + channel, width), frames);
        channel += width;
    }
    try {
        runtime_.process(inputs_, outputs_, static_cast<long>(frames) / runtime_.vector_size());
    } catch (...) {
        // Only a plug-in that breaks the chain's contract throws here.
        handover_.fail("a perform routine broke the chain's contract");
        return false;
    }
    const std::int64_t done = frames_played_.load();
    std::int64_t keep = static_cast<std::int64_t>(frames);
    if (total_frames_ >= 0) keep = std::min(keep, total_frames_ - done);
    channel = 0;
    for (FileOutput &file : file_outputs_) {
        const auto width = static_cast<std::size_t>(file.stream->channels());
        file.stream->push(std::span<const float *const>(output_stage_pointers_.data() + channel, width),
                          static_cast<std::size_t>(keep));
        channel += width;
    }
    frames_played_ = done + keep;
    ++periods_;
    if (total_frames_ >= 0 && done + keep >= total_frames_) handover_.finish();
    return true;
}

// Delivers the queued messages in order, as many as can be given back (the
// rest wait for the next period). A rebuilding message stops that: it goes
// to the control thread, the messages after it wait in the queue, and false
// says the period must not run.
bool LiveEngine::deliver_messages() noexcept {
    PendingMessage *message = nullptr;
    for (std::size_t room = messages_.room(); room > 0 && messages_.next(message); --room) {
        if (message->rebuilds) {
            handover_.pass_rebuild(message);
            return false;
        }
        // Delivered in place: the message, its list's atoms included, is
        // freed by the sender once it comes back.
        runtime_.send(message->id, message->message);
        ++messages_delivered_;
        messages_.give_back(message);
    }
    return true;
}

// Controller changes and notes (a note-off as velocity 0) go to every
// ctlin~ and notein~; other events are left alone.
void LiveEngine::deliver_midi(const MidiEvents &midi) noexcept {
    for (std::size_t i = 0; i < midi.count(); ++i) {
        const std::span<const unsigned char> event = midi.event(i);
        if (event.size() < 3) continue;
        const int status = event[0] & 0xF0;
        const double first = event[1] & 0x7F;
        const double second = event[2] & 0x7F;
        if (status == 0xB0 && !controllers_.empty()) {
            control_.numbers[0] = first;
            control_.numbers[1] = second;
            for (InstanceId id : controllers_) runtime_.send(id, control_);
        } else if ((status == 0x90 || status == 0x80) && !notes_.empty()) {
            note_.numbers[0] = first;
            note_.numbers[1] = status == 0x80 ? 0.0 : second;
            for (InstanceId id : notes_) runtime_.send(id, note_);
        } else {
            continue;
        }
        ++midi_events_;
    }
}

void LiveEngine::set_rate(unsigned rate) {
    handover_.set_format(rate, handover_.period());
    runtime_.set_sampling_rate(static_cast<float>(rate));
}

void LiveEngine::set_period(unsigned period, int vector_size) {
    handover_.set_format(handover_.rate(), period);
    if (vector_size != runtime_.vector_size()) runtime_.set_vector_size(vector_size);
    prepare(period);
}

// Delivered on this (the control) thread while the real-time side plays
// nothing, so the message lands at the start of the next period played, as
// an offline run's message at that time would.
void LiveEngine::deliver_rebuild() {
    PendingMessage *message = handover_.take_rebuild();
    if (message == nullptr) return;
    runtime_.send(message->id, message->message);
    if (!message->held) {
        ++messages_delivered_;
        delete message;
    }
    jack::lock_memory();  // the new buffers, as the patch's were; if refused, it was said at the start
    handover_.rebuilt();
}

void LiveEngine::free_undelivered() {
    if (PendingMessage *waiting = handover_.abandon_rebuild(); waiting && !waiting->held) delete waiting;
    messages_.free_all();
}

// Sizes the file buffers for `period` (the real-time side idle).
void LiveEngine::prepare(unsigned period) {
    const auto staged = [period](std::vector<std::vector<float>> &buffers, std::size_t channels) {
        buffers.assign(channels, std::vector<float>(period));
    };
    staged(input_stage_, channels_of(file_inputs_));
    staged(output_stage_, channels_of(file_outputs_));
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
}

std::vector<jack::InputStream *> LiveEngine::input_streams() const {
    std::vector<jack::InputStream *> streams;
    for (const FileInput &file : file_inputs_) streams.push_back(file.stream.get());
    return streams;
}

std::vector<jack::OutputStream *> LiveEngine::output_streams() const {
    std::vector<jack::OutputStream *> streams;
    for (const FileOutput &file : file_outputs_) streams.push_back(file.stream.get());
    return streams;
}

std::string LiveEngine::file_damage() const {
    std::string text;
    for (const FileOutput &file : file_outputs_)
        if (const auto dropped = file.stream->dropped(); dropped > 0)
            text += (text.empty() ? "" : "; ") + file.name + " misses " + std::to_string(dropped) +
                    " frames: the disk did not keep up";
    for (const FileInput &file : file_inputs_)
        if (const auto missed = file.stream->missed(); missed > 0)
            text += (text.empty() ? "" : "; ") + file.name + " was late for " + std::to_string(missed) +
                    " frames, played as silence: the disk did not keep up";
    return text;
}

}  // namespace tamberlyn::cli
