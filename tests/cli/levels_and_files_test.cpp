// What reaches the written file: level warnings, --gain and --normalize,
// formats by extension, and which channels and outlets go where.
#include <gtest/gtest.h>

#include <sndfile.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "host/cli/errors.h"
#include "host/cli/files/output_stage.h"
#include "host/cli/commands/render.h"
#include "toolkit/cpu_features.h"
#include "tests/support/cli_process.h"
#include "tests/support/sound_files.h"

namespace tamberlyn::testing {
namespace {

using cli::InputRoute;
using cli::Levels;

// Gives the largest absolute sample over the channels, or 0 for a sound without samples. A NaN
// sample is passed over: the comparison inside std::max is false for it, so the running peak
// stays.
float peak_of(const Sound &sound) {
    float peak = 0.0f;
    for (const auto &channel : sound.channels)
        for (float sample : channel) peak = std::max(peak, std::fabs(sample));
    return peak;
}

// ---- levels ---------------------------------------------------------------

TEST(Levels, CountPastFullScaleFromTheFirstOneAndSeeSilence) {
    const std::vector<float> left = {0.0f, 0.5f, -1.0f, 0.25f};
    const std::vector<float> right = {0.0f, 0.0f, 0.0f, -1.5f};
    const std::vector<const float *> block = {left.data(), right.data()};
    Levels levels;
    // Both calls go to the same Levels object: the counts run on from one block to the next, as
    // they must when a long output arrives in pieces.
    levels.add(block, 2);  // frames 0-1: within full scale
    EXPECT_EQ(levels.over, 0);
    // The pointers move on by two frames, so this block holds frames 2 and 3. The -1.5 sits at
    // index 1 of the block, and first_over must report it as frame 2 + 1 = 3 of the whole stream,
    // not as 1.
    levels.add(std::vector<const float *>{left.data() + 2, right.data() + 2}, 2);
    EXPECT_EQ(levels.frames, 4);
    // The peak is a magnitude: the sample behind it is -1.5.
    EXPECT_EQ(levels.peak, 1.5f);
    EXPECT_EQ(levels.over, 1);  // exactly 1.0 is full scale, not past it
    EXPECT_EQ(levels.first_over, 3);
    EXPECT_EQ(levels.first_over_channel, 1);
    EXPECT_TRUE(levels.nonzero);

    // The NaN at index 1 and the infinity at index 2 are counted apart from the levels. The peak
    // leaves them out and stays at 0, the magnitude of the two finite samples.
    const std::vector<float> odd = {0.0f, NAN, INFINITY, 0.0f};
    Levels bad;
    bad.add(std::vector<const float *>{odd.data()}, 4);
    EXPECT_EQ(bad.not_finite, 2);
    EXPECT_EQ(bad.first_not_finite, 1);
    EXPECT_EQ(bad.peak, 0.0f);

    // Negative zero has its sign bit set but compares equal to zero, so it has to count as
    // silence. A check for nonzero bits that kept the sign would take these samples for sound.
    const std::vector<float> zeros(8, -0.0f);
    Levels quiet;
    quiet.add(std::vector<const float *>{zeros.data()}, 8);
    EXPECT_FALSE(quiet.nonzero);
}

// The scan's forms on blocks of every length up to past two registers, with
// a magnitude above the rest (finite, infinite or NaN) or below it
// (subnormal, or a zero of either sign) at each place in turn.
TEST(Levels, LargestMagnitudeFormsAgree) {
    // The filler samples written below reach at most 0.006 in magnitude. A row marked largest lies
    // above that, so the exact result is known beforehand. The others can lie below the filler,
    // and for them the two forms are only compared with each other.
    const struct {
        float value;
        bool largest;
    } placed[] = {{-0.75f, true}, {-INFINITY, true}, {NAN, true}, {1e-40f, false}, {-0.0f, false}};
    // An AVX-512 register holds 16 floats, so 37 samples are two full registers and 5 left over.
    // The lengths from 1 up cover a block shorter than one register, exact multiples, and each
    // kind of remainder.
    for (int count = 1; count <= 37; ++count) {
        for (int place = 0; place < count; ++place) {
            for (const auto &p : placed) {
                std::vector<float> samples(static_cast<std::size_t>(count));
                // Signs alternate and the magnitudes cycle through 0 to 6 thousandths, so a form
                // that forgot to drop the sign, or mixed up positions, has differing neighbours to
                // trip over.
                for (int i = 0; i < count; ++i)
                    samples[i] = (i % 2 ? -0.001f : 0.001f) * static_cast<float>(i % 7);
                samples[place] = p.value;
                const std::int32_t plain = cli::largest_magnitude_bits_plain(samples.data(), count);
                if (p.largest) {
                    // Clearing the sign bit leaves the bits of the absolute value; -0.75 becomes
                    // 0x3f400000. Read as integers, such patterns sort like the magnitudes, with
                    // infinity above the finite values and NaN above infinity. Comparing bits also
                    // lets a NaN match, which a float comparison would never do.
                    EXPECT_EQ(plain, std::bit_cast<std::int32_t>(p.value) & 0x7fffffff)
                        << count << ", " << place;
                }
#if defined(__x86_64__)
                // The macro only says that the build targets x86-64. The processor running the
                // test may still lack AVX-512, and executing its instructions there would end the
                // process, so the check has to come before the call.
                if (cpu_has_avx512()) {
                    EXPECT_EQ(cli::largest_magnitude_bits_avx512(samples.data(), count), plain)
                        << count << " samples, " << p.value << " at " << place;
                }
#endif
            }
        }
    }
    // A count of zero must give magnitude 0 without reading through the pointer, which is null
    // here.
    EXPECT_EQ(cli::largest_magnitude_bits_plain(nullptr, 0), 0);
}

// One row of the table: options are appended to a fixed render command, and the peak is then
// measured in the file that comes out.
struct LevelCase {
    const char *name;
    std::vector<std::string> options;
    float peak;  // of the written file
    float tolerance;
    const char *warning;  // a part of standard error, or "" for none at all
};

// GoogleTest finds this overload by argument-dependent lookup and uses it when it reports a
// parameter. Without it, a failure would show the struct as raw bytes. The other PrintTo overloads
// here serve the same end.
void PrintTo(const LevelCase &c, std::ostream *out) { *out << c.name; }

class LevelOptions : public ::testing::TestWithParam<LevelCase> {};

// A 441 Hz sine of amplitude 2 for 0.5 s: past full scale unless lowered.
TEST_P(LevelOptions, ScaleWhatIsWrittenAndWarn) {
    const LevelCase &c = GetParam();
    TempDir dir;
    std::vector<std::string> arguments = {"render",     "sine~", "441",   "2",
                                          "--duration", "0.5",   "--out", "out.wav"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    const Outcome outcome = tamberlyn(arguments, dir.path());
    ASSERT_EQ(outcome.exit_code, 0) << outcome.err;
    // The empty string needs its own branch: find("") succeeds on any text, so the search below
    // would accept an unexpected warning.
    if (*c.warning == '\0') {
        EXPECT_EQ(outcome.err, "");
    } else {
        EXPECT_NE(outcome.err.find(c.warning), std::string::npos) << outcome.err;
    }
    // At 44100 Hz, a 441 Hz sine takes exactly 100 samples per cycle, so a sample lands on the
    // crest a quarter cycle in. The unscaled peak is therefore 2, not slightly less, and the
    // tolerances can be tight.
    EXPECT_NEAR(peak_of(read_sound(dir / "out.wav")), c.peak, c.tolerance);
}

// The count 14553 follows from the signal. Half a cycle is 50 samples, of which 33 exceed 1 when
// the amplitude is 2, and 0.5 s holds 22050 / 50 = 441 half cycles: 441 * 33 = 14553. Levels
// convert as 10^(dB/20): -12 dB is 0.251189, -6 dB is 0.501187 and +6 dB is 1.995262. The pcm16
// row has a wider tolerance because the largest positive 16-bit sample is 32767/32768, about
// 0.00003 below 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, LevelOptions,
    ::testing::Values(
        LevelCase{
            "Untouched",
            {},
            2.0f,
            1e-6f,
            "tamberlyn: warning: 'out.wav': 14553 samples beyond full scale; peak +6.0 dBFS, the first at "
            "0.000 s (channel 1); lower it with --gain or --normalize\n"},
        LevelCase{"PcmIsClipped",
                  {"--format", "pcm16"},
                  1.0f,
                  1e-4f,
                  "'out.wav': 14553 samples beyond full scale, clipped; peak +6.0 dBFS"},
        LevelCase{"GainDown", {"--gain", "-12"}, 2.0f * 0.251189f, 1e-5f, ""},
        LevelCase{"NormalizeToFullScale", {"--normalize"}, 1.0f, 1e-6f, ""},
        LevelCase{"NormalizeToMinus6", {"--normalize", "-6"}, 0.501187f, 1e-6f, ""},
        LevelCase{"NormalizeUp", {"--normalize", "6"}, 1.995262f, 1e-5f, "peak +6.0 dBFS"}),
    [](const ::testing::TestParamInfo<LevelCase> &info) { return std::string(info.param.name); });

// One refused level, given either on the command line or in the patch. The expected error is the
// whole of standard error, so an additional warning fails the row too.
struct BadLevel {
    const char *name;
    std::vector<std::string> arguments;  // p.tpatch writes tone into out.wav with the soundout~ options given
    // This is pasted straight after the file name in the patch, so a nonempty value has to begin
    // with a space.
    std::string soundout_options;
    // 2 where the number itself is refused, 1 where the number is acceptable but the measured peak
    // turns out too low for it.
    int exit_code;
    const char *error;  // the one error line, after "tamberlyn: error: "
};

void PrintTo(const BadLevel &c, std::ostream *out) { *out << c.name; }

class BadLevels : public ::testing::TestWithParam<BadLevel> {};

// Levels that are not finite, or whose factor would pass the largest float,
// would write all-NaN or all-zero files: they are refused and nothing is written.
TEST_P(BadLevels, AreRefusedAndWriteNothing) {
    const BadLevel &c = GetParam();
    TempDir dir;
    std::ofstream(dir / "p.tpatch") << "duration 0.1\nobject tone sine~ 441 0.00001\n"
                                    << "object out soundout~ out.wav" << c.soundout_options
                                    << "\nconnect tone out\n";
    const Outcome outcome = tamberlyn(c.arguments, dir.path());
    EXPECT_EQ(outcome.exit_code, c.exit_code) << outcome.err;
    EXPECT_EQ(outcome.err, std::string("tamberlyn: error: ") + c.error + "\n");
    // Comparing the whole listing, rather than looking for out.wav, also catches a leftover under
    // another name.
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"p.tpatch"});
}

