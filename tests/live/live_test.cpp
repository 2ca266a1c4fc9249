// tamberlyn live and play against a JACK server of the test's own on the
// dummy back end: live runs give offline samples, typed messages and MIDI
// arrive when they should, bad input is refused and the sound goes on, and
// every way a run ends leaves complete files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <lo/lo.h>
#include <sndfile.h>

#include "tests/live/jack_session.h"

namespace tamberlyn::testing {
namespace {

// The input files are written at this rate, and the expected lengths and the refusal texts below
// assume the server runs at it: 1.5 * rate, for example, is 66150 frames.
constexpr int rate = 44100;

// All three objects, fed by a file (shorter than the run) and by generators,
// with timed messages; every result goes to out.wav and to the dac~.
constexpr const char *all_objects_patch = R"(# all three objects
object in soundin~ input.wav
object noise whitenoise~ 7 0.3
object osc sine~ 220 0.4
object filter nimbrel~ 600 0.6
object cross trembalk~
object sampler quellory~ 200
object mix soundout~ out.wav 3
object speaker dac~ 3
connect in filter
connect noise cross:0
connect osc cross:1
connect osc sampler
connect filter mix:0
connect cross mix:1
connect sampler mix:2
connect filter speaker:0
connect cross speaker:1
connect sampler speaker:2
at 0 sampler bang
at 0.3 filter 1:2400
at 0.45 sampler 3:1.5
at 0.6 filter 2:0.9
)";

void write_text(const std::filesystem::path &path, const std::string &text) { std::ofstream(path) << text; }

// The fixed seed makes every call with the same arguments return the same samples, so two folders
// prepared alike hold equal inputs. Noise does not repeat as a tone does, so a short stretch of it
// marks one place in the sound, which alignment() relies on.
std::vector<float> noise(std::size_t frames, unsigned seed) {
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> value(-0.5f, 0.5f);
    std::vector<float> samples(frames);
    for (float &sample : samples) sample = value(generator);
    return samples;
}

// A folder holding the all-objects patch (lasting `seconds`) and its input.
void make_all_objects_run(const std::filesystem::path &folder, double seconds) {
    // The patch text ends with a newline, so the duration becomes a line of its own; 1.0 is
    // written as "duration 1.000000".
    write_text(folder / "all.tpatch",
               std::string(all_objects_patch) + "duration " + std::to_string(seconds) + "\n");
    // About 0.7 s of input against runs of 1 s and more, so the file object runs out while the
    // generators play on.
    write_sound(folder / "input.wav", {rate, {noise(static_cast<std::size_t>(0.7 * rate), 1)}});
}

// Where a recording joins the offline sound: live[offline_index + shift]
// holds offline[offline_index] from offline_index on.
struct Alignment {
    // Recording index minus offline index, negative when the recorder joined after the sound
    // began. If the recording's first sound is at 512 and matches offline frame 2048, shift is
    // -1536 and offline_index 2048.
    std::ptrdiff_t shift = 0;
    std::size_t offline_index = 0;
};

// Finds the first stretch of live sound in the offline one; fails the test if it is not there.
Alignment alignment(const std::vector<float> &live, const std::vector<float> &offline) {
    // 64 equal floats in a row are taken as proof of the place; fewer could agree by chance where
    // the signal is simple.
    constexpr std::size_t window = 64;
    // Leading zeros are skipped because they say nothing about the position: a recorder port
    // delivers silence until something is connected to it.
    const auto first = std::find_if(live.begin(), live.end(), [](float v) { return v != 0.0f; });
    // Also catches an all-silent recording, where first is live.end() and the distance is 0. Past
    // this check, first + window stays inside the recording.
    if (live.end() - first < static_cast<std::ptrdiff_t>(window)) {
        // A fatal ASSERT needs a function returning void, so the failure is recorded here and the
        // caller goes on with a zero alignment.
        ADD_FAILURE() << "nothing reached the recorder";
        return {};
    }
    const std::ptrdiff_t p = first - live.begin();
    // The bound keeps the 64 compared samples inside the offline sound; one shorter than the
    // window gives no pass at all. The earliest match wins.
    for (std::size_t k = 0; k + window <= offline.size(); ++k)
        if (std::equal(first, first + window, offline.begin() + static_cast<std::ptrdiff_t>(k)))
            return {p - static_cast<std::ptrdiff_t>(k), k};
    ADD_FAILURE() << "the recorded sound is nowhere in the offline one";
    return {};
}

// How the recorded channels compare with the offline ones.
struct Comparison {
    std::size_t frames = 0;  // compared and equal
    int jumps = 0;           // periods where the recording skipped ahead or stepped back
    int glitches = 0;        // recorded periods that are nowhere near in the offline sound
};

// Compares the recorded channels with the offline ones, period by period,
// from where they join them to the offline end. On the dummy back end, whose
// timer jitters on a busy machine, a cycle now and then comes too late for a
// client: the server reports an xrun, and the recorder misses periods (its
// recording jumps ahead), reads one twice (it steps back) or reads one the
// player had not finished. A jump of up to `most_jump` periods either way is
// followed; a period found nowhere near is a glitch. All channels move
// together, so silence on one cannot hide a jump.
Comparison compare_recorded(const std::vector<std::vector<float>> &live,
                            const std::vector<std::vector<float>> &offline, std::ptrdiff_t shift,
                            std::size_t from, std::size_t period) {
    // In periods, so the reach in frames grows with the period: 512 frames at 64, 2048 at 256.
    constexpr std::ptrdiff_t most_jump = 8;
    Comparison result;
    // Two positions run side by side: `at` in the recording moves exactly one period per pass,
    // while i in the offline sound also takes up the jumps. Their difference starts as `shift` and
    // changes with every jump followed.
    auto i = static_cast<std::ptrdiff_t>(from);
    const auto p = static_cast<std::ptrdiff_t>(period);
    const auto end = static_cast<std::ptrdiff_t>(offline[0].size());
    const auto recorded = static_cast<std::ptrdiff_t>(live[0].size());
    // A whole period must be left in the recording, but the offline sound may end inside one. With
    // 44100 offline frames and a period of 256, the pass starting at 44032 compares the last 68.
    for (std::ptrdiff_t at = i + shift; at + p <= recorded && i < end; at += p) {
        // Tells whether the current recorded period equals the offline sound from k on, in every
        // channel. It reads `at` by reference, so it holds for the current pass only.
        const auto matches = [&](std::ptrdiff_t k) {
            const std::ptrdiff_t length = std::min(p, end - k);
            // The search tries places before the start and past the end of the offline sound;
            // refusing them here keeps std::equal within the vectors.
            if (k < 0 || length <= 0) return false;
            for (std::size_t c = 0; c < live.size(); ++c)
                if (!std::equal(live[c].begin() + at, live[c].begin() + at + length, offline[c].begin() + k))
                    return false;
            return true;
        };
        // Searches outward from the expected place, one period further each way per step, so the
        // nearest match is found first. It leaves 0 for a period in place, 1 to 8 for a jump, and
        // 9 when nothing matched.
        std::ptrdiff_t jump = 0;
        while (jump <= most_jump && !matches(i + jump * p) && !matches(i - jump * p)) ++jump;
        if (jump > most_jump) {
            // The offline position is not corrected by a glitch; it moves on one period as usual,
            // so the next period is looked for where it would have been without the fault.
            ++result.glitches;
        } else {
            if (jump > 0) {
                ++result.jumps;
                // The loop does not say which side matched, so the forward place is tried again
                // and taken if both do. With a period of 64 and i at 640, a jump of 2 moves i to
                // 768 or back to 512.
                i += matches(i + jump * p) ? jump * p : -jump * p;
            }
            // The last period may reach past the offline end; only the frames really compared are
            // counted.
            result.frames += static_cast<std::size_t>(std::min(p, end - i));
        }
        i += p;
    }
    return result;
}

// The xruns a live run's report line counts.
long xruns_reported(const std::string &err) {
    const auto line = err.find("tamberlyn: live: ");
    // When the report line is absent, `line` is npos and this search finds nothing either, so both
    // results can be checked together afterwards.
    const auto word = err.find(" xrun", line);
    // -1 marks a missing report. It makes the bound on glitches in the offline comparison fail
    // even when there are none, as a glitch count is at least 0.
    if (line == std::string::npos || word == std::string::npos) return -1;
    // The number stands between the last space before " xrun" and that word: in "; 3 xruns" start
    // lands on the 3 and the substring is "3". Searching for " xrun" covers singular and plural.
    const auto start = err.rfind(' ', word - 1) + 1;
    return std::stol(err.substr(start, word - start));
}

// Naming the server keeps the run on the test's own one instead of the default. Options in `more`
// go last, after the server name.
std::vector<std::string> live_arguments(const std::filesystem::path &patch, const JackServer &server,
                                        std::vector<std::string> more = {}) {
    std::vector<std::string> arguments = {"live", patch.string(), "--server", server.name()};
    arguments.insert(arguments.end(), more.begin(), more.end());
    return arguments;
}

// The parameter is the server's period in frames, which is also the step in which the recording is
// compared.
class LiveAgainstOffline : public ::testing::TestWithParam<int> {};

// The same patch is rendered offline and played live, each in its own folder because both write
// out.wav. The files must be equal throughout, while the dac~ recording is compared period by
// period, as it passes through a second client that may miss cycles.
TEST_P(LiveAgainstOffline, SoundoutIsBitForBitAndTheDacCarriesTheSameSamples) {
    const TempDir offline;
    const TempDir live;
    make_all_objects_run(offline.path(), 1.0);
    make_all_objects_run(live.path(), 1.0);
    const Outcome rendered = tamberlyn({"run", "all.tpatch"}, offline.path());
    ASSERT_EQ(rendered.exit_code, 0) << rendered.err;

    // Declared before the recorder and the run, so it is destroyed after them and outlives its
    // clients.
    const JackServer server(GetParam());
    TestClient recorder(server, "recorder", 3);
    // The run begins to play at once, so the recorder misses the opening and its three ports join
    // one after another; the alignment below makes up for both.
    Background run(live_arguments("all.tpatch", server), live.path());
    for (int c = 1; c <= 3; ++c)
        ASSERT_TRUE(recorder.connect_when_there("tamberlyn:speaker_" + std::to_string(c),
                                                recorder.port("in_" + std::to_string(c))));
    // Before this frame some channel may still have been silent for want of a connection. The
    // extra period covers the cycle under way when the last connection was made.
    const std::size_t connected = recorder.recorded_frames() + static_cast<std::size_t>(GetParam());
    const Outcome played = run.finish();
    ASSERT_EQ(played.exit_code, 0) << played.err;
    EXPECT_NE(played.err.find("DSP load"), std::string::npos) << played.err;

    const Sound expected = read_sound(offline / "out.wav");
    const Sound written = read_sound(live / "out.wav");
    ASSERT_EQ(written.channels.size(), 3u);
    for (std::size_t c = 0; c < 3; ++c)
        EXPECT_TRUE(written.channels[c] == expected.channels[c]) << "channel " << c;
    // The run leaves nothing but its result beside the two input files, so no working file stays
    // behind.
    EXPECT_EQ(names_in(live.path()), (std::vector<std::string>{"all.tpatch", "input.wav", "out.wav"}));

    // One channel is enough to find the place, since all channels are recorded by the same client
    // in the same cycles.
    const Alignment joined = alignment(recorder.recording(0), expected.channels[0]);
    // Starts at the later of the first match and the point where all three ports were connected,
    // turned into an offline index by subtracting the shift: connected 5120 with shift -1536 gives
    // 6656. The sum is signed because either term may be smaller; offline_index is never negative,
    // so neither is the maximum.
    const std::size_t from = std::max<std::ptrdiff_t>(static_cast<std::ptrdiff_t>(joined.offline_index),
                                                      static_cast<std::ptrdiff_t>(connected) - joined.shift);
    const std::vector<std::vector<float>> heard = {recorder.recording(0), recorder.recording(1),
                                                   recorder.recording(2)};
    const Comparison heard_as =
        compare_recorded(heard, expected.channels, joined.shift, from, static_cast<std::size_t>(GetParam()));
    // Without a lower bound a recording that joined near the end would pass with hardly anything
    // compared. One second of sound asks for more than 22050 equal frames.
    EXPECT_GT(heard_as.frames, expected.channels[0].size() / 2);
    // Only a period the server reported late may differ.
    EXPECT_LE(heard_as.glitches, xruns_reported(played.err)) << played.err;
    // Less than one jump for ten compared periods: 38400 equal frames at a period of 256 are 150
    // periods, so at most 14 jumps pass.
    EXPECT_LT(heard_as.jumps, static_cast<int>(heard_as.frames / static_cast<std::size_t>(GetParam()) / 10));
}

INSTANTIATE_TEST_SUITE_P(Periods, LiveAgainstOffline, ::testing::Values(64, 256));

// A constant~ written to out.wav for `seconds` (or until stopped).
void make_level_patch(const std::filesystem::path &folder, std::optional<double> seconds) {
    // The level starts at 0, so the first nonzero value sent shows up in the file as a step.
    // Without a duration line the test itself has to end the run.
    write_text(folder / "level.tpatch",
               "object level constant~ 0\nobject out soundout~ out.wav\nconnect level out\n" +
                   (seconds ? "duration " + std::to_string(*seconds) + "\n" : ""));
}

// A constant~ written to out.wav and played on speaker_1, until stopped.
void make_ending_patch(const std::filesystem::path &folder) {
    write_text(folder / "level.tpatch", "object level constant~ 0\nobject out soundout~ out.wav\n"
                                        "object speaker dac~\nconnect level out\nconnect level speaker\n"
                                        "vectorsize 64\n");
}

// The indices where the signal changes value.
std::vector<std::size_t> steps_of(const std::vector<float> &samples) {
    std::vector<std::size_t> steps;
    // Each index is the first sample of the new value. A signal of one sample or none has no
    // steps.
    for (std::size_t i = 1; i < samples.size(); ++i)
        if (samples[i] != samples[i - 1]) steps.push_back(i);
    return steps;
}

TEST(LiveMessages, AFloodAndBadLinesChangeNothingElseAndEveryMessageLandsOnAPeriodStart) {
    constexpr int period = 64;
    constexpr int flood = 20000;  // five times the queues' size
    const TempDir folder;
    make_level_patch(folder.path(), 1.5);
    const JackServer server(period);
    Background run(live_arguments("level.tpatch", server), folder.path());
    std::string lines;
    for (int i = 0; i < flood; ++i) lines += i % 2 ? "level 0.25\n" : "level 0.5\n";
    lines += "level frobnicate\nnosuch bang\n" + std::string(100000, 'x') + "\nlevel 0.75\n";
    std::this_thread::sleep_for(200ms);
    ASSERT_TRUE(run.type(lines));
    const Outcome played = run.finish();
    ASSERT_EQ(played.exit_code, 0) << played.err;

    // The bad lines are refused as a patch file refuses them.
    write_text(folder / "bad.tpatch", "object level constant~ 0\nat 0 level frobnicate\nduration 1\n");
    const Outcome patched = tamberlyn({"run", "bad.tpatch"}, folder.path());
    const std::string reason = "level: no method for 'frobnicate'";
    EXPECT_NE(patched.err.find("bad.tpatch:2: " + reason), std::string::npos) << patched.err;
    EXPECT_NE(played.err.find("stdin:" + std::to_string(flood + 1) + ": " + reason), std::string::npos)
        << played.err;
    EXPECT_NE(played.err.find("stdin:" + std::to_string(flood + 2) + ": no object named 'nosuch'"),
              std::string::npos);
    // A line is never held beyond its bound.
    EXPECT_NE(played.err.find("stdin:" + std::to_string(flood + 3) +
                              ": the line is longer than 65536 bytes: dropped up to its end\n"),
              std::string::npos)
        << played.err;
    EXPECT_NE(played.err.find(std::to_string(flood + 1) + " messages"), std::string::npos) << played.err;

    const Sound written = read_sound(folder / "out.wav");
    ASSERT_EQ(written.channels[0].size(), static_cast<std::size_t>(1.5 * rate));
    const std::set<float> values(written.channels[0].begin(), written.channels[0].end());
    for (const float value : values)
        EXPECT_TRUE(value == 0.0f || value == 0.25f || value == 0.5f || value == 0.75f);
    EXPECT_EQ(written.channels[0].back(), 0.75f);
    for (const std::size_t step : steps_of(written.channels[0])) EXPECT_EQ(step % period, 0u) << step;
}

// quellory~'s size and overlap rebuild its store: delivered off the audio
// thread, they take effect in order with the lines around them, the run
// goes on and the file is whole.
TEST(LiveMessages, MessagesThatRebuildAnObjectTakeEffectAndTheRunGoesOn) {
    const TempDir folder;
    write_text(folder / "resize.tpatch", "object osc sine~ 220 0.4\n"
                                         "object sampler quellory~ 100\n"
                                         "object out soundout~ out.wav 1\n"
                                         "connect osc sampler\n"
                                         "connect sampler out:0\n"
                                         "at 0 sampler bang\n"
                                         "duration 1.5\n");
    const JackServer server(256);
    Background run(live_arguments("resize.tpatch", server), folder.path());
    // Lets the recording started at time 0 get under way, so the rebuilds hit an object in use.
    std::this_thread::sleep_for(300ms);
    // The order matters: fftinfo must already see the new overlap, and verbose has to be on before
    // the bang for the acquisition to be reported.
    ASSERT_TRUE(
        run.type("sampler overlap 8\nsampler fftinfo\nsampler size 300\nsampler verbose 1\nsampler bang\n"));
    const Outcome played = run.finish();
    ASSERT_EQ(played.exit_code, 0) << played.err;
    // Counts the five typed lines; the patch's own `at` line is not among them.
    EXPECT_NE(played.err.find("5 messages"), std::string::npos) << played.err;
    // The FFT info shows the new overlap (hop 512 / 8), and the store of the
    // new size fills and ends as a recording does.
    const auto info = played.err.find("FFT size 512, hopsize 64");
    const auto begun = played.err.find("beginning spectral data acquisition");
    const auto completed = played.err.find("data acquisition completed");
    // Each position must be real before the order is compared, since npos is larger than any of
    // them.
    ASSERT_NE(info, std::string::npos) << played.err;
    ASSERT_NE(begun, std::string::npos) << played.err;
    ASSERT_NE(completed, std::string::npos) << played.err;
    // find returns the first occurrence, so an acquisition announced before the FFT info would
    // fail here too.
    EXPECT_LT(info, begun);
    EXPECT_LT(begun, completed);

    const Sound written = read_sound(folder / "out.wav");
    ASSERT_EQ(written.channels[0].size(), static_cast<std::size_t>(1.5 * rate));
    const auto &samples = written.channels[0];
    // Samples read from a store in the middle of a rebuild could be NaN or infinite, which a plain
    // test for sound would let through.
    EXPECT_TRUE(std::all_of(samples.begin(), samples.end(), [](float v) { return std::isfinite(v); }));
    // The new recording plays at the end.
    EXPECT_TRUE(std::any_of(samples.end() - rate / 10, samples.end(), [](float v) { return v != 0.0f; }));
}

// The patch's own `at` lines that rebuild quellory~ are delivered off the
// audio thread too, in order with the lines of the same time: with the
// vector as long as the period, the file is the offline one bit for bit.
TEST(LiveMessages, PatchLinesThatRebuildAnObjectLandAsOfflineOnes) {
    // At 0.3 and at 0.7 a rebuilding line shares its time with the bang that follows it, so the
    // bang must wait for the rebuild. The line at 0.6 does not rebuild and has to keep its place
    // between them.
    constexpr const char *resizing = "object osc sine~ 220 0.4\n"
                                     "object sampler quellory~ 200\n"
                                     "object out soundout~ out.wav 1\n"
                                     "connect osc sampler\n"
                                     "connect sampler out:0\n"
                                     "vectorsize 256\n"
                                     "at 0 sampler bang\n"
                                     "at 0.3 sampler overlap 8\n"
                                     "at 0.3 sampler bang\n"
                                     "at 0.6 sampler 1:0.5\n"
                                     "at 0.7 sampler size 100\n"
                                     "at 0.7 sampler bang\n"
                                     "duration 1.2\n";
    const TempDir offline;
    const TempDir live;
    write_text(offline / "resize.tpatch", resizing);
    write_text(live / "resize.tpatch", resizing);
    const Outcome rendered = tamberlyn({"run", "resize.tpatch"}, offline.path());
    ASSERT_EQ(rendered.exit_code, 0) << rendered.err;
    const JackServer server(256);
    // The patch has a duration, so the run ends by itself and finish() only has to wait for it.
    const Outcome played = Background(live_arguments("resize.tpatch", server), live.path()).finish();
    ASSERT_EQ(played.exit_code, 0) << played.err;
    const Sound expected = read_sound(offline / "out.wav");
    const Sound written = read_sound(live / "out.wav");
    ASSERT_EQ(written.channels.size(), 1u);
    EXPECT_TRUE(written.channels[0] == expected.channels[0]);
    // Two silent files would be equal as well; the last 4410 samples must hold some sound for the
    // comparison to mean anything.
    EXPECT_TRUE(std::any_of(written.channels[0].end() - rate / 10, written.channels[0].end(),
                            [](float v) { return v != 0.0f; }));
}

// Sends a bundle of "/level F" timed `ahead` seconds from now.
void send_timed_level(lo_address to, double ahead, float level) {
    lo_timetag when;
    lo_timetag_now(&when);
    const double fraction = when.frac / 4294967296.0 + (ahead - std::floor(ahead));
    when.sec += static_cast<std::uint32_t>(std::floor(ahead) + std::floor(fraction));
    when.frac = static_cast<std::uint32_t>((fraction - std::floor(fraction)) * 4294967296.0);
    lo_bundle bundle = lo_bundle_new(when);
    lo_message message = lo_message_new();
    lo_message_add_float(message, level);
    lo_bundle_add_message(bundle, "/level", message);
    lo_send_bundle(to, bundle);
    lo_bundle_free_recursive(bundle);
}

TEST(LiveMessages, OscMessagesAreTakenAndRefusedAsTypedOnes) {
    const TempDir folder;
    make_ending_patch(folder.path());
    const JackServer server(256);
    TestClient recorder(server, "recorder", 1);
    Background run(live_arguments("level.tpatch", server, {"--osc", "0"}), folder.path());
    const std::string marker = "OSC messages on UDP port ";
    const std::string started = run.wait_for_error_text(marker);
    ASSERT_FALSE(started.empty()) << "no OSC port announced: " << run.finish(1s).err;
    const std::string port = std::to_string(std::stoi(started.substr(started.find(marker) + marker.size())));
    // Only this machine may send, unless another address is asked for.
    EXPECT_NE(started.find(marker + port + " of 127.0.0.1;"), std::string::npos) << started;
    ASSERT_TRUE(recorder.connect_when_there("tamberlyn:speaker_1", recorder.port("in_1")));
    lo_address to = lo_address_new("127.0.0.1", port.c_str());
    lo_send(to, "/level", "s", "frobnicate");
    lo_blob blob = lo_blob_new(1, "x");
    lo_send(to, "/level", "b", blob);
    lo_send(to, ("/" + std::string(300, 'l')).c_str(), "b", blob);
    lo_blob_free(blob);
    lo_send(to, "/level", "s", "\x1b]0;retitled\x07\x1b[2J:1");  // would retitle and clear a terminal
    lo_send(to, "/level", "sd", "0:", 0.5);                      // the double lies 4 bytes into the arguments
    lo_send(to, "/level", "f", 0.5f);
    lo_send(to, "/level", "si", "0:float", 3);  // words after the name, as typed: "level 0:float 3"
    send_timed_level(to, 3600, 0.75f);
    send_timed_level(to, 0.3, 0.25f);
    lo_address_free(to);
    ASSERT_TRUE(recorder.hears(0, 0.25f)) << run.finish(1s).err;
    run.signal(SIGINT);
    const Outcome played = run.finish();
    ASSERT_EQ(played.exit_code, 0) << played.err;
    EXPECT_NE(played.err.find("osc:1: level: no method for 'frobnicate'"), std::string::npos) << played.err;
    EXPECT_NE(played.err.find("osc:2: OSC argument 1 of /level has type 'b'"), std::string::npos)
        << played.err;
    EXPECT_NE(played.err.find("osc:3: OSC argument 1 of /lll"), std::string::npos) << played.err;
    EXPECT_NE(played.err.find("lll [cut at 254 bytes]\n"), std::string::npos) << played.err;
    EXPECT_NE(played.err.find("bad inlet number in '\\x1b]0;retitled\\x07\\x1b[2J:1'"), std::string::npos)
        << played.err;
    EXPECT_EQ(played.err.find_first_of("\x1b\x07"), std::string::npos);
    EXPECT_NE(played.err.find("osc:5: "), std::string::npos) << played.err;
    EXPECT_NE(played.err.find("osc:8: the message comes in a bundle timed 3600.0 s ahead, more than 60 s: "
                              "dropped"),
              std::string::npos)
        << played.err;
    EXPECT_NE(played.err.find("2 messages,"), std::string::npos) << played.err;
    EXPECT_EQ(read_sound(folder / "out.wav").channels[0].back(), 0.25f);
}

TEST(LiveMessages, TheOscAddressIsLoopbackUnlessAHostIsGiven) {
    const TempDir folder;
    make_ending_patch(folder.path());
    const JackServer server(256);
    struct Case {
        std::string osc;
        int exit_code;
        std::string says;
    };
    for (const Case &c : std::vector<Case>{
             {"0.0.0.0:0", 0, " of 0.0.0.0;"},
             {"65536", 2, "--osc takes PORT or HOST:PORT, a port from 0 to 65535: not '65536'"},
             {":9000", 2, "--osc: no host before ':' in ':9000'"},
             {"no-such-host.invalid:0", 1,
              "cannot listen for OSC messages on UDP port 0 of no-such-host.invalid"},
         }) {
        Background run(live_arguments("level.tpatch", server, {"--osc", c.osc}), folder.path());
        if (c.exit_code == 0) {
            EXPECT_NE(run.wait_for_error_text("Ctrl-C stops").find(c.says), std::string::npos) << c.osc;
            run.signal(SIGINT);
        }
        const Outcome ended = run.finish();
        EXPECT_EQ(ended.exit_code, c.exit_code) << c.osc << ": " << ended.err;
        EXPECT_NE(ended.err.find(c.says), std::string::npos) << ended.err;
    }
}

// The objects' lines, posted while they are made and while they play,
// name their instance as run's lines do.
TEST(LiveConsole, ObjectLinesNameTheirInstanceAsInRun) {
    const TempDir folder;
    write_text(folder / "c.tpatch", "object cross trembalk~ 3\nobject osc sine~ 220 0.4\n"
                                    "object sampler quellory~ 100\nobject out soundout~ out.wav 2\n"
                                    "connect osc cross:0\nconnect osc cross:1\nconnect osc sampler\n"
                                    "connect cross out:0\nconnect sampler out:1\nat 0 sampler fftinfo\n"
                                    "duration 0.2\n");
    const Outcome offline = tamberlyn({"run", "c.tpatch"}, folder.path());
    ASSERT_EQ(offline.exit_code, 0) << offline.err;
    const JackServer server(256);
    const Outcome live = tamberlyn(live_arguments("c.tpatch", server), folder.path());
    ASSERT_EQ(live.exit_code, 0) << live.err;
    for (const std::string line : {"\ntrembalk~ (cross): error: 3.000000 is not a power of two\n",
                                   "\nquellory~ (sampler): FFT size 256, hopsize 64, winfac 1\n"}) {
        EXPECT_NE(offline.err.find(line), std::string::npos) << offline.err;
        EXPECT_NE(live.err.find(line), std::string::npos) << live.err;
    }
}

// One controller and one note event go to separate dac~ channels. Each must be heard from the
// first frame of a period, and in the very period in which it was sent.
TEST(LiveMidi, ControllerAndNoteEventsSoundInThePeriodTheyWereSentIn) {
    constexpr int period = 256;
    const TempDir folder;
    write_text(folder / "midi.tpatch", "object knob ctlin~ 74 0 1\nobject key notein~\nobject out dac~ 2\n"
                                       "connect knob out:0\nconnect key:1 out:1\n");
    const JackServer server(period);
    TestClient sender(server, "sender", 0, true);
    TestClient recorder(server, "recorder", 2, false);
    Background run(live_arguments("midi.tpatch", server), folder.path());
    ASSERT_TRUE(sender.connect_when_there(sender.port("midi_out"), "tamberlyn:midi_in"));
    ASSERT_TRUE(recorder.connect_when_there("tamberlyn:out_1", recorder.port("in_1")));
    ASSERT_TRUE(recorder.connect_when_there("tamberlyn:out_2", recorder.port("in_2")));
    // Lets the connections settle before the first event, which would otherwise be lost.
    std::this_thread::sleep_for(200ms);
    // A control change on the first MIDI channel: controller 74 at its highest value, 127, which
    // must come out as 1.0. The index returned is used later to ask when the event was sent.
    const std::size_t knob = sender.send({0xB0, 74, 127});
    // 100 ms is about 17 periods of 256 frames, so the two events fall in different ones.
    std::this_thread::sleep_for(100ms);
    const std::size_t key = sender.send({0x90, 72, 100});  // an octave above middle C: factor 2
    std::this_thread::sleep_for(200ms);
    run.signal(SIGINT);
    const Outcome played = run.finish();
    ASSERT_EQ(played.exit_code, 0) << played.err;
    EXPECT_NE(played.err.find("2 MIDI events"), std::string::npos) << played.err;

    struct Case {
        int channel;
        float value;
        std::size_t event;
    };
    for (const Case c : {Case{0, 1.0f, knob}, Case{1, 2.0f, key}}) {
        const std::vector<float> samples = recorder.recording(c.channel);
        // Finds the first frame holding exactly the expected value; the knob's 1.0 and the key's
        // 2.0 are exact as floats.
        const auto reached = std::find(samples.begin(), samples.end(), c.value);
        ASSERT_NE(reached, samples.end()) << "channel " << c.channel;
        // The sending time may be absent, so it is checked before it is dereferenced below.
        ASSERT_TRUE(sender.sent_at(c.event));
        const auto index = static_cast<std::size_t>(reached - samples.begin());
        // The recording starts on a period, so the remainder shows whether the value set in at a
        // period's first frame.
        EXPECT_EQ(index % period, 0u);
        // In the period it was sent in; a period later only if the server reported one late.
        const jack_nframes_t heard = recorder.frame_of(index);
        const jack_nframes_t sent = *sender.sent_at(c.event);
        // With no xruns reported the two times must agree exactly; otherwise 256 frames later is
        // accepted as well, but nothing in between.
        if (xruns_reported(played.err) == 0)
            EXPECT_EQ(heard, sent) << "channel " << c.channel;
        else
            EXPECT_TRUE(heard == sent || heard == sent + period)
                << "channel " << c.channel << ": " << heard - sent;
    }
}

TEST(LivePeriod, AChangeOfPeriodRebuildsAndTheSamplesStayTheOfflineOnes) {
    const TempDir offline;
    const TempDir live;
    make_all_objects_run(offline.path(), 1.5);
    make_all_objects_run(live.path(), 1.5);
    ASSERT_EQ(tamberlyn({"run", "all.tpatch"}, offline.path()).exit_code, 0);

    const JackServer server(256);
    TestClient changer(server, "changer", 0);
    Background run(live_arguments("all.tpatch", server), live.path());
    std::this_thread::sleep_for(500ms);
    ASSERT_EQ(jack_set_buffer_size(changer.handle(), 128), 0);
    const Outcome played = run.finish();
    ASSERT_EQ(played.exit_code, 0) << played.err;
    EXPECT_NE(played.err.find("\ntamberlyn: the server's period is now 128 frames; vector size 64\n"),
              std::string::npos)
        << played.err;
    // The report counts the periods of each size.
    const auto line = played.err.find("tamberlyn: live: 1.50 s in ");
    ASSERT_NE(line, std::string::npos) << played.err;
    const std::string report = played.err.substr(line);
    long before = 0;
    long after = 0;
    ASSERT_EQ(std::sscanf(report.c_str(),
                          "tamberlyn: live: 1.50 s in %ld periods of 256 frames, then %ld of 128 frames;",
                          &before, &after),
              2)
        << report;
    EXPECT_EQ(before * 256 + after * 128, static_cast<long>(1.5 * rate + 127) / 128 * 128) << report;
    EXPECT_TRUE(read_sound(live / "out.wav").channels == read_sound(offline / "out.wav").channels);
}

TEST(LiveRefusals, SettingsTheServerCannotRunAreRefusedClearly) {
    const JackServer server(256);
    const TempDir folder;
    struct Case {
        std::string settings;
        int exit_code;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"vectorsize 512\n", 2,
         "p.tpatch: the vector size 512 does not divide the server's period of 256 frames; set 'vectorsize' "
         "to a "
         "power of two that does"},
        {"samplerate 48000\n", 2, "p.tpatch: the patch asks for 48000 Hz, the sound server runs at 44100 Hz"},
        {"object one adc~ 1 2\n", 2, "adc~ (one): error: takes at most 1 creation argument"},
    };
    for (const Case &c : cases) {
        write_text(folder / "p.tpatch", "object level constant~ 0\nduration 1\n" + c.settings);
        const Outcome refused = tamberlyn(live_arguments("p.tpatch", server), folder.path());
        EXPECT_EQ(refused.exit_code, c.exit_code) << c.settings;
        EXPECT_NE(refused.err.find(c.error), std::string::npos) << refused.err;
    }

