// Each plug-in in a small liblilv host: block lengths changing from 1 to 4096
// from call to call while every control moves give our runtime's samples at
// vector size 64 after the latency; a rebuilding setting goes through the
// worker, or waits for the next activation without one; state saved into a new instance plays on the same;
// run() allocates nothing.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "tests/lv2/lilv_host.h"
#include "tests/lv2/reference.h"
#include "tests/support/object_harness.h"
#include "tests/support/realtime_counters.h"
#include "tests/support/signals.h"

namespace tamberlyn::testing {
namespace {

constexpr std::size_t latency = 63;
constexpr double rate = 44100.0;
const std::string bundle = std::string(TAMBERLYN_LV2_DIR) + "/tamberlyn.lv2";

using Settings = std::vector<std::pair<std::string, float>>;

struct Case {
    const char *name;
    const char *uri;
    const char *class_name;
    // For the state test: controls set at the start, halfway, and after the restore.
    Settings start, halfway, after_restore;
};

void PrintTo(const Case &c, std::ostream *out) { *out << c.name; }

const Case cases[] = {
    {"nimbrel", "urn:tamberlyn:lv2:nimbrel", "nimbrel~", {}, {}, {}},
    {"trembalk",
     "urn:tamberlyn:lv2:trembalk",
     "trembalk~",
     {{"overlap", 8.0f}, {"threshold", 0.05f}},
     {{"autonorm", 1.0f}},
     {{"threshold", 0.2f}}},
    // Records 200 ms, then plays them back slower, transposed and phase-locked, then from a quarter of
    // the store, keeping formants, by inverse FFT.
    {"quellory",
     "urn:tamberlyn:lv2:quellory",
     "quellory~",
     {{"size", 200.0f}, {"record", 1.0f}},
     {{"increment", 0.5f}, {"transpose", 1.5f}, {"phaselock", 1.0f}},
     {{"position", 0.25f}, {"formant", 1.0f}, {"fftsynth", 1.0f}}},
};

// An instance in our runtime, for the object's description.
class Described {
public:
    explicit Described(const char *class_name) : harness_(class_name) {}
    const ObjectDescription &description() { return *harness_.runtime().class_of(harness_.id()).description; }

private:
    ObjectHarness harness_;
};

HarnessOptions options_for(const ObjectDescription &description) {
    HarnessOptions options;
    options.sampling_rate = static_cast<float>(rate);
    options.signal_inlets.clear();
    for (int32_t i = 0; i < description.port_count; ++i)
        if (description.ports[i].symbol && description.ports[i].kind == ASSIST_INLET)
            options.signal_inlets.push_back(description.ports[i].index);
    return options;
}

std::vector<std::vector<float>> inputs_for(std::size_t inputs, std::size_t frames) {
    std::vector<std::vector<float>> signals;
    for (std::size_t i = 0; i < inputs; ++i) {
        signals.push_back(sine(frames, 180.0 * static_cast<double>(i + 1), 0.4, rate));
        const auto hiss = noise(frames, static_cast<unsigned>(11 + i), 0.2f);
        for (std::size_t t = 0; t < frames; ++t) signals[i][t] += hiss[t];
    }
    return signals;
}

// A message for our runtime, due before vector `vector`.
struct Due {
    long vector;
    Message message;
};

// Our runtime's outlets for `vectors` vectors, the messages delivered before their vectors.
std::vector<std::vector<float>> ours(const char *class_name, const ObjectDescription &description,
                                     const std::vector<std::vector<float>> &inputs, long vectors,
                                     const std::vector<Due> &dues) {
    ObjectHarness harness(class_name, {}, options_for(description));
    std::vector<std::vector<float>> outputs;
    long vector = 0;
    std::size_t next = 0;
    while (vector < vectors) {
        while (next < dues.size() && dues[next].vector <= vector)
            EXPECT_TRUE(harness.send(dues[next++].message));
        const long until = next < dues.size() ? std::min(dues[next].vector, vectors) : vectors;
        std::vector<std::vector<float>> slices;
        for (const auto &input : inputs)
            slices.emplace_back(input.begin() + vector * 64, input.begin() + until * 64);
        const auto part = harness.run(slices, until - vector);
        outputs.resize(part.size());
        for (std::size_t i = 0; i < part.size(); ++i)
            outputs[i].insert(outputs[i].end(), part[i].begin(), part[i].end());
        vector = until;
    }
    return outputs;
}

// Block lengths from 1 to 4096, short ones often.
std::uint32_t block_length(std::mt19937 &random) {
    const std::uint32_t spans[] = {1, 3, 64, 100, 700, 4096};
    const std::uint32_t span = spans[random() % std::size(spans)];
    return 1 + static_cast<std::uint32_t>(random() % span);
}

// A value for the control, in its range: 0 or 1 for switches and triggers,
// a power of two for factors.
float value_for(const ControlDescription &control, std::mt19937 &random) {
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    switch (control.kind) {
    case CONTROL_TOGGLE:
    case CONTROL_TRIGGER: return static_cast<float>(random() % 2);
    case CONTROL_POWER_OF_TWO: {
        float value = control.minimum;
        for (auto steps = random() % 4; steps > 0 && value * 2.0f <= control.maximum; --steps) value *= 2.0f;
        return value;
    }
    default: return control.minimum + unit(random) * (control.maximum - control.minimum);
    }
}

void expect_after_latency(const std::vector<std::vector<float>> &got,
                          const std::vector<std::vector<float>> &expected, std::size_t from = 0) {
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t channel = 0; channel < got.size(); ++channel) {
        long differing = 0, first = -1;
        for (std::size_t t = from; t < expected[channel].size() && t + latency < got[channel].size(); ++t)
            if (got[channel][t + latency] != expected[channel][t]) {
                if (first < 0) first = static_cast<long>(t);
                ++differing;
            }
        EXPECT_EQ(differing, 0) << "outlet " << channel << ", first at " << first;
    }
}

class Lv2Host : public ::testing::TestWithParam<Case> {};

TEST_P(Lv2Host, ChangingBlocksAndMovingControlsGiveOurSamples) {
    const Case &c = GetParam();
    Described described(c.class_name);
    const ObjectDescription &description = described.description();
    LilvWorldOfBundle world(bundle);
    LilvTestHost host(world, c.uri, rate);
    const std::size_t frames = 64 * 1200;
    const auto inputs = inputs_for(host.input_count(), frames + LilvTestHost::largest_block);

    std::mt19937 random(17);
    std::vector<Due> dues;
    for (const Message &message : activation_messages(description, {})) dues.push_back({0, message});
    std::vector<float> values(static_cast<std::size_t>(description.control_count));
    for (int i = 0; i < description.control_count; ++i)
        values[static_cast<std::size_t>(i)] = host.control(description.controls[i].symbol);

    std::vector<std::vector<float>> outputs;
    long last_change = -1;
    allocations = 0;
    for (std::size_t done = 0; done < frames;) {
        // At most one change per vector, each to a setting that needs no rebuild.
        const long vector = static_cast<long>(done / 64);
        if (vector > last_change && random() % 3 == 0) {
            const int i = static_cast<int>(random() % static_cast<unsigned>(description.control_count));
            const ControlDescription &control = description.controls[i];
            if (!rebuilds_buffers(&description, control.message)) {
                const float value = value_for(control, random);
                float &previous = values[static_cast<std::size_t>(i)];
                if (value != previous) {
                    if (auto message = message_for(control, value, previous))
                        dues.push_back({vector, *message});
                    previous = value;
                    host.control(control.symbol) = value;
                    last_change = vector;
                }
            }
        }
        const std::uint32_t length = block_length(random);
        host.run(inputs, done, length, outputs);
        done += length;
    }
    const auto expected = ours(c.class_name, description, inputs, static_cast<long>(frames / 64) - 1, dues);
    expect_after_latency(outputs, expected);
    EXPECT_EQ(host.work_done(), 0);
#ifdef TAMBERLYN_COUNTS_REALTIME_CALLS
    EXPECT_EQ(allocations.load(), 0) << "allocations in run()";
#endif
}

// A rebuilding setting changed before a run(): the worker delivers it, the
// vectors that run() completes from then on are silent and skipped by the
// object, and what follows is our runtime's sound for the input it was given.
TEST_P(Lv2Host, RebuildingSettingsGoThroughTheWorker) {
    const Case &c = GetParam();
    Described described(c.class_name);
    const ObjectDescription &description = described.description();
    const ControlDescription *rebuilding = nullptr;
    for (int i = 0; i < description.control_count; ++i)
        if (rebuilds_buffers(&description, description.controls[i].message))
            rebuilding = &description.controls[i];
    if (!rebuilding) GTEST_SKIP() << c.name << " has no rebuilding setting";

    LilvWorldOfBundle world(bundle);
    LilvTestHost host(world, c.uri, rate);
    const std::size_t frames = 64 * 300;
    const auto inputs = inputs_for(host.input_count(), frames);
    std::vector<std::vector<float>> outputs;
    const std::uint32_t blocks[] = {1000, 37, 200, 64};  // the change comes before the 200
    std::size_t done = 0;
    allocations = 0;
    long held_from = 0, held_to = 0;  // the vectors the rebuild holds
    for (std::uint32_t length : blocks) {
        if (length == 200) {
            host.control(rebuilding->symbol) = rebuilding->kind == CONTROL_POWER_OF_TWO ? 2.0f : 250.0f;
            // Vector m completes in this run() when 64 m + 63 falls in it.
            held_from = static_cast<long>(done / 64);
            held_to = static_cast<long>((done + length) / 64);
        }
        host.run(inputs, done, length, outputs);
        done += length;
    }
    while (done < frames) {
        const auto length = std::min<std::uint32_t>(128, static_cast<std::uint32_t>(frames - done));
        host.run(inputs, done, length, outputs);
        done += length;
    }
    EXPECT_EQ(host.work_done(), 1);
#ifdef TAMBERLYN_COUNTS_REALTIME_CALLS
    EXPECT_EQ(allocations.load(), 0) << "allocations in run()";
#endif
    // Silent while held.
    for (const auto &output : outputs)
        for (long t = held_from * 64; t < held_to * 64; ++t)
            EXPECT_EQ(output[static_cast<std::size_t>(t) + latency], 0.0f) << "at " << t;
    // Our runtime, not run for the held vectors: their input never reaches it.
    std::vector<std::vector<float>> spliced;
    for (const auto &input : inputs) {
        spliced.emplace_back(input.begin(), input.begin() + held_from * 64);
        spliced.back().insert(spliced.back().end(), input.begin() + held_to * 64, input.end());
    }
    std::vector<Due> dues;
    for (const Message &message : activation_messages(description, {})) dues.push_back({0, message});
    dues.push_back({held_from, *message_for(*rebuilding, host.control(rebuilding->symbol), 0.0f)});
    const long vectors = static_cast<long>(frames / 64) - 1 - (held_to - held_from);
    const auto expected = ours(c.class_name, description, spliced, vectors, dues);
    std::vector<std::vector<float>> played;  // the plug-in's output without the held vectors
    for (const auto &output : outputs) {
        played.emplace_back(output.begin(), output.begin() + held_from * 64 + latency);
        played.back().insert(played.back().end(), output.begin() + held_to * 64 + latency, output.end());
    }
    expect_after_latency(played, expected);
}

// A rebuild through the worker resets what the sampler's other controls set
// (its transposition returns to 1); the plug-in delivers them again, so it
// records after the rebuild and plays at half speed a fifth up, as its ports say.
TEST(Lv2HostSampler, ARebuildKeepsWhatTheOtherControlsSet) {
    Described described("quellory~");
    const ObjectDescription &description = described.description();
    LilvWorldOfBundle world(bundle);
    LilvTestHost host(world, "urn:tamberlyn:lv2:quellory", rate);
    const std::map<std::string, float> settings = {{"increment", 0.5f}, {"transpose", 1.5f}};
    for (const auto &[symbol, value] : settings) host.control(symbol) = value;
    const std::size_t frames = 64 * 400;
    const auto inputs = inputs_for(host.input_count(), frames);
    std::vector<std::vector<float>> outputs;
    std::size_t done = 0;
    for (; done < 64 * 10; done += 64) host.run(inputs, done, 64, outputs);
    host.control("size") = 100.0f;
    const long held_from = static_cast<long>(done / 64), held_to = held_from + 1;
    host.run(inputs, done, 64, outputs);
    done += 64;
    host.control("record") = 1.0f;
    for (; done < frames; done += 64) host.run(inputs, done, 64, outputs);
    ASSERT_EQ(host.work_done(), 1);

    std::vector<Due> dues;
    for (const Message &message : activation_messages(description, settings)) dues.push_back({0, message});
    // After the rebuild: the settings again (not the other rebuilding ones), then the trigger.
    std::map<std::string, float> after = settings;
    after["size"] = 100.0f;
    after["record"] = 1.0f;
    for (const Message &message : activation_messages(description, after))
        if (message.selector == "size" || !rebuilds_buffers(&description, message.selector.c_str()))
            dues.push_back({held_from, message});
    std::vector<std::vector<float>> spliced;
    for (const auto &input : inputs) {
        spliced.emplace_back(input.begin(), input.begin() + held_from * 64);
        spliced.back().insert(spliced.back().end(), input.begin() + held_to * 64, input.end());
    }
    const auto expected = ours("quellory~", description, spliced, static_cast<long>(frames / 64) - 2, dues);
    std::vector<std::vector<float>> played;
    for (const auto &output : outputs) {
        played.emplace_back(output.begin(), output.begin() + held_from * 64 + latency);
        played.back().insert(played.back().end(), output.begin() + held_to * 64 + latency, output.end());
    }
    expect_after_latency(played, expected);
    EXPECT_GT(rms(std::vector<float>(expected[0].end() - 64 * 100, expected[0].end())), 0.01)
        << "not playing";
}

// The settings line a saved state holds for `symbol`, "" when it has none.
std::string saved_setting(LilvTestHost &host, const char *uri, const std::string &symbol) {
    const auto properties = host.saved_properties();
    const auto found = properties.find(std::string(uri) + "#settings");
    if (found == properties.end()) return "";
    const std::string text(found->second.bytes.begin(), found->second.bytes.end());
    const std::size_t at = text.find("\n" + symbol + " ");
    return at == std::string::npos ? "" : text.substr(at + 1, text.find('\n', at + 1) - at - 1);
}

// Without a worker, a rebuilding setting moved during run() is left alone
// (run() allocates nothing, the sound is that of the unchanged object), the
// log says so once, and the next activation applies it.
TEST_P(Lv2Host, RebuildingSettingsWithoutAWorkerWaitForTheNextActivation) {
    const Case &c = GetParam();
    Described described(c.class_name);
    const ObjectDescription &description = described.description();
    const ControlDescription *rebuilding = nullptr;
    for (int i = 0; i < description.control_count; ++i)
        if (rebuilds_buffers(&description, description.controls[i].message))
            rebuilding = &description.controls[i];
    if (!rebuilding) GTEST_SKIP() << c.name << " has no rebuilding setting";

    LilvWorldOfBundle world(bundle);
    LilvTestHost host(world, c.uri, rate, false);
    const std::size_t frames = 64 * 200;
    const auto inputs = inputs_for(host.input_count(), frames);
    const float moved = rebuilding->kind == CONTROL_POWER_OF_TWO ? 2.0f : 250.0f;
    const std::string symbol = rebuilding->symbol;
    const std::string before = saved_setting(host, c.uri, symbol);
    ASSERT_NE(before, "");
    ASSERT_NE(before, symbol + " " + std::to_string(static_cast<int>(moved)));
    std::vector<std::vector<float>> outputs;
    allocations = 0;
    for (std::size_t done = 0; done < frames; done += 100) {
        if (done == 1000) host.control(symbol) = moved;
        if (done == 3000) host.control(symbol) = 2.0f * moved;  // still waiting: no second line
        if (done == 5000) host.control(symbol) = moved;
        host.run(inputs, done, static_cast<std::uint32_t>(std::min<std::size_t>(100, frames - done)),
                 outputs);
    }
    EXPECT_EQ(host.work_done(), 0);
#ifdef TAMBERLYN_COUNTS_REALTIME_CALLS
    EXPECT_EQ(allocations.load(), 0) << "allocations in run()";
#endif
    std::vector<Due> dues;
    for (const Message &message : activation_messages(description, {})) dues.push_back({0, message});
    expect_after_latency(outputs,
                         ours(c.class_name, description, inputs, static_cast<long>(frames / 64) - 1, dues));
    long told = 0;
    for (const std::string &line : host.log_lines())
        if (line.find(symbol + ": the host offers no worker; the change applies at the next activation") !=
            std::string::npos)
            ++told;
    EXPECT_EQ(told, 1);
    EXPECT_EQ(saved_setting(host, c.uri, symbol), before);

    host.reactivate();
    EXPECT_EQ(saved_setting(host, c.uri, symbol), symbol + " " + std::to_string(static_cast<int>(moved)));
}

// A state saved mid-vector, written out as text and read back as a saved
// session would be, restored into a new instance: given the same input and
// controls from then on, it plays what the saved one plays, every sample.
TEST_P(Lv2Host, StateSavedIntoANewInstancePlaysOnTheSame) {
    const Case &c = GetParam();
    Described described(c.class_name);
    const ObjectDescription &description = described.description();
    if (!description.state) GTEST_SKIP() << c.name << " keeps no state beyond its settings and two samples";
    LilvWorldOfBundle world(bundle);
    LilvTestHost saved(world, c.uri, rate);
    const std::size_t frames = 64 * 700 + 29;
    const auto inputs = inputs_for(saved.input_count(), 2 * frames + LilvTestHost::largest_block);
    for (const auto &[symbol, value] : c.start) saved.control(symbol) = value;
    std::vector<std::vector<float>> outputs, restored_outputs;
    std::mt19937 random(5);
    std::size_t done = 0;
    while (done < frames) {
        if (done > frames / 2)
            for (const auto &[symbol, value] : c.halfway) saved.control(symbol) = value;
        const std::uint32_t length = std::min<std::uint32_t>(block_length(random), frames - done);
        saved.run(inputs, done, length, outputs);
        done += length;
    }
    LilvState *state = saved.save();
    ASSERT_NE(state, nullptr);
    char *text = lilv_state_to_string(world.world(), world.map(), world.unmap(), state,
                                      "urn:tamberlyn:test:state", nullptr);
    lilv_state_free(state);
    ASSERT_NE(text, nullptr);
    LilvState *reread = lilv_state_new_from_string(world.world(), world.map(), text);
    lilv_free(text);
    ASSERT_NE(reread, nullptr);
    LilvTestHost restored(world, c.uri, rate);
    restored.restore(reread);
    lilv_state_free(reread);

    outputs.clear();
    for (std::size_t until = done + frames; done < until;) {
        const std::uint32_t length = block_length(random);
        if (done > until - frames / 3)
            for (LilvTestHost *host : {&saved, &restored})
                for (const auto &[symbol, value] : c.after_restore) host->control(symbol) = value;
        saved.run(inputs, done, length, outputs);
        restored.run(inputs, done, length, restored_outputs);
        done += length;
    }
    ASSERT_EQ(outputs.size(), restored_outputs.size());
    for (std::size_t channel = 0; channel < outputs.size(); ++channel) {
        EXPECT_GT(rms(outputs[channel]), 0.0) << "outlet " << channel << " is silent";
        long differing = 0;
        for (std::size_t t = 0; t < outputs[channel].size(); ++t)
            if (outputs[channel][t] != restored_outputs[channel][t]) ++differing;
        EXPECT_EQ(differing, 0) << "outlet " << channel;
    }
}

// A saved state that is not the plug-in's own is refused, property by
// property, with an error; the instance plays on as if it had never been
// offered. A settings text with unknown names or unreadable values restores
// the rest.
TEST(Lv2State, PropertiesOfAnotherFormatAreRefused) {
    using Property = LilvTestHost::Property;
    const std::string uri = "urn:tamberlyn:lv2:quellory";
    const auto text = [](const std::string &content) {
        std::vector<unsigned char> bytes(content.begin(), content.end());
        bytes.push_back(0);
        return bytes;
    };
    const std::string string_type = "http://lv2plug.in/ns/ext/atom#String";
    const std::string chunk_type = "http://lv2plug.in/ns/ext/atom#Chunk";
    struct Case {
        const char *name;
        std::map<std::string, Property> properties;
        LV2_State_Status status;
    };
    const Case cases[] = {
        {"settings of another version",
         {{uri + "#settings", {string_type, text("tamberlyn-lv2-settings 2\nmute 1\n")}}},
         LV2_STATE_ERR_BAD_TYPE},
        {"settings not text",
         {{uri + "#settings", {chunk_type, text("tamberlyn-lv2-settings 1\nmute 1\n")}}},
         LV2_STATE_ERR_BAD_TYPE},
        {"settings without their end",
         {{uri + "#settings", {string_type, {'t', 'a', 'm'}}}},
         LV2_STATE_ERR_BAD_TYPE},
        {"an object state of another object",
         {{uri + "#object", {chunk_type, text("trembalk~ state")}}},
         LV2_STATE_ERR_BAD_TYPE},
        {"a vector of another size",
         {{uri + "#vector", {chunk_type, std::vector<unsigned char>(100, 0)}}},
         LV2_STATE_ERR_BAD_TYPE},
        {"unknown names and bad values skipped",
         {{uri + "#settings",
           {string_type, text("tamberlyn-lv2-settings 1\nnothing 3\nmute one\nabs_thresh 0\n")}}},
         LV2_STATE_SUCCESS},
        {"nothing at all", {}, LV2_STATE_SUCCESS},
    };
    LilvWorldOfBundle world(bundle);
    const std::size_t frames = 64 * 200;
    const auto inputs = inputs_for(1, frames);
    LilvTestHost reference(world, uri, rate);
    reference.control("playthrough") = 1.0f;
    std::vector<std::vector<float>> expected;
    for (std::size_t done = 0; done < frames; done += 512) reference.run(inputs, done, 512, expected);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LilvTestHost host(world, uri, rate);
        host.control("playthrough") = 1.0f;
        EXPECT_EQ(host.restore_properties(c.properties), c.status);
        std::vector<std::vector<float>> outputs;
        for (std::size_t done = 0; done < frames; done += 512) host.run(inputs, done, 512, outputs);
        EXPECT_EQ(outputs, expected);
    }
}

INSTANTIATE_TEST_SUITE_P(EachPlugin, Lv2Host, ::testing::ValuesIn(cases),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tamberlyn::testing