// An amplitude of 0.00001 is -100 dBFS. Raising that to +700 dBFS takes 800 dB, a factor of 10^40,
// while the largest float is about 3.4 * 10^38.
const std::vector<std::string> quiet_render = {"render",     "sine~", "441",   "0.00001",
                                               "--duration", "0.1",   "--out", "out.wav"};

// The first argument is taken by value, so appending to it leaves the shared quiet_render as it
// was for the next row.
std::vector<std::string> with(std::vector<std::string> arguments, const std::vector<std::string> &extra) {
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    return arguments;
}

// The limit of 770 dB comes from the range of a float: 770 dB is a factor of 10^38.5, about 3.16 *
// 10^38, which still fits, while 771 dB is about 3.55 * 10^38 and does not. The two TooQuiet rows
// ask for 700, which passes that limit, and fail later because the factor also depends on the peak
// of the sound.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadLevels,
    ::testing::Values(
        BadLevel{"GainNan", with(quiet_render, {"--gain", "nan"}), "", 2,
                 "bad --gain nan: give a finite number of dB, at most 770"},
        BadLevel{"GainInfinite", with(quiet_render, {"--gain", "inf"}), "", 2,
                 "bad --gain inf: give a finite number of dB, at most 770"},
        BadLevel{"GainPastAFloat", with(quiet_render, {"--gain", "1000"}), "", 2,
                 "bad --gain 1000: give a finite number of dB, at most 770"},
        BadLevel{"NormalizeNan", with(quiet_render, {"--normalize", "nan"}), "", 2,
                 "bad --normalize nan: give a finite number of dB, at most 770"},
        BadLevel{"NormalizeMinusInfinity", with(quiet_render, {"--normalize=-inf"}), "", 2,
                 "bad --normalize -inf: give a finite number of dB, at most 770"},
        BadLevel{"RunGain",
                 {"run", "p.tpatch", "--gain", "771"},
                 "",
                 2,
                 "bad --gain 771: give a finite number of dB, at most 770"},
        BadLevel{"SoundoutGain",
                 {"run", "p.tpatch"},
                 " gain 1000",
                 2,
                 "p.tpatch:3: bad soundout~ gain 1000: give a finite number of dB, at most 770"},
        BadLevel{"SoundoutNormalize",
                 {"run", "p.tpatch"},
                 " normalize 1000",
                 2,
                 "p.tpatch:3: bad soundout~ normalize 1000: give a finite number of dB, at most 770"},
        BadLevel{"NormalizeTooQuiet", with(quiet_render, {"--normalize", "700"}), "", 1,
                 "cannot normalize 'out.wav' to +700.0 dBFS: its peak, -100.0 dBFS, is too low to reach it "
                 "(the factor would pass the largest float)"},
        BadLevel{"SoundoutNormalizeTooQuiet",
                 {"run", "p.tpatch"},
                 " normalize 700",
                 1,
                 "cannot normalize 'out.wav' to +700.0 dBFS: its peak, -100.0 dBFS, is too low to reach it "
                 "(the factor would pass the largest float)"}),
    [](const ::testing::TestParamInfo<BadLevel> &info) { return std::string(info.param.name); });