    write_text(folder / "p.tpatch", "object level constant~ 0\nduration 1\n");
    const Outcome nowhere =
        tamberlyn({"live", "p.tpatch", "--server", server.name() + "-absent"}, folder.path());
    EXPECT_EQ(nowhere.exit_code, 1);
    EXPECT_NE(nowhere.err.find("cannot connect to the server (is it running?)"), std::string::npos)
        << nowhere.err;

    const TestClient squatter(server, "tamberlyn", 0);
    const Outcome taken = tamberlyn(live_arguments("p.tpatch", server), folder.path());
    EXPECT_EQ(taken.exit_code, 1);
    EXPECT_NE(taken.err.find("a client of that name is already connected"), std::string::npos) << taken.err;
    EXPECT_EQ(names_in(folder.path()), std::vector<std::string>{"p.tpatch"});
}

// However a run ends, early or not, out.wav holds everything up to the end:
// the typed level, which the recorder heard before the end came, is its
// last sample.
TEST(LiveEnding, EveryWayARunEndsLeavesTheTakeWholeUpToThatPoint) {
    struct Case {
        const char *how;
        int exit_code;
        const char *says;
    };
    for (const Case c :
         {Case{"interrupt", 0, "live: "}, Case{"server", 1, "the JACK server shut down after "},
          Case{"period", 1,
               "cannot follow the server: the vector size 64 does not divide the server's period "
               "of 32 frames"}}) {
        const TempDir folder;
        make_ending_patch(folder.path());
        std::optional<JackServer> server(std::in_place, 256);
        TestClient recorder(*server, "recorder", 1);
        Background run(live_arguments("level.tpatch", *server), folder.path());
        ASSERT_TRUE(recorder.connect_when_there("tamberlyn:speaker_1", recorder.port("in_1"))) << c.how;
        ASSERT_TRUE(run.type("level 1\n"));
        ASSERT_TRUE(recorder.hears(0, 1.0f)) << c.how;
        if (std::string(c.how) == "interrupt")
            run.signal(SIGINT);
        else if (std::string(c.how) == "server")
            server->stop();
        else
            ASSERT_EQ(jack_set_buffer_size(recorder.handle(), 32), 0);
        const Outcome ended = run.finish();
        EXPECT_EQ(ended.exit_code, c.exit_code) << c.how << ": " << ended.err;
        EXPECT_NE(ended.err.find(c.says), std::string::npos) << ended.err;
        if (c.exit_code != 0) {
            EXPECT_NE(ended.err.find(" s; the files hold what played until then"), std::string::npos)
                << ended.err;
        }
        EXPECT_EQ(names_in(folder.path()), (std::vector<std::string>{"level.tpatch", "out.wav"})) << c.how;
        const Sound written = read_sound(folder / "out.wav");
        ASSERT_FALSE(written.channels[0].empty()) << c.how;
        EXPECT_EQ(written.channels[0].back(), 1.0f) << c.how;
    }
}

