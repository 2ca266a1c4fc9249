// No perform routine allocates: every path of every object runs through the
// runtime's process() while a replaced global allocator counts each
// operator new and each malloc, calloc, realloc, aligned_alloc and
// posix_memalign. Messages are sent and the chain is built between counted
// runs, since those may allocate. The address sanitizer owns the allocator,
// so the test is skipped in that build.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "objects/sampler/sampler.h"
#include "tests/support/object_harness.h"
#include "tests/support/test_plugins.h"

#include "tests/support/realtime_counters.h"

namespace tamberlyn::testing {
namespace {

// Messages sent (uncounted) before a counted run of vectors.
struct Step {
    std::vector<Message> messages;
    long vectors;
};

// One object and what is done to it. The steps run in order on the same instance, so a later step
// starts from the state the earlier ones left. The name becomes part of the test's name, so it
// must be unique within its suite and hold only letters, digits and underscores.
struct AllocCase {
    std::string name;
    std::string class_name;
    std::vector<Value> arguments;
    HarnessOptions options;
    std::vector<Step> steps;
};

// Found by googletest through argument-dependent lookup, so a failing case is shown by its name
// and not as a dump of the struct's bytes.
void PrintTo(const AllocCase &c, std::ostream *out) { *out << c.name; }

Message named(std::string selector, double value) { return Message::named(std::move(selector), {value}); }

class RealtimeAlloc : public ::testing::TestWithParam<AllocCase> {};

TEST_P(RealtimeAlloc, PerformRoutinesDoNotAllocate) {
#ifndef TAMBERLYN_COUNTS_REALTIME_CALLS
    GTEST_SKIP() << "the address sanitizer owns the allocator";
#else
    const AllocCase &c = GetParam();
    ObjectHarness h(c.class_name, c.arguments, c.options);
    Runtime &runtime = h.runtime();
    runtime.start();
    const auto d = static_cast<std::size_t>(runtime.vector_size());
    long most_vectors = 1;
    for (const Step &step : c.steps) most_vectors = std::max(most_vectors, step.vectors);
    // Inputs: noise in [-0.5, 0.5) on every routed inlet; outputs for every outlet.
    std::vector<std::vector<float>> inputs(c.options.signal_inlets.size(),
                                           std::vector<float>(static_cast<std::size_t>(most_vectors) * d));
    unsigned state = 1;
    for (auto &channel : inputs)
        for (float &s : channel)
            s = static_cast<float>((state = state * 1664525u + 1013904223u) >> 8) / 16777216.0f - 0.5f;
    std::vector<std::vector<float>> outputs(static_cast<std::size_t>(runtime.outlet_count(h.id())),
                                            std::vector<float>(static_cast<std::size_t>(most_vectors) * d));
    std::vector<const float *> in;
    for (auto &channel : inputs) in.push_back(channel.data());
    std::vector<float *> out;
    for (auto &channel : outputs) out.push_back(channel.data());

    for (std::size_t i = 0; i < c.steps.size(); ++i) {
        for (const Message &message : c.steps[i].messages) h.send(message);
        allocations = 0;
        counting = true;
        runtime.process(in, out, c.steps[i].vectors);
        counting = false;
        EXPECT_EQ(allocations.load(), 0) << "step " << i;
    }
#endif
}

// Routes signals into the given inlets. An object's remaining inlets get no noise, and the vector
// size is 64 unless a case asks otherwise.
HarnessOptions signals_into(std::vector<int> inlets, int vector_size = 64, bool in_place = false) {
    return {.vector_size = vector_size, .in_place = in_place, .signal_inlets = std::move(inlets)};
}

// What a live host does on its real-time thread besides the chain: the
// patch's timed messages, scheduled before the chain starts, fall due inside
// process(), and bound number messages are sent between vectors. Neither
// may allocate.
TEST(RealtimeAllocMessages, DueAndSentMessagesDoNotAllocate) {
#ifndef TAMBERLYN_COUNTS_REALTIME_CALLS
    GTEST_SKIP() << "the address sanitizer owns the allocator";
#else
    ObjectHarness h("nimbrel~", {1000.0, 0.5}, signals_into({0}));
    Runtime &runtime = h.runtime();
    for (int i = 7; i >= 0; --i)
        runtime.schedule(0.001 * i, h.id(), Message::number_float(1, 500.0 + 100 * i));
    runtime.schedule(0.004, h.id(), Message::named("clear"));
    runtime.start();
    const BoundMessage resonance = runtime.bind(h.id(), Message::number_float(2, 0.7));
    std::vector<float> input(64, 0.25f), output(64);
    const float *in[] = {input.data()};
    float *out[] = {output.data()};
    allocations = 0;
    counting = true;
    for (int v = 0; v < 16; ++v) {
        runtime.send(h.id(), resonance);
        runtime.process(in, out, 1);
    }
    counting = false;
    EXPECT_EQ(allocations.load(), 0);
    EXPECT_TRUE(h.console().lines().empty());  // every message was taken
#endif
}

// A list message's atoms are built when it is bound: delivering it, sent
// between vectors or due inside process(), builds nothing, symbols longer
// than a string's own buffer included.
TEST(RealtimeAllocMessages, ListMessagesAreDeliveredWithoutAllocating) {
#ifndef TAMBERLYN_COUNTS_REALTIME_CALLS
    GTEST_SKIP() << "the address sanitizer owns the allocator";
#else
    auto console = std::make_shared<CapturedConsole>();
    Runtime runtime({.search_path = {TAMBERLYN_TEST_PLUGIN_DIR}, .console = console});
    const InstanceId probe_id = runtime.create("probe~");
    const auto list = [](double last) {
        return Message::named("list",
                              {std::int32_t{1}, std::string("a symbol longer than any short-string buffer"),
                               std::string("s"), last});
    };
    const double vector_seconds = 64.0 / runtime.sampling_rate();
    for (int v = 7; v >= 0; --v) runtime.schedule(v * vector_seconds, probe_id, list(v));
    runtime.start();
    const BoundMessage sent = runtime.bind(probe_id, list(100.0));
    std::vector<float> input(64), output(64);
    const float *in[] = {input.data()};
    float *out[] = {output.data()};
    auto &probe = *static_cast<ProbeRecord *>(runtime.record(probe_id));
    allocations = 0;
    counting = true;
    for (int v = 0; v < 8; ++v) {
        runtime.send(probe_id, sent);
        const double after_send = probe.last_number;
        runtime.process(in, out, 1);
        counting = false;
        EXPECT_EQ(after_send, 100.0) << "vector " << v;
        EXPECT_EQ(probe.last_number, v) << "vector " << v;  // the timed one, due on this vector
        counting = true;
    }
    counting = false;
    EXPECT_EQ(allocations.load(), 0);
    EXPECT_STREQ(probe.last_selector, "list");
#endif
}

// A console that keeps the last line in a fixed buffer, as the live host's
// queue of fixed-size records does.
class FixedConsole final : public ConsoleSink {
public:
    void write(LineKind, std::string_view text) override {
        // Longer text is cut to the buffer's 256 bytes. No terminator is stored, so the length has
        // to be kept beside the text.
        length = std::min(text.size(), sizeof last);
        std::copy_n(text.data(), length, last);
    }
    // The view points into the buffer: the next write changes what it shows.
    std::string_view line() const { return {last, length}; }

private:
    char last[256] = {};
    std::size_t length = 0;
};

// Formatting a plug-in's post or error allocates nothing when the console
// keeps lines without allocating: only lines beyond the formatting buffer
// are built on the heap.
TEST(RealtimeAllocMessages, PostsAndErrorsFormatWithoutAllocating) {
#ifndef TAMBERLYN_COUNTS_REALTIME_CALLS
    GTEST_SKIP() << "the address sanitizer owns the allocator";
#else
    auto console = std::make_shared<FixedConsole>();
    Runtime runtime({.search_path = {TAMBERLYN_TEST_PLUGIN_DIR}, .console = console});
    const InstanceId probe_id = runtime.create("probe~");
    runtime.start();
    const BoundMessage say = runtime.bind(probe_id, Message::named("say", {2.5}));
    const BoundMessage complain = runtime.bind(probe_id, Message::named("complain"));
    allocations = 0;
    counting = true;
    runtime.send(probe_id, say);
    counting = false;
    EXPECT_EQ(console->line(), "probe~: 2.500000");
    counting = true;
    runtime.send(probe_id, complain);
    counting = false;
    EXPECT_EQ(console->line(), "probe~: complaint");
    EXPECT_EQ(allocations.load(), 0);
#endif
}

// The counter sees what a plug-in allocates: here the sampler's frame store
// and, in a console that keeps its lines as strings, the line of its
// completion message.
TEST(RealtimeAllocCounter, SeesAllocationsOfAPlugInAndTheCompletionMessage) {
#ifndef TAMBERLYN_COUNTS_REALTIME_CALLS
    GTEST_SKIP() << "the address sanitizer owns the allocator";
#else
    ObjectHarness h("quellory~", {10.0});
    h.runtime().start();
    allocations = 0;
    counting = true;
    h.send(Message::named("size", {20.0}));
    counting = false;
    EXPECT_GT(allocations.load(), 0);

    h.send(Message::named("verbose", {1.0}));
    h.send(Message::bang());
    std::vector<float> input(64), output(64), sync(64);
    const float *in[] = {input.data()};
    float *out[] = {output.data(), sync.data()};
    for (int v = 0; v < h.record<SamplerObject>().frame_count; ++v) h.runtime().process(in, out, 1);
    allocations = 0;
    counting = true;
    h.runtime().process(in, out, 1);  // finds the store full and posts the completion
    counting = false;
    EXPECT_GT(allocations.load(), 0);
    EXPECT_TRUE(h.console().contains("quellory: data acquisition completed"));
#endif
}

// The vector size of 2 is too short for a routine that takes four samples at a time. Routing
// inlets 1 and 2 as signals feeds them noise as well, so the controls keep changing. The in-place
// case runs 64 vectors, 4096 samples, to give the filter time to grow.
INSTANTIATE_TEST_SUITE_P(
    Lowpass, RealtimeAlloc,
    ::testing::Values(
        AllocCase{"FourSampleRoutineWithNumbers",
                  "nimbrel~",
                  {1000.0, 0.5},
                  signals_into({0}),
                  {{{}, 4},
                   {{Message::number_float(1, 3000.0), Message::number_float(2, 2.0)}, 4},
                   {{Message::named("clear")}, 2}}},
        AllocCase{"OneSampleRoutine", "nimbrel~", {500.0, 0.9}, signals_into({0}, 2), {{{}, 8}}},
        AllocCase{"SignalControlsChangingEveryVector", "nimbrel~", {}, signals_into({0, 1, 2}), {{{}, 8}}},
        AllocCase{"UnstableFilterFlushes", "nimbrel~", {0.0, 1.0}, signals_into({0}, 64, true), {{{}, 64}}}),
    [](const auto &info) { return info.param.name; });

INSTANTIATE_TEST_SUITE_P(
    Sampler, RealtimeAlloc,
    ::testing::Values(AllocCase{"RecordAndPlayBack",
                                "quellory~",
                                {50.0},
                                signals_into({0}),
                                {{{Message::bang()}, 40},  // records the whole store, then plays
                                 {{Message::number_float(1, -1.5), Message::number_float(2, 0.5),
                                   Message::number_float(3, 1.5), named("abs_thresh", 0.01)},
                                  8}}},
                      AllocCase{"PhaseLockedAndFormantKeeping",
                                "quellory~",
                                {50.0, 0.0, 22050.0},
                                signals_into({0}),
                                {{{Message::bang()}, 40},
                                 {{named("phaselock", 1), named("formant", 1), Message::number_float(3, 1.5),
                                   Message::number_float(1, -0.5)},
                                  8},
                                 {{named("phaselock", 0)}, 4}}},
                      // On, locked, formant-keeping and transposed, off again (the fade
                      // plays out) and on at the largest sizes, where S is twice N.
                      AllocCase{
                          "InverseFftPlayback",
                          "quellory~",
                          {50.0, 0.0, 22050.0},
                          signals_into({0}),
                          {{{Message::bang()}, 40},
                           {{named("fftsynth", 1), Message::number_float(1, 0.5)}, 8},
                           {{named("phaselock", 1), named("formant", 1), Message::number_float(3, 1.5)}, 8},
                           {{named("fftsynth", 0)}, 8},
                           {{named("fftsynth", 1), named("phaselock", 0)}, 4}}},
                      AllocCase{"InverseFftPlaybackLargestSizes",
                                "quellory~",
                                {800.0, 0.0, 22050.0, 1.0, 4.0},
                                signals_into({0}, 16384),
                                {{{Message::bang(), named("fftsynth", 1)}, 4}, {{}, 4}}},
                      AllocCase{"PlaythroughWhileRecordingAndWaiting",
                                "quellory~",
                                {50.0, 0.0, 4000.0, 4.0, 2.0},
                                signals_into({0}),
                                {{{named("playthrough", 1)}, 4}, {{Message::named("acquire_sample")}, 8}}},
                      AllocCase{"SignalControls",
                                "quellory~",
                                {30.0},
                                signals_into({0, 1, 2, 3}),
                                {{{Message::bang()}, 30}, {{}, 8}}},
                      AllocCase{"MutedAndBusy",
                                "quellory~",
                                {},
                                signals_into({0}),
                                {{{named("mute", 1)}, 4}, {{named("mute", 0), named("size", 1e30)}, 4}}},
                      AllocCase{"LargestSizes",
                                "quellory~",
                                {200.0, 0.0, 22050.0, 8192.0, 8192.0},
                                signals_into({0}, 4096),
                                {{{Message::bang()}, 4}, {{}, 2}}}),
    [](const auto &info) { return info.param.name; });

// The first case runs once with the settings from creation and again after its messages, so both
// states are counted on one instance. The vector sizes go from 1 to 16384, and the in-place case
// also routes a signal into the third inlet.
INSTANTIATE_TEST_SUITE_P(
    CrossSynth, RealtimeAlloc,
    ::testing::Values(AllocCase{"CrossAndAutonorm",
                                "trembalk~",
                                {},
                                signals_into({0, 1}),
                                {{{}, 8}, {{named("autonorm", 1), Message::number_float(2, -1.0)}, 8}}},
                      AllocCase{"ThresholdSignalInPlaceWideWindow",
                                "trembalk~",
                                {4.0, 4.0},
                                signals_into({0, 1, 2}, 64, true),
                                {{{}, 8}}},
                      AllocCase{"Muted", "trembalk~", {}, signals_into({0, 1}), {{{named("mute", 1)}, 4}}},
                      AllocCase{
                          "UnusableSizesAreSilent", "trembalk~", {1.0}, signals_into({0, 1}, 1), {{{}, 4}}},
                      AllocCase{"LargestSizes",
                                "trembalk~",
                                {8192.0, 8192.0},
                                signals_into({0, 1}, 16384),
                                {{{named("autonorm", 1)}, 2}}}),
    [](const auto &info) { return info.param.name; });

}  // namespace
}  // namespace tamberlyn::testing