// The peak of noise is no round number, so the factor and its product are rounded, and a product a
// hair above 1.0 would count as past full scale. The upper bound is therefore exact, with the
// slack on the lower side only. This test and the next two need no table row; they sit beside the
// parameterized suite, whose instances carry the prefix Cases/.
TEST(LevelOptions, NormalizingNeverPutsThePeakPastTheTarget) {
    TempDir dir;
    const Outcome outcome = tamberlyn(
        {"render", "whitenoise~", "7", "3.3", "--duration", "0.2", "--out", "out.wav", "--normalize"},
        dir.path());
    ASSERT_EQ(outcome.exit_code, 0) << outcome.err;
    EXPECT_EQ(outcome.err, "");
    const float peak = peak_of(read_sound(dir / "out.wav"));
    EXPECT_LE(peak, 1.0f);
    EXPECT_GT(peak, 0.99999f);
}

// A sine at 0 Hz never leaves its starting value of 0. No factor can bring a peak of 0 up to the
// target, so --normalize has to leave the file silent, warn, and still succeed.
TEST(LevelOptions, SilenceIsReportedAndNotNormalized) {
    TempDir dir;
    const Outcome outcome = tamberlyn(
        {"render", "sine~", "0", "--duration", "0.1", "--out", "out.wav", "--normalize"}, dir.path());
    ASSERT_EQ(outcome.exit_code, 0) << outcome.err;
    // rfind with position 0 can match only at the very start, so this tests for a prefix and
    // leaves the rest of the message open.
    EXPECT_EQ(outcome.err.rfind("tamberlyn: warning: 'out.wav': entirely silent", 0), 0u) << outcome.err;
    EXPECT_EQ(peak_of(read_sound(dir / "out.wav")), 0.0f);
}

