// Streaming between files and the real-time thread. Each InputStream keeps one
// ring per channel filled from its source; each OutputStream's rings are
// drained into its sink; one StreamThread does both, off the real-time thread,
// polling every `poll_interval`, and every `checkpoint_interval` calls each
// output's checkpoint (a sound file rewrites its header there, so that a take
// stays readable should the process be killed). The real-time side (pull,
// push) neither allocates, locks nor waits.
//
// Worst case: a ring holds `capacity` frames per channel (the live host asks
// for `stream_seconds` of audio), so a source or sink may stall for that long
// less one poll interval and one block before the real-time side runs dry
// (pull reads silence and counts the frames as missed) or overflows (push
// refuses the period and counts its frames as dropped).
#ifndef TAMBERLYN_HOST_JACK_FILE_STREAMS_H
#define TAMBERLYN_HOST_JACK_FILE_STREAMS_H

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "host/jack/ring_buffer.h"

namespace tamberlyn::jack {

inline constexpr double stream_seconds = 2.0;
inline constexpr std::chrono::milliseconds poll_interval{5};
inline constexpr std::chrono::milliseconds checkpoint_interval{1000};
inline constexpr std::int64_t stream_block_frames = 4096;

// Reads the next `frames` frames into channels[c][0 .. frames); may throw.
using FillFrames = std::function<void(std::span<float *const> channels, std::int64_t frames)>;
// Takes `frames` frames from channels[c][0 .. frames); may throw.
using DrainFrames = std::function<void(std::span<const float *const> channels, std::int64_t frames)>;
// Makes what the sink took so far durable and readable; may throw.
using Checkpoint = std::function<void()>;

class InputStream {
public:
    InputStream(int channels, std::int64_t capacity, FillFrames fill);
    int channels() const { return static_cast<int>(rings_.size()); }

    // Real-time side: the next `frames` frames into channels[c]; what is not
    // there yet reads as silence and counts as missed.
    void pull(std::span<float *const> channels, std::size_t frames) noexcept;
    std::int64_t missed() const { return missed_.load(); }

    // Streaming side: fills the rings as far as they have room.
    void refill();

private:
    std::vector<std::unique_ptr<RingBuffer<float>>> rings_;
    std::vector<std::vector<float>> block_;
    FillFrames fill_;
    std::atomic<std::int64_t> missed_{0};
};

class OutputStream {
public:
    OutputStream(int channels, std::int64_t capacity, DrainFrames drain, Checkpoint checkpoint = {});
    int channels() const { return static_cast<int>(rings_.size()); }

    // Real-time side: queues `frames` frames of every channel, or none and
    // counts them as dropped when the rings are full.
    void push(std::span<const float *const> channels, std::size_t frames) noexcept;
    std::int64_t dropped() const { return dropped_.load(); }

    // Streaming side: hands everything queued to the sink.
    void drain();
    void checkpoint() {
        if (checkpoint_) checkpoint_();
    }

private:
    std::vector<std::unique_ptr<RingBuffer<float>>> rings_;
    std::vector<std::vector<float>> block_;
    DrainFrames drain_;
    Checkpoint checkpoint_;
    std::atomic<std::int64_t> dropped_{0};
};

class StreamThread {
public:
    StreamThread(std::vector<InputStream *> inputs, std::vector<OutputStream *> outputs);
    ~StreamThread();  // stops
    StreamThread(const StreamThread &) = delete;
    StreamThread &operator=(const StreamThread &) = delete;

    void start();
    // Joins the thread and drains the outputs once more, so that every frame
    // pushed before the call reaches a sink that has not failed.
    void stop();
    // Whether a source or sink has failed; failure() is the first one's
    // reason. A failed stream is left alone from then on; the others go on.
    bool failed() const { return failed_.load(); }
    const std::string &failure() const { return failure_; }  // valid once failed()

private:
    void loop();
    void stream_once();
    // Runs `step` for stream `index` unless it failed before; records its failure.
    template <class Step>
    void guarded(std::size_t index, Step step);

    std::vector<InputStream *> inputs_;
    std::vector<OutputStream *> outputs_;
    std::vector<char> stream_failed_;  // per stream: the inputs, then the outputs
    std::thread thread_;
    std::atomic<bool> running_{false};
    std::atomic<bool> failed_{false};
    std::string failure_;
};

}  // namespace tamberlyn::jack

#endif
