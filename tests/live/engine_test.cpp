// The live engine without a server: periods handed to it as buffers, its
// control side driven from the test's thread. Its process() runs under
// counters of every allocation (operator new and the malloc family) and every
// mutex lock; the address sanitizer owns the allocator, so those counts are
// skipped in that build.
#include <dlfcn.h>
#include <pthread.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "host/builtins/builtins.h"
#include "host/cli/live/engine.h"
#include "host/runtime/console.h"
#include "host/runtime/runtime.h"

#include "tests/support/realtime_counters.h"

namespace tamberlyn::cli {
namespace {

using testing::allocations;
using testing::counting;
using testing::locks;

constexpr unsigned rate = 48000;
constexpr unsigned period = 128;  // two vectors of 64
constexpr int vector_size = 64;

// A period's MIDI events, as byte strings.
class Events final : public MidiEvents {
public:
    explicit Events(std::vector<std::vector<unsigned char>> events) : events_(std::move(events)) {}
    std::size_t count() const noexcept override { return events_.size(); }
    std::span<const unsigned char> event(std::size_t index) const noexcept override { return events_[index]; }

private:
    std::vector<std::vector<unsigned char>> events_;
};

// A runtime whose input channels are one file, then one live input, and
// whose outputs are one file, then two live outputs:
//   file in + live in -> sum (+~) -> file out
//   level (constant~ 0.5)         -> live out 1
//   knob (ctlin~ 7 0 127)         -> live out 2
// The file input reads 1, 2, 3, ... frame by frame; the file output is kept
// in `written` as the test drains it.
class LiveEngineTest : public ::testing::Test {
protected:
    LiveEngineTest() {
        register_builtins();
        sum_ = runtime_.create("+~");
        level_ = runtime_.create("constant~", std::vector<Value>{0.5});
        knob_ = runtime_.create("ctlin~", std::vector<Value>{7.0, 0.0, 127.0});
        runtime_.route_input(0, sum_, 0);
        runtime_.route_input(1, sum_, 1);
        runtime_.route_output(sum_, 0, 0);
        runtime_.route_output(level_, 0, 1);
        runtime_.route_output(knob_, 0, 2);
        // The periods' buffers, so that play() allocates nothing.
        for (std::vector<float> *buffer : {&live_in_, &out_level, &out_knob}) buffer->reserve(4 * period);
    }

    // The engine for a run of `frames` frames (unset: until stopped), with these held `at` lines.
    LiveEngine &start(std::optional<std::int64_t> frames = std::nullopt, std::vector<HeldMessage> held = {}) {
        EngineSetup setup{runtime_};
        setup.file_inputs.push_back(
            {"'in.wav'", std::make_unique<jack::InputStream>(
                             1, 4096, [this](std::span<float *const> channels, std::int64_t count) {
                                 for (std::int64_t i = 0; i < count; ++i) channels[0][i] = ++read_;
                             })});
        setup.file_outputs.push_back(
            {"'out.wav'", std::make_unique<jack::OutputStream>(
                              1, 4096, [this](std::span<const float *const> channels, std::int64_t count) {
                                  written.insert(written.end(), channels[0], channels[0] + count);
                              })});
        setup.live_inputs = 1;
        setup.live_outputs = 2;
        setup.controllers = {knob_};
        setup.held = std::move(held);
        setup.frames = frames;
        setup.rate = rate;
        setup.period = period;
        runtime_.start();
        engine_ = std::make_unique<LiveEngine>(std::move(setup));
        for (jack::InputStream *stream : engine_->input_streams()) stream->refill();
        engine_->handover().release();
        return *engine_;
    }

    // One period of `frames` frames, live input at `live_in`, and `midi`.
    void play(unsigned frames, float live_in = 0, const MidiEvents *midi = nullptr) {
        live_in_.assign(frames, live_in);
        out_level.assign(frames, -1);
        out_knob.assign(frames, -1);
        const float *ins[] = {live_in_.data()};
        float *outs[] = {out_level.data(), out_knob.data()};
        engine_->process(frames, ins, outs, midi);
    }

    void drain() {
        for (jack::OutputStream *stream : engine_->output_streams()) stream->drain();
    }