// One tone goes to three files: loud has no options of its own and takes the command line's -7 dB,
// soft has its own gain, full its own target. An outlet's option replaces the global gain and is
// not added to it: soft must peak at 2 * 0.251189, about 0.50, where -12 and -7 dB together would
// give about 0.22.
TEST(LevelOptions, SoundoutOptionsOverrideTheCommandLineForTheirFile) {
    TempDir dir;
    std::ofstream(dir / "p.tpatch") << "duration 0.2\n"
                                       "object tone sine~ 441 2\n"
                                       "object loud soundout~ loud.wav\n"
                                       "object soft soundout~ soft.wav 1 gain -12\n"
                                       "object full soundout~ full.wav normalize -6\n"
                                       "connect tone loud\nconnect tone soft\nconnect tone full\n";
    const Outcome outcome = tamberlyn({"run", "p.tpatch", "--gain", "-7"}, dir.path());
    ASSERT_EQ(outcome.exit_code, 0) << outcome.err;
    // The tone has amplitude 2, yet each file ends below full scale (about 0.89, 0.50 and 0.50),
    // so a warning here would mean that levels were measured before the gain was applied.
    EXPECT_EQ(outcome.err.find("warning"), std::string::npos) << outcome.err;
    EXPECT_NEAR(peak_of(read_sound(dir / "loud.wav")), 2.0f * 0.446684f, 1e-5f);
    EXPECT_NEAR(peak_of(read_sound(dir / "soft.wav")), 2.0f * 0.251189f, 1e-5f);
    EXPECT_NEAR(peak_of(read_sound(dir / "full.wav")), 0.501187f, 1e-6f);
}

// ---- formats --------------------------------------------------------------

struct FormatCase {
    // Serves as the output path, as the printed parameter and, with its dots replaced, as part of
    // the test name.
    const char *file;
    std::vector<std::string> options;
    int major;
    int subtype;
};

void PrintTo(const FormatCase &c, std::ostream *out) { *out << c.file; }

class OutputFormats : public ::testing::TestWithParam<FormatCase> {};

TEST_P(OutputFormats, FollowTheExtension) {
    const FormatCase &c = GetParam();
    TempDir dir;
    std::vector<std::string> arguments = {"render",     "sine~", "441",   "0.5",
                                          "--duration", "0.1",   "--out", c.file};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    const Outcome outcome = tamberlyn(arguments, dir.path());
    ASSERT_EQ(outcome.exit_code, 0) << outcome.err;
    // libsndfile wants the format field to be zero when it opens a file for reading, hence the
    // braces. It recognizes the container from the contents, so the checks below judge what was
    // written and not what the file is called.
    SF_INFO info{};
    SNDFILE *file = sf_open((dir / c.file).c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr);
    sf_close(file);
    // The format packs two answers into one integer: the type mask picks out the container, the
    // sub mask the encoding of the samples.
    EXPECT_EQ(info.format & SF_FORMAT_TYPEMASK, c.major);
    EXPECT_EQ(info.format & SF_FORMAT_SUBMASK, c.subtype);
    // 0.1 s at 44100 Hz is 4410 frames. The lossy Vorbis file has to keep that exact length too.
    EXPECT_EQ(info.frames, 4410);
}

