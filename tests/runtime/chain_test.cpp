// The DSP chain: connections, order, buffers, rebuilding and timed messages.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <numeric>

#include "host/runtime/runtime.h"
#include "tests/support/test_plugins.h"

namespace tamberlyn {
namespace {

using ::testing::Each;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

// Builds small graphs of adder~ and probe~ objects, runs them over a ramp and checks the output
// samples along with what the probe recorded about its calls. The fixture owns one runtime and its
// captured console. A test creates and links instances, routes channels, then calls run, which
// hands whole vectors to the runtime. Expected values come from the ramp plus the adder constants,
// so a wrong order or a stale buffer shows up as a wrong sample.
constexpr int vector_size = 8;

// Buffer mode is a parameter: every graph must give the same result in place.
class Chain : public ::testing::TestWithParam<bool> {
protected:
    Chain() : runtime(options()) {}
    RuntimeOptions options() {
        RuntimeOptions o;
        o.search_path = {TAMBERLYN_TEST_PLUGIN_DIR};
        o.console = console;
        o.vector_size = vector_size;
        o.sampling_rate = 800.0f;  // one vector lasts 10 ms
        o.in_place = GetParam();
        return o;
    }
    // Refers to the instance's live record, so values read after a run or a message are current.
    // The id must belong to a probe~, as the cast is unchecked.
    ProbeRecord &probe(InstanceId id) { return *static_cast<ProbeRecord *>(runtime.record(id)); }
    InstanceId adder(double constant) {
        std::vector<Value> arguments{constant};
        return runtime.create("adder~", arguments);
    }
    // Runs `vectors` vectors of input channel 0 = ramp 0, 1, 2, ... and
    // returns output channels 0 and 1.
    std::vector<std::vector<float>> run(long vectors) {
        std::size_t length = static_cast<std::size_t>(vectors * vector_size);
        std::vector<float> input(length);
        std::iota(input.begin(), input.end(), 0.0f);
        // Filled with -1 so that samples the runtime did not write cannot pass for silence.
        std::vector<std::vector<float>> output(2, std::vector<float>(length, -1.0f));
        const float *in[] = {input.data()};
        float *out[] = {output[0].data(), output[1].data()};
        runtime.process(in, out, vectors);
        return output;
    }

