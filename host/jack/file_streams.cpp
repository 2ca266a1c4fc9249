/*
 * Moves audio between the real-time thread and file callbacks through one ring per channel. On the
 * input side refill() writes the rings and pull() reads them; on the output side push() writes and
 * drain() reads. StreamThread runs refill() and drain() in a polling loop, so each ring keeps one
 * writer and one reader. A callback that throws a standard exception retires its own stream, while
 * the others carry on.
 */
#include "host/jack/file_streams.h"

#include <algorithm>
#include <cstring>

namespace tamberlyn::jack {

namespace {

// Channels are written and read one after another, so their rings can briefly hold different
// amounts; taking the least keeps the channels aligned. No rings gives 0, not SIZE_MAX, which ends
// the loops in refill() and drain().
template <class Rings>
std::size_t common(const Rings &rings, std::size_t (RingBuffer<float>::*space)() const) {
    std::size_t least = SIZE_MAX;
    for (const auto &ring : rings) least = std::min(least, ((*ring).*space)());
    return rings.empty() ? 0 : least;
}

std::vector<std::unique_ptr<RingBuffer<float>>> make_rings(int channels, std::int64_t capacity) {
    std::vector<std::unique_ptr<RingBuffer<float>>> rings;
    for (int c = 0; c < channels; ++c) rings.push_back(std::make_unique<RingBuffer<float>>(capacity));
    return rings;
}

}  // namespace

InputStream::InputStream(int channels, std::int64_t capacity, FillFrames fill)
    : rings_(make_rings(channels, capacity)), block_(channels, std::vector<float>(stream_block_frames)),
      fill_(std::move(fill)) {}

// With 256 frames asked and 200 ready, each channel gets 200 frames and 56 zeros, and missed_
// grows by 56, once for all channels.
void InputStream::pull(std::span<float *const> channels, std::size_t frames) noexcept {
    const std::size_t available = std::min(frames, common(rings_, &RingBuffer<float>::readable));
    for (std::size_t c = 0; c < rings_.size(); ++c) {
        rings_[c]->read(channels[c], available);
        std::fill(channels[c] + available, channels[c] + frames, 0.0f);
    }
    if (available < frames) missed_ += static_cast<std::int64_t>(frames - available);
}

void InputStream::refill() {
    std::vector<float *> pointers;
    for (auto &channel : block_) pointers.push_back(channel.data());
    for (;;) {
        const auto room = static_cast<std::int64_t>(common(rings_, &RingBuffer<float>::writable));
        const std::int64_t frames = std::min(room, stream_block_frames);
        if (frames <= 0) return;
        // Runs before any ring is written, so a throwing source leaves no partial block queued.
        fill_(pointers, frames);
        for (std::size_t c = 0; c < rings_.size(); ++c)
            rings_[c]->write(pointers[c], static_cast<std::size_t>(frames));
    }
}

OutputStream::OutputStream(int channels, std::int64_t capacity, DrainFrames drain, Checkpoint checkpoint)
    : rings_(make_rings(channels, capacity)), block_(channels, std::vector<float>(stream_block_frames)),
      drain_(std::move(drain)), checkpoint_(std::move(checkpoint)) {}

void OutputStream::push(std::span<const float *const> channels, std::size_t frames) noexcept {
    // Checked across all rings first, so a period is never queued on some channels only.
    if (common(rings_, &RingBuffer<float>::writable) < frames) {
        dropped_ += static_cast<std::int64_t>(frames);
        return;
    }
    for (std::size_t c = 0; c < rings_.size(); ++c) rings_[c]->write(channels[c], frames);
}

void OutputStream::drain() {
    std::vector<const float *> pointers;
    for (auto &channel : block_) pointers.push_back(channel.data());
    // 10000 queued frames reach the sink as 4096, 4096 and 1808.
    for (;;) {
        const auto frames = static_cast<std::int64_t>(
            std::min<std::size_t>(common(rings_, &RingBuffer<float>::readable), stream_block_frames));
        if (frames <= 0) return;
        for (std::size_t c = 0; c < rings_.size(); ++c)
            rings_[c]->read(block_[c].data(), static_cast<std::size_t>(frames));
        drain_(pointers, frames);
    }
}

StreamThread::StreamThread(std::vector<InputStream *> inputs, std::vector<OutputStream *> outputs)
    : inputs_(std::move(inputs)), outputs_(std::move(outputs)),
      stream_failed_(inputs_.size() + outputs_.size(), 0) {}

StreamThread::~StreamThread() {
    running_ = false;
    if (thread_.joinable()) thread_.join();
}

void StreamThread::start() {
    running_ = true;
    thread_ = std::thread([this] { loop(); });
}

void StreamThread::stop() {
    running_ = false;
    // The join must come first: stream_once() then runs on the caller's thread, and two threads
    // must not work the same rings.
    if (thread_.joinable()) thread_.join();
    stream_once();
}

void StreamThread::loop() {
    auto last_checkpoint = std::chrono::steady_clock::now();
    while (running_.load()) {
        stream_once();
        if (const auto now = std::chrono::steady_clock::now(); now - last_checkpoint >= checkpoint_interval) {
            last_checkpoint = now;
            // Output o has index inputs_.size() + o: with two inputs, output 0 is stream 2.
            for (std::size_t o = 0; o < outputs_.size(); ++o)
                guarded(inputs_.size() + o, [&] { outputs_[o]->checkpoint(); });
        }
        std::this_thread::sleep_for(poll_interval);
    }
}

void StreamThread::stream_once() {
    for (std::size_t i = 0; i < inputs_.size(); ++i) guarded(i, [&] { inputs_[i]->refill(); });
    for (std::size_t o = 0; o < outputs_.size(); ++o)
        guarded(inputs_.size() + o, [&] { outputs_[o]->drain(); });
}

template <class Step>
void StreamThread::guarded(std::size_t index, Step step) {
    if (stream_failed_[index]) return;
    try {
        step();
    } catch (const std::exception &failed) {
        stream_failed_[index] = 1;
        // Keeps the first reason only. The text is stored before the flag, so whoever sees
        // failed() true reads a finished string.
        if (!failed_.load()) {
            failure_ = failed.what();
            failed_ = true;
        }
    }
}

}  // namespace tamberlyn::jack