// The rows show that the extension is read without regard to case, that a name without one gives
// WAV, and that float is the default where the container takes it. FLAC holds integer samples, so
// its default is pcm24.
INSTANTIATE_TEST_SUITE_P(
    Cases, OutputFormats,
    ::testing::Values(FormatCase{"a.wav", {}, SF_FORMAT_WAV, SF_FORMAT_FLOAT},
                      FormatCase{"NoExtension", {}, SF_FORMAT_WAV, SF_FORMAT_FLOAT},
                      FormatCase{"a.WAV", {"--format", "pcm16"}, SF_FORMAT_WAV, SF_FORMAT_PCM_16},
                      FormatCase{"a.flac", {}, SF_FORMAT_FLAC, SF_FORMAT_PCM_24},
                      FormatCase{"a.flac", {"--format", "pcm16"}, SF_FORMAT_FLAC, SF_FORMAT_PCM_16},
                      FormatCase{"a.ogg", {}, SF_FORMAT_OGG, SF_FORMAT_VORBIS},
                      FormatCase{"a.aiff", {}, SF_FORMAT_AIFF, SF_FORMAT_FLOAT},
                      FormatCase{"a.aif", {"--format", "pcm24"}, SF_FORMAT_AIFF, SF_FORMAT_PCM_24}),
    [](const ::testing::TestParamInfo<FormatCase> &info) {
        // GoogleTest accepts only letters, digits and underscores in these names and requires them
        // to be unique. The file a.flac occurs twice, so the index is appended: a_flac3 and
        // a_flac4.
        std::string name = info.param.file;
        std::replace(name.begin(), name.end(), '.', '_');
        return name + std::to_string(info.index);
    });

struct RefusedFormat {
    const char *name;
    std::vector<std::string> options;
    const char *error;
};

void PrintTo(const RefusedFormat &c, std::ostream *out) { *out << c.name; }

class RefusedFormats : public ::testing::TestWithParam<RefusedFormat> {};

TEST_P(RefusedFormats, AreUsageErrorsThatWriteNothing) {
    const RefusedFormat &c = GetParam();
    TempDir dir;
    std::vector<std::string> arguments = {"render", "sine~", "441"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    // A sine has no natural end, so a length is supplied, but only for rows that bring none: the 4
    // GiB and rate rows depend on their own.
    if (std::find(arguments.begin(), arguments.end(), "--duration") == arguments.end())
        arguments.insert(arguments.end(), {"--duration", "0.1"});
    const Outcome outcome = tamberlyn(arguments, dir.path());
    EXPECT_EQ(outcome.exit_code, 2);
    EXPECT_EQ(outcome.err, std::string("tamberlyn: error: ") + c.error + "\n");
    EXPECT_TRUE(names_in(dir.path()).empty());
}

// The 4 GiB row works out as 25000 s * 44100 Hz * 4 bytes = 4.41 * 10^9 bytes, above 2^32 =
// 4294967296. Dividing 2^32 by 176400 bytes per second gives 24347 whole seconds, the 6 h 45 min
// 47 s in the message.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedFormats,
    ::testing::Values(
        RefusedFormat{
            "UnknownExtension",
            {"--out", "a.mp4"},
            "cannot write 'a.mp4': no sound format has the extension .mp4; these are written: .aif .aiff .au "
            ".caf .flac .oga .ogg .rf64 .w64 .wav"},
        RefusedFormat{"FloatFlac",
                      {"--out", "a.flac", "--format", "float"},
                      "cannot write 'a.flac' as float: FLAC holds pcm16 or pcm24 samples"},
        RefusedFormat{
            "OggWithSampleType",
            {"--out", "a.ogg", "--format", "pcm24"},
            "cannot write 'a.ogg' as pcm24: Ogg Vorbis is lossy and has no sample type; leave out --format"},
        RefusedFormat{
            "AiffPast4GiB",
            {"--out", "big.aiff", "--duration", "25000"},
            "cannot write 'big.aiff': an AIFF file cannot hold more than 4 GiB, 6 h 45 min 47 s of 1 "
            "channel at 44100 Hz, and this output is 6 h 56 min 40 s long; write .caf, .w64 or .wav "
            "(RF64) instead"},
        RefusedFormat{
            "AiffRate",
            {"--out", "a.aiff", "--sr", "2147483647", "--duration", "1e-6"},
            "cannot write 'a.aiff' at 2147483647 Hz: AIFF files are written at rates up to 1073741823 Hz"},
        RefusedFormat{"OggRate",
                      {"--out", "a.ogg", "--sr", "384000"},
                      "cannot write 'a.ogg' at 384000 Hz: Ogg Vorbis encodes rates up to 200000 Hz"}),
    [](const ::testing::TestParamInfo<RefusedFormat> &info) { return std::string(info.param.name); });

// A patch's soundout~ is refused the same way, on its line, before the run.
TEST(RefusedFormats, APatchFileTheContainerCannotHoldIsRefusedOnItsLine) {
    TempDir dir;
    std::ofstream(dir / "p.tpatch")
        << "duration 25000\nobject tone sine~ 441\nobject out soundout~ big.aiff\n"
           "connect tone out\n";
    const Outcome outcome = tamberlyn({"run", "p.tpatch"}, dir.path());
    EXPECT_EQ(outcome.exit_code, 2);
    // Only the start is compared, up to the line prefix and the reason; the table above already
    // checks the full wording with its durations.
    EXPECT_EQ(
        outcome.err.rfind("tamberlyn: error: p.tpatch:3: cannot write 'big.aiff': an AIFF file cannot hold "
                          "more than 4 GiB",
                          0),
        0u)
        << outcome.err;
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"p.tpatch"});
}