// One soundout~ whose disk fills ends the run; the other file is kept
// whole, and so is what the failing one took until then.
TEST(LiveEnding, AFailingOutputEndsTheRunAndKeepsEveryTake) {
    const TempDir folder;
    write_text(folder / "two.tpatch", "object level constant~ 0.5\nobject wide soundout~ wide.wav 8\n"
                                      "object narrow soundout~ narrow.wav\nconnect level wide:0\n"
                                      "connect level narrow\n");
    const JackServer server(256);
    // The eight-channel file reaches the limit in about a second, the other
    // in eight.
    constexpr rlim_t limit = 1 << 20;
    const Outcome ended =
        Background(live_arguments("two.tpatch", server), folder.path(), {}, limit).finish(30s);
    EXPECT_EQ(ended.exit_code, 1) << ended.err;
    EXPECT_NE(ended.err.find("tamberlyn: error: cannot write output 'wide.wav': "), std::string::npos)
        << ended.err;
    EXPECT_NE(ended.err.find("; the run stopped after "), std::string::npos) << ended.err;
    EXPECT_NE(ended.err.find(" s; the files hold what played until then"), std::string::npos) << ended.err;
    EXPECT_EQ(names_in(folder.path()), (std::vector<std::string>{"narrow.wav", "two.tpatch", "wide.wav"}));
    const Sound wide = read_sound(folder / "wide.wav");
    const Sound narrow = read_sound(folder / "narrow.wav");
    ASSERT_EQ(wide.channels.size(), 8u);
    EXPECT_GT(wide.channels[0].size(), static_cast<std::size_t>(rate / 2));
    EXPECT_GE(narrow.channels[0].size(), wide.channels[0].size());
    EXPECT_TRUE(
        std::all_of(narrow.channels[0].begin(), narrow.channels[0].end(), [](float v) { return v == 0.5f; }));
}