    PendingMessage *number_for(InstanceId id, double value, bool rebuilds = false) const {
        return new PendingMessage{id, runtime_.bind(id, Message::number_float(0, value)), rebuilds};
    }

    std::shared_ptr<CapturedConsole> console_ = std::make_shared<CapturedConsole>();
    Runtime runtime_{{.sampling_rate = rate, .vector_size = vector_size, .console = console_}};
    InstanceId sum_{}, level_{}, knob_{};
    std::unique_ptr<LiveEngine> engine_;
    float read_ = 0;
    std::vector<float> live_in_;
    std::vector<float> out_level, out_knob;  // the live outputs of the last period
    std::vector<float> written;              // the file output so far
};

bool all_equal(const std::vector<float> &samples, float value) {
    return std::all_of(samples.begin(), samples.end(), [value](float s) { return s == value; });
}

TEST_F(LiveEngineTest, APeriodPlaysFilesLiveChannelsMessagesAndMidiWithoutAllocatingOrLocking) {
    LiveEngine &engine = start();
    const Events midi({{0xB0, 7, 127}, {0xB0, 8, 0}, {0x90, 60}, {0xF8, 0, 0}});
    const Events none({});
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(engine.messages().send(number_for(level_, 0.25 * (i + 1))));

    allocations = 0;
    locks = 0;
    counting = true;
    play(period, 1000, &midi);
    play(period, 2000, &none);
    counting = false;
    drain();
#ifdef TAMBERLYN_COUNTS_REALTIME_CALLS
    EXPECT_EQ(allocations.load(), 0);
    EXPECT_EQ(locks.load(), 0);
#endif
    // Every queued message lands before the first period: the last one holds.
    EXPECT_TRUE(all_equal(out_level, 0.75f));
    EXPECT_TRUE(all_equal(out_knob, 127.0f));
    ASSERT_EQ(written.size(), 2 * period);
    for (std::size_t i = 0; i < written.size(); ++i)
        ASSERT_EQ(written[i], static_cast<float>(i + 1) + (i < period ? 1000 : 2000)) << i;
    EXPECT_EQ(engine.periods(), 2);
    EXPECT_EQ(engine.frames_played(), 2 * period);
    EXPECT_EQ(engine.messages_delivered(), 3);
    EXPECT_EQ(engine.midi_events(), 2);  // both controller events; the short and the clock event are not
    EXPECT_EQ(engine.file_damage(), "");
}

// The counters above would miss nothing: they see an allocation and a lock.
TEST(LiveEngineCounters, SeeAnAllocationAndALock) {
#ifndef TAMBERLYN_COUNTS_REALTIME_CALLS
    GTEST_SKIP() << "the address sanitizer owns the allocator";
#else
    std::mutex mutex;
    allocations = 0;
    locks = 0;
    counting = true;
    auto *kept = new std::vector<float>(16);
    { const std::lock_guard<std::mutex> hold(mutex); }
    counting = false;
    delete kept;
    EXPECT_GE(allocations.load(), 1);
    EXPECT_EQ(locks.load(), 1);
#endif
}

TEST_F(LiveEngineTest, ARebuildingMessageWaitsForTheControlThreadWithTheOutputsSilent) {
    LiveEngine &engine = start();
    ASSERT_TRUE(engine.messages().send(number_for(level_, 0.25)));
    ASSERT_TRUE(engine.messages().send(number_for(level_, 0.125, true)));
    ASSERT_TRUE(engine.messages().send(number_for(level_, 0.0625)));

    allocations = 0;
    counting = true;
    play(period);
    play(period);
    counting = false;
#ifdef TAMBERLYN_COUNTS_REALTIME_CALLS
    EXPECT_EQ(allocations.load(), 0);
#endif
    // The first message was delivered, the second handed over, the third waits.
    EXPECT_TRUE(all_equal(out_level, 0.0f));
    EXPECT_EQ(engine.periods(), 0);
    EXPECT_EQ(engine.messages_delivered(), 1);
    ASSERT_NE(engine.handover().rebuild(), nullptr);

    engine.deliver_rebuild();
    EXPECT_EQ(engine.handover().rebuild(), nullptr);
    EXPECT_EQ(engine.messages_delivered(), 2);
    play(period);
    EXPECT_TRUE(all_equal(out_level, 0.0625f));
    EXPECT_EQ(engine.messages_delivered(), 3);
    drain();
    // The file input did not move while the periods were silent.
    ASSERT_EQ(written.size(), period);
    EXPECT_EQ(written.front(), 1.0f);
}

TEST_F(LiveEngineTest, AHeldAtLineIsHandedOverInTheFirstPeriodStartingAtOrAfterItsTime) {
    std::vector<HeldMessage> held;
    // Due at frame 200 and 100: taken by time, the one at 100 in the second period.
    held.push_back({200.0 / rate, std::unique_ptr<PendingMessage>(number_for(level_, 0.125, true))});
    held.back().message->held = true;
    held.push_back({100.0 / rate, std::unique_ptr<PendingMessage>(number_for(level_, 0.25, true))});
    held.back().message->held = true;
    LiveEngine &engine = start(std::nullopt, std::move(held));

    const std::vector<float> expected = {0.5f, 0.0f, 0.25f, 0.0f, 0.125f};
    for (std::size_t p = 0; p < expected.size(); ++p) {
        play(period);
        EXPECT_TRUE(all_equal(out_level, expected[p])) << "period " << p;
        // A silent period leaves the patch's time where it was: the one at
        // frame 200 waits for the period starting at 256.
        if (expected[p] == 0.0f) engine.deliver_rebuild();
    }
    EXPECT_EQ(engine.periods(), 3);
    EXPECT_EQ(engine.messages_delivered(), 0);  // the patch's own lines are not typed messages
}

TEST_F(LiveEngineTest, ANewPeriodIsPlayedOnlyOnceTheControlThreadHasFollowedIt) {
    LiveEngine &engine = start();
    play(period);
    engine.handover().change_period(period);  // the same again: nothing changes
    EXPECT_FALSE(engine.handover().change_pending());
    play(period);
    EXPECT_EQ(engine.periods(), 2);

    engine.handover().change_period(256);
    play(256);
    EXPECT_TRUE(all_equal(out_level, 0.0f));
    const FormatChange change = engine.handover().take_change();
    EXPECT_EQ(change.rate, 0u);
    EXPECT_EQ(change.period, 256u);
    engine.set_period(256, 128);
    engine.handover().release();
    play(256);
    EXPECT_TRUE(all_equal(out_level, 0.5f));
    EXPECT_EQ(runtime_.vector_size(), 128);
    play(period);  // a period of another size than the engine is set for plays nothing
    EXPECT_TRUE(all_equal(out_level, 0.0f));
    EXPECT_EQ(engine.periods(), 3);
    drain();
    ASSERT_EQ(written.size(), 2 * period + 256);
    EXPECT_EQ(written.back(), static_cast<float>(written.size()));
}

TEST_F(LiveEngineTest, ARunOfSetLengthEndsWithItsLastFrameInTheFiles) {
    LiveEngine &engine = start(period + 10);
    play(period);
    EXPECT_FALSE(engine.handover().finished());
    play(period);
    EXPECT_TRUE(engine.handover().finished());
    play(period);
    EXPECT_TRUE(all_equal(out_level, 0.0f));
    EXPECT_EQ(engine.frames_played(), period + 10);
    drain();
    EXPECT_EQ(written.size(), period + 10);
}

// Messages still queued, handed over or waiting to be given back when the
// run stops are freed with the engine (the sanitizer build sees a leak).
TEST_F(LiveEngineTest, MessagesLeftWhenTheRunStopsAreFreed) {
    LiveEngine &engine = start();
    ASSERT_TRUE(engine.messages().send(number_for(level_, 0.25)));
    ASSERT_TRUE(engine.messages().send(number_for(level_, 0.125, true)));
    ASSERT_TRUE(engine.messages().send(number_for(level_, 0.0625)));
    play(period);
    ASSERT_NE(engine.handover().rebuild(), nullptr);
    engine_.reset();
}

}  // namespace
}  // namespace tamberlyn::cli