// A FLAC of no frames (a length shorter than one frame) is a valid empty
// file, and it replaces the one that was there.
TEST(OutputFormats, AnEmptyFlacIsAValidFile) {
    TempDir dir;
    // The old file holds two frames, so a run that left it in place would be noticed below as a
    // channel that is not empty.
    write_sound(dir / "a.flac", {44100, {{0.5f, 0.5f}}});
    // 1e-6 s at 44100 Hz is 0.0441 of a frame, which comes to no frames.
    const Outcome outcome =
        tamberlyn({"render", "sine~", "441", "--duration", "1e-6", "--out", "a.flac"}, dir.path());
    ASSERT_EQ(outcome.exit_code, 0) << outcome.err;
    const Sound sound = read_sound(dir / "a.flac");
    ASSERT_EQ(sound.channels.size(), 1u);
    EXPECT_TRUE(sound.channels[0].empty());
    // The empty file must also work as an input. No --duration is given, so the output takes its
    // length from the input and is empty as well.
    const Outcome again = tamberlyn({"render", "nimbrel~", "--in", "a.flac", "--out", "b.flac"}, dir.path());
    EXPECT_EQ(again.exit_code, 0) << again.err;
    EXPECT_TRUE(read_sound(dir / "b.flac").channels.at(0).empty());
}

// ---- routing --------------------------------------------------------------

struct RouteCase {
    const char *text;
    const char *file;
    int channel;  // -1: every channel
    int inlet;    // -1: the default rule
};

TEST(InputRoutes, ReadTheSuffixesOnlyWhereDigitsEndTheValue) {
    const RouteCase cases[] = {
        {"in.wav", "in.wav", -1, -1},
        {"in.wav@2", "in.wav", -1, 2},
        {"in.wav:2@1", "in.wav", 1, 1},
        {"take:2.wav", "take:2.wav", -1, -1},  // a colon without @INLET is part of the name
        {"mail@home.wav", "mail@home.wav", -1, -1},
        {"a:b@0", "a:b", -1, 0},
        {"@1", "@1", -1, -1},
    };
    for (const RouteCase &c : cases) {
        const InputRoute route = cli::parse_input_route(c.text);
        EXPECT_EQ(route.file, c.file) << c.text;
        EXPECT_EQ(route.channel.value_or(-1), c.channel) << c.text;
        EXPECT_EQ(route.inlet.value_or(-1), c.inlet) << c.text;
    }
    // With channels written from 1, a channel 0 is an error and must not turn into -1 or into the
    // default rule.
    EXPECT_THROW(cli::parse_input_route("in.wav:0@1"), cli::UsageError);
}

// A stereo file: a quiet 441 Hz sine on the left, a louder 882 Hz one on the right.
Sound stereo_fixture() {
    Sound sound{44100, {std::vector<float>(4410), std::vector<float>(4410)}};
    // The two sides differ in both pitch and level, so a test that compares channels notices when
    // they are swapped, mixed or duplicated.
    for (std::size_t n = 0; n < 4410; ++n) {
        sound.channels[0][n] = static_cast<float>(0.25 * std::sin(6.283185307179586 * 441.0 * n / 44100));
        sound.channels[1][n] = static_cast<float>(0.5 * std::sin(6.283185307179586 * 882.0 * n / 44100));
    }
    return sound;
}

TEST(InputRoutes, OneChannelAndEachChannelMatchMonoRenders) {
    TempDir dir;
    const Sound stereo = stereo_fixture();
    write_sound(dir / "stereo.wav", stereo);
    write_sound(dir / "left.wav", {44100, {stereo.channels[0]}});
    write_sound(dir / "right.wav", {44100, {stereo.channels[1]}});
    const std::vector<std::string> filter = {"render", "nimbrel~", "1200", "0.5"};
    // Each call runs the same filter with the same arguments, so the files can differ only through
    // the routing and the format.
    const auto run = [&](std::vector<std::string> extra) {
        std::vector<std::string> arguments = filter;
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        const Outcome outcome = tamberlyn(arguments, dir.path());
        EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
        EXPECT_EQ(outcome.err, "");
    };
    run({"--in", "left.wav", "--out", "left-out.wav"});
    run({"--in", "right.wav", "--out", "right-out.wav"});
    run({"--in", "stereo.wav:2@0", "--out", "picked.wav"});
    run({"--in", "stereo.wav", "--each-channel", "--out", "each.flac", "--format", "pcm24"});
    run({"--in", "stereo.wav", "--each-channel", "--out", "each.wav"});
    const Sound left = read_sound(dir / "left-out.wav");
    const Sound right = read_sound(dir / "right-out.wav");
    // The comparison is exact. Picking channel 2 of the stereo file must feed the filter the very
    // samples that right.wav holds, so no rounding difference is allowed for.
    EXPECT_EQ(read_sound(dir / "picked.wav").channels, right.channels);
    const Sound each = read_sound(dir / "each.wav");
    ASSERT_EQ(each.channels.size(), 2u);
    EXPECT_EQ(each.channels[0], left.channels[0]);
    EXPECT_EQ(each.channels[1], right.channels[0]);
    // Only the channel count is checked here: pcm24 rounds the samples, so they need not equal the
    // float results.
    EXPECT_EQ(read_sound(dir / "each.flac").channels.size(), 2u);
}