// The temporary of a live take whose process was killed.
std::optional<std::filesystem::path> take_temporary(const std::filesystem::path &folder) {
    std::error_code ignored;
    for (const auto &entry : std::filesystem::directory_iterator(folder, ignored))
        if (entry.path().filename().string().starts_with(".out.wav.tamberlyn-take-")) return entry.path();
    return std::nullopt;
}

// Frames the header of a sound file being written says it holds; 0 if unreadable.
std::int64_t frames_in_header(const std::filesystem::path &path) {
    SF_INFO info{};
    SNDFILE *file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) return 0;
    sf_close(file);
    return info.frames;
}

// Killed outright, a live run leaves its take readable as written up to a
// moment before; the next command writing the same target keeps it under a
// name of its own.
TEST(LiveEnding, AKilledRunsTakeStaysReadableAndIsRecovered) {
    const TempDir folder;
    write_text(folder / "level.tpatch",
               "object level constant~ 0.5\nobject out soundout~ out.wav\nconnect level out\n");
    const JackServer server(256);
    Background run(live_arguments("level.tpatch", server), folder.path());
    std::optional<std::filesystem::path> temporary;
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < until &&
           !((temporary = take_temporary(folder.path())) && frames_in_header(*temporary) > rate / 2))
        std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(temporary && frames_in_header(*temporary) > rate / 2) << "no take on disk";
    run.signal(SIGKILL);
    EXPECT_EQ(run.finish().exit_code, -1);
    const Sound taken = read_sound(*temporary);
    EXPECT_GT(taken.channels[0].size(), static_cast<std::size_t>(rate / 2));

    write_text(folder / "short.tpatch", "object level constant~ 0.25\nobject out soundout~ out.wav\n"
                                        "connect level out\nduration 0.1\n");
    const Outcome next = tamberlyn({"run", "short.tpatch"}, folder.path());
    ASSERT_EQ(next.exit_code, 0) << next.err;
    const std::string owner =
        temporary->filename().string().substr(std::string(".out.wav.tamberlyn-take-").size());
    const std::string recovered = "out.recovered-" + owner.substr(0, owner.find('-')) + ".wav";
    EXPECT_NE(next.err.find("the live take of 'out.wav' that process " + owner.substr(0, owner.find('-')) +
                            " left unfinished (killed?) is kept as '" + recovered + "'"),
              std::string::npos)
        << next.err;
    EXPECT_EQ(names_in(folder.path()),
              (std::vector<std::string>{"level.tpatch",
                                        "out.recovered-" + owner.substr(0, owner.find('-')) + ".wav",
                                        "out.wav", "short.tpatch"}));
    const Sound kept = read_sound(folder / recovered);
    EXPECT_EQ(kept.channels[0].size(), taken.channels[0].size());
    EXPECT_TRUE(
        std::all_of(kept.channels[0].begin(), kept.channels[0].end(), [](float v) { return v == 0.5f; }));
    EXPECT_EQ(read_sound(folder / "out.wav").channels[0].back(), 0.25f);
}