    // Must stay declared before runtime: members are initialized in this order, and the runtime's
    // constructor argument calls options(), which copies this pointer.
    std::shared_ptr<CapturedConsole> console = std::make_shared<CapturedConsole>();
    Runtime runtime;
};

// The adders turn sample i into i + 1 and i + 2, and the shared inlet sums them to 2i + 3. The
// second inlet has no connection, so its count is 0 and it adds nothing.
TEST_P(Chain, ConnectionCountsAndFanInSums) {
    InstanceId sink = runtime.create("probe~");
    InstanceId one = adder(1);
    InstanceId two = adder(2);
    runtime.route_input(0, one, 0);
    runtime.route_input(0, two, 0);
    runtime.connect(one, 0, sink, 0);
    runtime.connect(two, 0, sink, 0);
    runtime.route_output(sink, 0, 0);
    auto out = run(2);
    EXPECT_EQ(probe(sink).counts[0], 2);
    EXPECT_EQ(probe(sink).counts[1], 0);
    for (std::size_t i = 0; i < out[0].size(); ++i) EXPECT_EQ(out[0][i], 2.0f * i + 3.0f) << i;
}

TEST_P(Chain, ObjectsRunAfterTheObjectsFeedingThem) {
    // Created downstream first: the chain must still run the adder first, so
    // the probe sees this vector's samples, not the last one's.
    InstanceId sink = runtime.create("probe~");
    InstanceId source = adder(10);
    runtime.route_input(0, source, 0);
    runtime.connect(source, 0, sink, 1);
    runtime.route_output(sink, 0, 0);
    // Several vectors are needed to expose a wrong order: sample 8 should be 18, while a probe
    // reading the previous vector would see 10.
    auto out = run(3);
    for (std::size_t i = 0; i < out[0].size(); ++i) EXPECT_EQ(out[0][i], i + 10.0f) << i;
}

// Outlet 1 reports the vector count, so its last sample after three vectors is 3.
TEST_P(Chain, UnconnectedInletsReadZeroEveryVector) {
    InstanceId sink = runtime.create("probe~");
    runtime.route_output(sink, 0, 0);
    runtime.route_output(sink, 1, 1);
    auto out = run(3);
    EXPECT_THAT(out[0], Each(0.0f));  // in place, outlet 0 overwrote inlet 0 last vector
    EXPECT_EQ(out[1].back(), 3.0f);
    EXPECT_EQ(probe(sink).aliased, GetParam() ? 1 : 0);
}

TEST_P(Chain, SignalCyclesAreRefused) {
    InstanceId a = adder(0);
    InstanceId b = adder(0);
    runtime.connect(a, 0, b, 0);
    EXPECT_THAT([&] { runtime.connect(b, 0, a, 0); },
                ::testing::ThrowsMessage<RuntimeError>(HasSubstr("would close a signal cycle")));
    // An instance feeding itself is the shortest cycle. The cases after it rely on a to b still
    // being the one existing link.
    EXPECT_THROW(runtime.connect(a, 0, a, 0), RuntimeError);
    EXPECT_THROW(runtime.connect(a, 0, b, 0), RuntimeError);  // duplicate
    EXPECT_THROW(runtime.connect(a, 1, b, 0), RuntimeError);  // no such outlet
    EXPECT_THROW(runtime.connect(a, 0, b, 1), RuntimeError);  // no such inlet
}

// Nothing is sent before start. Start, the vector size and the sampling rate account for three
// "dsp" calls, and creating, connecting and destroying the adder bring the total to six.
TEST_P(Chain, DspIsResentWhenTheGraphRateOrVectorSizeChange) {
    InstanceId sink = runtime.create("probe~");
    EXPECT_EQ(probe(sink).dsp_calls, 0);
    runtime.start();
    EXPECT_EQ(probe(sink).dsp_calls, 1);
    EXPECT_EQ(probe(sink).vector_size, vector_size);
    runtime.set_vector_size(16);
    EXPECT_EQ(probe(sink).vector_size, 16);
    runtime.set_sampling_rate(48000.5f);
    EXPECT_EQ(probe(sink).sampling_rate, 48000.5f);
    InstanceId source = adder(0);
    runtime.connect(source, 0, sink, 0);
    EXPECT_EQ(probe(sink).counts[0], 1);
    runtime.destroy(source);
    EXPECT_EQ(probe(sink).counts[0], 0);
    EXPECT_EQ(probe(sink).dsp_calls, 6);
    EXPECT_THROW(runtime.set_vector_size(12), RuntimeError);
    // 32768 is a power of two, unlike 12, so this refusal comes from an upper limit and not from
    // the shape of the number.
    EXPECT_THROW(runtime.set_vector_size(32768), RuntimeError);
    EXPECT_THROW(runtime.set_sampling_rate(0.0f), RuntimeError);
}

TEST_P(Chain, TimedMessagesArriveBeforeTheFirstVectorStartingAtOrAfterTheirTime) {
    InstanceId sink = runtime.create("probe~");
    runtime.schedule(0.0, sink, Message::bang());
    runtime.schedule(0.025, sink, Message::named("set", {1.0}));  // vector 3 starts at 30 ms
    runtime.schedule(0.03, sink, Message::named("set", {2.0}));   // same vector, given later
    run(5);
    EXPECT_EQ(probe(sink).bangs, 1);
    EXPECT_EQ(probe(sink).dsp_calls_at_bang, 1);  // dsp came first
    // The handler copies vectors_run, which is 3 once vectors 0, 1 and 2 have run and vector 3 has
    // not yet started.
    EXPECT_EQ(probe(sink).set_at_vector, 3);
    EXPECT_EQ(probe(sink).last_number, 2.0);
    EXPECT_THROW(runtime.schedule(-1.0, sink, Message::bang()), RuntimeError);
}

TEST_P(Chain, APerformRoutineReturningAWrongPositionStopsTheRun) {
    InstanceId sink = runtime.create("probe~");
    // Sets the flag through a message before the run, so the first perform call already returns
    // the bad position.
    runtime.send(sink, Message::named("misbehave"));
    EXPECT_THAT([&] { run(1); },
                ::testing::ThrowsMessage<RuntimeError>(HasSubstr("probe~: perform routine")));
}

// Channel 0 already has outlet 0 as its source, so a second outlet is refused rather than summed,
// unlike connections into an inlet.
TEST_P(Chain, OutputChannelsAreFedOnce) {
    InstanceId sink = runtime.create("probe~");
    runtime.route_output(sink, 0, 0);
    EXPECT_THROW(runtime.route_output(sink, 1, 0), RuntimeError);
    EXPECT_THROW(runtime.route_input(-1, sink, 0), RuntimeError);
}

INSTANTIATE_TEST_SUITE_P(BufferModes, Chain, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "InPlace" : "Separate"; });

}  // namespace
}  // namespace tamberlyn