TEST(InputRoutes, ExplicitInletsAndOutletsChooseThePorts) {
    TempDir dir;
    write_sound(dir / "in.wav", stereo_fixture());
    // The constant lasts as long as the input, 4410 frames, so the cutoff is given for the whole
    // render. The first command also passes 5000 as its argument: if the signal at inlet 1 were
    // ignored, a.wav would be filtered at 5000 and differ from b.wav.
    write_sound(dir / "cutoff.wav", {44100, {std::vector<float>(4410, 300.0f)}});
    // The cutoff file into inlet 1 by name gives the same as the cutoff as a creation argument.
    Outcome outcome = tamberlyn(
        {"render", "nimbrel~", "5000", "0.5", "--in", "in.wav:1@0", "--in", "cutoff.wav@1", "--out", "a.wav"},
        dir.path());
    ASSERT_EQ(outcome.exit_code, 0) << outcome.err;
    EXPECT_EQ(outcome.err, "");
    outcome =
        tamberlyn({"render", "nimbrel~", "300", "0.5", "--in", "in.wav:1@0", "--out", "b.wav"}, dir.path());
    ASSERT_EQ(outcome.exit_code, 0) << outcome.err;
    EXPECT_EQ(read_sound(dir / "a.wav").channels, read_sound(dir / "b.wav").channels);

    // quellory~'s two outlets, or only the sound, or the record sync first.
    for (const auto &[outlets, channels] :
         std::vector<std::pair<std::string, std::size_t>>{{"", 2}, {"0", 1}, {"1,0", 2}}) {
        std::vector<std::string> arguments = {"render", "quellory~",  "50",
                                              "--in",   "in.wav:1@0", "--at",
                                              "0 bang", "--out",      "q" + outlets + ".wav"};
        // The option is left out for the empty entry, which tests the default of writing both
        // outlets, into q.wav.
        if (!outlets.empty()) arguments.insert(arguments.end(), {"--outlets", outlets});
        outcome = tamberlyn(arguments, dir.path());
        ASSERT_EQ(outcome.exit_code, 0) << outcome.err;
        EXPECT_EQ(read_sound(dir / ("q" + outlets + ".wav")).channels.size(), channels) << outlets;
    }
    // The order in --outlets is the order of the channels: with 1,0 the first channel carries
    // outlet 1. These comparisons pin that order, which the channel counts above cannot show.
    const Sound both = read_sound(dir / "q.wav");
    const Sound swapped = read_sound(dir / "q1,0.wav");
    EXPECT_EQ(swapped.channels[0], both.channels[1]);
    EXPECT_EQ(swapped.channels[1], both.channels[0]);
    EXPECT_EQ(read_sound(dir / "q0.wav").channels[0], both.channels[0]);
    EXPECT_EQ(both.channels[1].back(), 1.0f);  // the record sync stays at 1 once the store is full
}

// A stereo file meets an object with one plain signal inlet. The second channel must not spill
// over into the cutoff inlet; it gets a second instance, even without --each-channel.
TEST(InputRoutes, ChannelsBeyondThePlainSignalInletsRunOneInstanceEach) {
    TempDir dir;
    write_sound(dir / "stereo.wav", stereo_fixture());
    const Outcome outcome = tamberlyn(
        {"render", "nimbrel~", "1200", "0.5", "--in", "stereo.wav", "--out", "out.wav"}, dir.path());
    ASSERT_EQ(outcome.exit_code, 0) << outcome.err;
    EXPECT_EQ(outcome.err, "");
    const Sound out = read_sound(dir / "out.wav");
    ASSERT_EQ(out.channels.size(), 2u);
    // Each channel as the same filter alone would make it: nothing reaches the cutoff inlet.
    for (const int channel : {1, 2}) {
        // The route counts channels from 1 and the vector from 0, hence the subtraction in the
        // comparison below.
        const std::string name = "alone" + std::to_string(channel) + ".wav";
        const Outcome alone = tamberlyn({"render", "nimbrel~", "1200", "0.5", "--in",
                                         "stereo.wav:" + std::to_string(channel) + "@0", "--out", name},
                                        dir.path());
        ASSERT_EQ(alone.exit_code, 0) << alone.err;
        EXPECT_EQ(read_sound(dir / name).channels[0], out.channels[static_cast<std::size_t>(channel - 1)]);
    }
    // trembalk~ has two plain signal inlets: a stereo file is its driver and filter, in one instance.
    const Outcome cross =
        tamberlyn({"render", "trembalk~", "--in", "stereo.wav", "--out", "x.wav"}, dir.path());
    ASSERT_EQ(cross.exit_code, 0) << cross.err;
    EXPECT_EQ(read_sound(dir / "x.wav").channels.size(), 1u);
}