TEST(Play, AFileReachesThePortsAsItIsAndRenderPlaysItsOutput) {
    const TempDir folder;
    const Sound sound{rate, {noise(rate / 2, 2), noise(rate / 2, 3)}};
    write_sound(folder / "noise.wav", sound);
    const JackServer server(256);
    TestClient recorder(server, "recorder", 2);
    Background play({"play", "noise.wav", "--server", server.name(), "--no-connect"}, folder.path());
    for (int c = 1; c <= 2; ++c)
        ASSERT_TRUE(recorder.connect_when_there("tamberlyn-play:out_" + std::to_string(c),
                                                recorder.port("in_" + std::to_string(c))));
    const std::size_t connected = recorder.recorded_frames() + 256;
    const Outcome played = play.finish();
    ASSERT_EQ(played.exit_code, 0) << played.err;
    const Alignment joined = alignment(recorder.recording(0), sound.channels[0]);
    const std::size_t from = std::max<std::ptrdiff_t>(static_cast<std::ptrdiff_t>(joined.offline_index),
                                                      static_cast<std::ptrdiff_t>(connected) - joined.shift);
    const Comparison heard_as = compare_recorded({recorder.recording(0), recorder.recording(1)},
                                                 sound.channels, joined.shift, from, 256);
    EXPECT_GT(heard_as.frames, sound.channels[0].size() / 2);
    EXPECT_LT(heard_as.glitches + heard_as.jumps, 10);

    // A file at another rate plays resampled to the server's: a second of a
    // constant at 48 kHz is a second of it at 44.1 kHz, less what played
    // before the connection.
    write_sound(folder / "48k.wav", {48000, {std::vector<float>(48000, 0.5f)}});
    TestClient resampled_ear(server, "resampled", 1);
    Background resampled({"play", "48k.wav", "--server", server.name(), "--no-connect"}, folder.path());
    ASSERT_TRUE(resampled_ear.connect_when_there("tamberlyn-play:out_1", resampled_ear.port("in_1")));
    const Outcome resampled_play = resampled.finish();
    ASSERT_EQ(resampled_play.exit_code, 0) << resampled_play.err;
    EXPECT_NE(resampled_play.err.find("'48k.wav' is at 48000 Hz; resampled to 44100 Hz"), std::string::npos)
        << resampled_play.err;
    const std::vector<float> constant = resampled_ear.recording(0);
    const auto steady =
        std::count_if(constant.begin(), constant.end(), [](float v) { return std::abs(v - 0.5f) < 1e-3f; });
    EXPECT_GT(steady, rate / 2);
    EXPECT_LE(steady, rate);

    // render --play goes to JACK's default server, here the test's own.
    TestClient listener(server, "listener", 1);
    Background render(
        {"render", "nimbrel~", "1000", "0.5", "--in", "noise.wav", "--out", "low.wav", "--play"},
        folder.path(), {{"JACK_DEFAULT_SERVER", server.name()}});
    ASSERT_TRUE(listener.connect_when_there("tamberlyn-play:out_1", listener.port("in_1")));
    const Outcome rendered = render.finish();
    ASSERT_EQ(rendered.exit_code, 0) << rendered.err;
    const std::vector<float> heard = listener.recording(0);
    EXPECT_TRUE(std::any_of(heard.begin(), heard.end(), [](float v) { return v != 0.0f; }));
}