struct BadRoute {
    const char *name;
    std::vector<std::string> options;
    const char *error;
};

void PrintTo(const BadRoute &c, std::ostream *out) { *out << c.name; }

class BadRoutes : public ::testing::TestWithParam<BadRoute> {};

// The three fixtures have 2, 1 and 3 channels and are written for each row, whether it uses them
// or not. That is why the last check looks for out.wav alone and not for an empty directory.
TEST_P(BadRoutes, AreUsageErrors) {
    const BadRoute &c = GetParam();
    TempDir dir;
    write_sound(dir / "stereo.wav", stereo_fixture());
    write_sound(dir / "mono.wav", {44100, {std::vector<float>(100, 0.5f)}});
    Sound three{44100, {std::vector<float>(100), std::vector<float>(100), std::vector<float>(100)}};
    write_sound(dir / "three.wav", three);
    std::vector<std::string> arguments = {"render", "nimbrel~", "--out", "out.wav"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    const Outcome outcome = tamberlyn(arguments, dir.path());
    EXPECT_EQ(outcome.exit_code, 2);
    EXPECT_EQ(outcome.err, std::string("tamberlyn: error: ") + c.error + "\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "out.wav"));
}

// In InletPastTheObject the inlet itself exists: the channels of a file go to consecutive inlets,
// so channel 1 takes inlet 2 and channel 2 would need inlet 3. In EachChannelUnequalFiles, 2 and 3
// channels cannot be paired, whereas a file with one channel would go with either. In
// MoreRoutesThanSignalInlets, each mono file asks for a plain signal inlet of its own, and
// nimbrel~ has one.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadRoutes,
    ::testing::Values(
        BadRoute{"ChannelPastTheFile",
                 {"--in", "stereo.wav:3@0"},
                 "bad --in 'stereo.wav:3@0': the file has 2 channels"},
        BadRoute{"InletPastTheObject",
                 {"--in", "stereo.wav@2"},
                 "bad --in 'stereo.wav@2': nimbrel~ (instance 0) has 3 inlets (0 to 2), no inlet 3"},
        BadRoute{"OutletPastTheObject",
                 {"--in", "mono.wav", "--outlets", "0,1"},
                 "--outlets 0,1: nimbrel~ has 1 outlet (0 to 0)"},
        BadRoute{"OutletsEmpty",
                 {"--in", "mono.wav", "--outlets", ""},
                 "bad --outlets '': give outlet numbers from 0 separated by commas, e.g. 0 or 1,0"},
        BadRoute{"OutletsLeadingComma",
                 {"--in", "mono.wav", "--outlets=,1"},
                 "bad --outlets ',1': give outlet numbers from 0 separated by commas, e.g. 0 or 1,0"},
        BadRoute{"OutletsEmptyItem",
                 {"--in", "mono.wav", "--outlets=0,,1"},
                 "bad --outlets '0,,1': give outlet numbers from 0 separated by commas, e.g. 0 or 1,0"},
        BadRoute{"OutletsTrailingComma",
                 {"--in", "mono.wav", "--outlets=0,"},
                 "bad --outlets '0,': give outlet numbers from 0 separated by commas, e.g. 0 or 1,0"},
        BadRoute{"OutletsNegative",
                 {"--in", "mono.wav", "--outlets=-1"},
                 "bad --outlets '-1': give outlet numbers from 0 separated by commas, e.g. 0 or 1,0"},
        BadRoute{"EachChannelWithoutInput",
                 {"--each-channel", "--duration", "1"},
                 "--each-channel needs an --in file"},
        BadRoute{"EachChannelUnequalFiles",
                 {"--each-channel", "--in", "stereo.wav", "--in", "three.wav"},
                 "'stereo.wav' has 2 channels, others 3 (one instance runs per channel: each "
                 "input needs one channel or as many as the others)"},
        BadRoute{"MoreRoutesThanSignalInlets",
                 {"--in", "mono.wav", "--in", "mono.wav"},
                 "the inputs take 2 signal inlets but nimbrel~ has 1 (route channels to inlets "
                 "with --in FILE:CHANNEL@INLET)"}),
    [](const ::testing::TestParamInfo<BadRoute> &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tamberlyn::testing