// Page faults a process has taken so far (minor and major), or -1.
long page_faults(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const auto fields = line.rfind(')');  // after the command name, which may hold spaces
    if (fields == std::string::npos) return -1;
    std::istringstream rest(line.substr(fields + 2));
    std::string field;
    long minor = -1;
    long major = -1;
    // Fields 3 to 12: state ppid pgrp session tty tpgid flags minflt cminflt majflt.
    for (int index = 3; index <= 12 && rest >> field; ++index) {
        if (index == 10) minor = std::stol(field);
        if (index == 12) major = std::stol(field);
    }
    return minor < 0 || major < 0 ? -1 : minor + major;
}

// quellory~ writes its store, allocated when the patch was made, only as a
// recording fills it; each page first touched there was a fault taken on the
// real-time thread, mid-period. The run locks its memory before playing, so a
// recording started while it plays faults in none of its store's 2 s
// (about 1.4 MB, 340 pages).
TEST(LiveLoad, ARecordingFillsItsStoreWithoutFaultingInPages) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer makes locking memory do nothing";
#endif
    const TempDir folder;
    write_text(folder / "record.tpatch", "object noise whitenoise~ 3 0.5\n"
                                         "object sampler quellory~ 2000\n"
                                         "object speaker dac~ 1\n"
                                         "connect noise sampler\n"
                                         "connect sampler speaker\n"
                                         "at 0 sampler verbose 1\n");
    const JackServer server(64);
    Background run(live_arguments("record.tpatch", server), folder.path());
    const std::string started = run.wait_for_error_text("Ctrl-C stops");
    ASSERT_FALSE(started.empty()) << "the run did not start";
    if (started.find("cannot lock the run's memory") != std::string::npos)
        GTEST_SKIP() << "the locked-memory limit is too low here: " << started;
    std::this_thread::sleep_for(200ms);  // the first periods played
    const long before = page_faults(run.pid());
    ASSERT_GE(before, 0);
    ASSERT_TRUE(run.type("sampler bang\n"));
    ASSERT_FALSE(run.wait_for_error_text("data acquisition completed").empty())
        << "the recording did not end";
    const long faults = page_faults(run.pid()) - before;
    run.signal(SIGINT);
    const Outcome played = run.finish();
    ASSERT_EQ(played.exit_code, 0) << played.err;
    EXPECT_LT(faults, 34) << played.err;
}

TEST(LiveLoad, AMinuteOfAllThreeObjectsAtSixtyFourFramesReportsLoadAndXruns) {
    const TempDir folder;
    make_all_objects_run(folder.path(), 60.0);
    const JackServer server(64);
    // Active before the run starts and after it ends: it hears every xrun the run can.
    const TestClient observer(server, "observer", 0);
    Background run(live_arguments("all.tpatch", server), folder.path());
    const Outcome played = run.finish(120s);
    ASSERT_EQ(played.exit_code, 0) << played.err;
    const auto line = played.err.find("tamberlyn: live: ");
    ASSERT_NE(line, std::string::npos) << played.err;
    const std::string report = played.err.substr(line, played.err.find('\n', line) - line);
    std::cout << report << "; the server reported " << observer.xruns() << " xruns to a client beside it\n";
    double mean = -1;
    double peak = -1;
    ASSERT_EQ(
        std::sscanf(report.c_str(),
                    "tamberlyn: live: 60.00 s in 41344 periods of 64 frames; DSP load %lf%% mean, %lf%% peak",
                    &mean, &peak),
        2)
        << report;
    EXPECT_GT(mean, 0.0) << report;
    EXPECT_GE(peak, mean) << report;
    const long xruns = xruns_reported(played.err);
    EXPECT_GE(xruns, 0) << report;
    EXPECT_LE(xruns, observer.xruns()) << report;
    EXPECT_EQ(read_sound(folder / "out.wav").channels[0].size(), static_cast<std::size_t>(60 * rate));
}

}  // namespace
}  // namespace tamberlyn::testing
