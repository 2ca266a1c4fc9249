// Sound-file reading and the temp-then-rename writer: a written file appears
// under its name only when committed, and nothing else is left behind.
#include <gtest/gtest.h>

#include <sndfile.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <bit>
#include <cstdint>
#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/cli/errors.h"
#include "host/cli/files/sound_file.h"
#include "tests/support/sound_files.h"

namespace tamberlyn::cli {
namespace {

using testing::names_in;
using testing::Sound;
using testing::TempDir;

// Each inner vector is one channel. The frame count comes from the first channel, so the list must
// not be empty and the other channels must be at least as long as the first. The pointers are only
// borrowed from the vectors, which outlive the call.
void write_all(SoundWriter &writer, const std::vector<std::vector<float>> &channels) {
    std::vector<const float *> pointers;
    for (const auto &channel : channels) pointers.push_back(channel.data());
    writer.write(pointers, static_cast<std::int64_t>(channels[0].size()));
}

// Runs the action and hands back the text of the Failure it threw, or "" when it returned
// normally. An exception of an unrelated type passes through and fails the test that called this.
std::string error_of(const auto &action) {
    try {
        action();
    } catch (const Failure &failure) {
        return failure.what();
    }
    return "";
}

TEST(SoundWriter, CommittedFileHoldsTheExactSamples) {
    TempDir dir;
    // 3.5 and -2.0 lie beyond full scale and 1e-7 is below a 24-bit step, so an integer format or
    // a clip anywhere on the way would change them.
    const std::vector<std::vector<float>> channels = {{0.1f, -0.7f, 3.5f}, {1e-7f, 0.0f, -2.0f}};
    {
        SoundWriter writer(dir / "out.wav", 2, 48000, SampleFormat::float32, 3);
        // Two frames and then one make up the planned three: the second write has to continue
        // where the first ended.
        write_all(writer, {{channels[0][0], channels[0][1]}, {channels[1][0], channels[1][1]}});
        write_all(writer, {{channels[0][2]}, {channels[1][2]}});
        writer.commit();
    }
    // The temporary has taken the target's name by now; a copy instead of a rename would leave a
    // second entry here.
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"out.wav"});
    const Sound sound = testing::read_sound(dir / "out.wav");
    EXPECT_EQ(sound.sampling_rate, 48000);
    EXPECT_EQ(sound.channels, channels);
}

TEST(SoundWriter, UncommittedFileLeavesNothingAndKeepsAnOldTarget) {
    TempDir dir;
    // The old file differs from the new one in both length and value, two frames of 0.5 against
    // three of 0.25, so a mix of the two would show.
    testing::write_sound(dir / "out.wav", {44100, {{0.5f, 0.5f}}});
    {
        SoundWriter writer(dir / "out.wav", 1, 44100, SampleFormat::float32, 3);
        // All the planned frames are written, so the missing commit alone is what makes the writer
        // drop them when its scope ends.
        write_all(writer, {{0.25f, 0.25f, 0.25f}});
        EXPECT_EQ(names_in(dir.path()).size(), 2u);  // the old target and the temporary
    }
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"out.wav"});
    EXPECT_EQ(testing::read_sound(dir / "out.wav").channels[0], (std::vector<float>{0.5f, 0.5f}));
}

TEST(SoundWriter, PcmSamplesBeyondFullScaleAreClipped) {
    TempDir dir;
    // Both formats write to the same name, so the second commit also replaces an existing file.
    // The format check after the loop relies on pcm24 coming last.
    for (const auto format : {SampleFormat::pcm16, SampleFormat::pcm24}) {
        SoundWriter writer(dir / "out.wav", 1, 8000, format, 3);
        write_all(writer, {{2.0f, -3.0f, 0.5f}});
        writer.commit();
        const Sound sound = testing::read_sound(dir / "out.wav");
        // 1.0 itself may not be storable: the top 16-bit value is 32767/32768, about 3e-5 lower,
        // which the tolerance of 1e-4 allows.
        EXPECT_NEAR(sound.channels[0][0], 1.0f, 1e-4f);
        EXPECT_NEAR(sound.channels[0][1], -1.0f, 1e-4f);
        EXPECT_NEAR(sound.channels[0][2], 0.5f, 1e-4f);
    }
    // libsndfile wants the format field to be zero when it opens a file for reading, hence the
    // braces.
    SF_INFO info{};
    SNDFILE *file = sf_open((dir / "out.wav").c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr);
    sf_close(file);
    EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_24);
}

// The sample a PCM file holds for each written value, and what the writer counts.
TEST(SoundWriter, PcmTurnsNonFiniteSamplesIntoSilenceAndCountsThemAndTheClipped) {
    constexpr float inf = std::numeric_limits<float>::infinity();
    // Three values are not finite and two lie beyond full scale. The exact 1.0 and -1.0 are there
    // to show that full scale itself does not count as clipped.
    const std::vector<float> written = {std::nanf(""), inf, -inf, 2.0f, -3.0f, 1.0f, -1.0f, 0.5f};
    const std::vector<float> held = {0.0f, 0.0f, 0.0f, 1.0f, -1.0f, 1.0f, -1.0f, 0.5f};
    TempDir dir;
    for (const auto format : {SampleFormat::pcm16, SampleFormat::pcm24}) {
        SoundWriter writer(dir / "out.wav", 1, 8000, format, 2 * written.size());
        write_all(writer, {written});
        // The same block again, so that the counters must add up over writes: 2 x 8 frames, 2 x 3
        // non-finite and 2 x 2 clipped give the 16, 6 and 4 below.
        write_all(writer, {written});
        writer.commit();
        // The counts are read after the commit, so they have to outlive the closing of the file.
        // Infinities go under non_finite alone; counted as clipped too, they would raise the 4 to
        // 8.
        EXPECT_EQ(writer.written().frames, 16);
        EXPECT_EQ(writer.written().non_finite, 6);
        EXPECT_EQ(writer.written().clipped, 4);
        const std::vector<float> samples = testing::read_sound(dir / "out.wav").channels.at(0);
        ASSERT_EQ(samples.size(), 16u);
        // The file holds the block twice, so sample 8 is compared with held[0] again. The
        // tolerance is one 16-bit step.
        for (std::size_t i = 0; i < samples.size(); ++i)
            EXPECT_NEAR(samples[i], held[i % held.size()], 1.0f / 32768) << "sample " << i;
    }
    // Float files hold what they are given, and nothing is counted.
    SoundWriter writer(dir / "float.wav", 1, 8000, SampleFormat::float32, written.size());
    write_all(writer, {written});
    writer.commit();
    EXPECT_EQ(writer.written().non_finite + writer.written().clipped, 0);
    const std::vector<float> samples = testing::read_sound(dir / "float.wav").channels.at(0);
    // NaN is unequal to itself, so it gets its own check and the vectors are compared from the
    // second sample on. The infinities do compare equal and stay in.
    EXPECT_TRUE(std::isnan(samples[0]));
    EXPECT_EQ(std::vector<float>(samples.begin() + 1, samples.end()),
              std::vector<float>(written.begin() + 1, written.end()));
}

struct ContainerCase {
    const char *name;
    // The length announced to the writer, not the length written: the test writes three frames
    // whatever this says.
    std::int64_t most_frames;
    int channels;
    SampleFormat format;
    int container;  // SF_FORMAT_WAV or SF_FORMAT_RF64
};

// GoogleTest finds this by the argument's namespace and shows the case's name instead of a dump of
// its bytes.
void PrintTo(const ContainerCase &c, std::ostream *out) { *out << c.name; }

class Container : public ::testing::TestWithParam<ContainerCase> {};

// The planned length decides the container; a few frames show it in the header.
TEST_P(Container, IsRf64WhenThePlannedSamplesDoNotFitInWav) {
    const ContainerCase &c = GetParam();
    TempDir dir;
    SoundWriter writer(dir / "out.wav", c.channels, 44100, c.format, c.most_frames);
    // Each channel gets the same three samples. They are exact binary fractions, so 16 and 24-bit
    // files give them back unchanged and the last check can ask for equality.
    write_all(writer, std::vector<std::vector<float>>(c.channels, {0.25f, -0.5f, 0.125f}));
    writer.commit();
    SF_INFO info{};
    SNDFILE *file = sf_open((dir / "out.wav").c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr);
    sf_close(file);
    // The format word also carries the sample format; the mask keeps the container part alone.
    EXPECT_EQ(info.format & SF_FORMAT_TYPEMASK, c.container);
    // The header must tell the frames that were written, not the billions that were planned.
    EXPECT_EQ(info.frames, 3);
    EXPECT_EQ(testing::read_sound(dir / "out.wav").channels.back(),
              (std::vector<float>{0.25f, -0.5f, 0.125f}));
}

// A plain WAV counts its bytes in 32 bits, up to 4,294,967,295. 1,000,000,000 float frames take
// 4,000,000,000 bytes and fit; 1,073,741,824 take exactly 2^32 and do not. Ten hours at 44100 Hz
// are 1,587,600,000 frames: 3,175,200,000 bytes as mono pcm16, twice that in stereo. The last case
// has 4,294,967,295 bytes of samples, which would fit by themselves but leave no room for the
// header's share.
INSTANTIATE_TEST_SUITE_P(
    Cases, Container,
    ::testing::Values(
        ContainerCase{"Short", 3, 1, SampleFormat::float32, SF_FORMAT_WAV},
        ContainerCase{"JustUnder4GiBFloat", 1'000'000'000, 1, SampleFormat::float32, SF_FORMAT_WAV},
        ContainerCase{"Exactly4GiBFloat", 1'073'741'824, 1, SampleFormat::float32, SF_FORMAT_RF64},
        ContainerCase{"TenHoursMonoFloat", 36000LL * 44100, 1, SampleFormat::float32, SF_FORMAT_RF64},
        ContainerCase{"TenHoursMonoPcm16", 36000LL * 44100, 1, SampleFormat::pcm16, SF_FORMAT_WAV},
        ContainerCase{"TenHoursStereoPcm16", 36000LL * 44100, 2, SampleFormat::pcm16, SF_FORMAT_RF64},
        ContainerCase{"StereoAt192kHzFor2800s", 2800LL * 192000, 2, SampleFormat::float32, SF_FORMAT_RF64},
        ContainerCase{"Pcm24JustOver", 1'431'655'765, 1, SampleFormat::pcm24, SF_FORMAT_RF64}),
    [](const ::testing::TestParamInfo<ContainerCase> &info) { return std::string(info.param.name); });

// Like error_of, but for UsageError: a failure of another kind is not taken for a refusal and
// escapes to fail the test.
std::string usage_error_of(const auto &action) {
    try {
        action();
    } catch (const UsageError &refused) {
        return refused.what();
    }
    return "";
}

struct LengthCase {
    const char *name;
    // Its extension picks the container, which is why the same plan can pass in one case and be
    // refused in the next.
    const char *file;
    int channels;
    SampleFormat format;
    // No value means an output of unknown length, which cannot be judged in advance and has to be
    // let through.
    std::optional<std::int64_t> most_frames;
    const char *refusal;  // a part of the usage error; "" when the file is written
};

void PrintTo(const LengthCase &c, std::ostream *out) { *out << c.name; }

class Lengths : public ::testing::TestWithParam<LengthCase> {};

// The planned length decides: a container that cannot hold it is refused
// before the file is made; one that can is written (a few frames show it).
TEST_P(Lengths, PastWhatTheContainerHoldsAreRefusedBeforeWriting) {
    const LengthCase &c = GetParam();
    TempDir dir;
    const std::vector<std::vector<float>> channels(c.channels, {0.25f, -0.5f, 0.125f});
    // Construction, writing and commit all sit inside the action, so a refusal that came late
    // would still be caught here; the empty folder below is what shows that it came early.
    const std::string refusal = usage_error_of([&] {
        SoundWriter writer(dir / c.file, c.channels, 44100, c.format, c.most_frames);
        write_all(writer, channels);
        writer.commit();
    });
    // Looks at the first character, since comparing the pointer with "" would compare addresses
    // and not text.
    if (*c.refusal != '\0') {
        EXPECT_NE(refusal.find(c.refusal), std::string::npos) << refusal;
        // Neither the target nor a temporary may exist after a refusal.
        EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
        return;
    }
    EXPECT_EQ(refusal, "");
    const testing::Sound sound = testing::read_sound(dir / c.file);
    // Only the shape is compared, not the values: Ogg Vorbis is lossy and would not return the
    // samples exactly.
    EXPECT_EQ(sound.channels.size(), channels.size());
    EXPECT_EQ(sound.channels.back().size(), 3u);
}

// A count of frames: 25000 x 44100 = 1,102,500,000, which is 4,410,000,000 bytes at four bytes
// each and 2,205,000,000 at two.
constexpr std::int64_t hours_25000s = 25000LL * 44100;  // 4.4 GB of mono float

// The AIFF limit in the message follows from 2^32 bytes / (44100 x 4) = 24347.9 s, cut to 6 h 45
// min 47 s. As pcm16 the same plan takes half the bytes and fits in mono, while stereo doubles it
// past the limit again. For FLAC the limit is in frames: 2^36 is refused and 2^36 - 1 =
// 68719476735 is written. The containers after it take the plan that AIFF refuses.
INSTANTIATE_TEST_SUITE_P(
    Cases, Lengths,
    ::testing::Values(
        LengthCase{
            "AiffPast4GiB",
            "big.aiff",
            1,
            SampleFormat::float32,
            hours_25000s,
            "cannot write '",
        },
        LengthCase{"AiffPast4GiBSaysWhatItHolds", "big.aif", 1, SampleFormat::float32, hours_25000s,
                   "an AIFF file cannot hold more than 4 GiB, 6 h 45 min 47 s of 1 channel at 44100 Hz, and "
                   "this output is 6 h 56 min 40 s long; write .caf, .w64 or .wav (RF64) instead"},
        LengthCase{"AiffPcm16Under4GiB", "big.aiff", 1, SampleFormat::pcm16, hours_25000s, ""},
        LengthCase{"AiffStereoPcm16Past4GiB", "big.aiff", 2, SampleFormat::pcm16, hours_25000s, "4 GiB"},
        LengthCase{"AiffOpenEnded", "live.aiff", 1, SampleFormat::float32, std::nullopt, ""},
        LengthCase{"FlacPast36BitFrames", "big.flac", 1, SampleFormat::pcm16, std::int64_t{1} << 36,
                   "a FLAC file cannot hold more than 68719476735 frames"},
        LengthCase{"FlacAt36BitFrames", "big.flac", 1, SampleFormat::pcm16, (std::int64_t{1} << 36) - 1, ""},
        LengthCase{"Caf", "big.caf", 1, SampleFormat::float32, hours_25000s, ""},
        LengthCase{"W64", "big.w64", 1, SampleFormat::float32, hours_25000s, ""},
        LengthCase{"Au", "big.au", 1, SampleFormat::float32, hours_25000s, ""},
        LengthCase{"Ogg", "big.ogg", 1, SampleFormat::float32, hours_25000s, ""},
        LengthCase{"Rf64", "big.rf64", 1, SampleFormat::float32, hours_25000s, ""}),
    [](const ::testing::TestParamInfo<LengthCase> &info) { return std::string(info.param.name); });

struct GrowthCase {
    const char *file;
    std::optional<std::int64_t> most_frames;  // too short a plan, or none
    std::int64_t limit_frames;                // the most the container holds
    const char *error;
};

// As if the planned length had been too short, or there was none: the
// frames that would pass the limit are refused instead of wrapping the
// header's sizes.
TEST(SoundWriter, RefusesToGrowPastWhatTheContainerHolds) {
    // Bytes to frames: a mono float32 frame takes four bytes. The division rounds down, so the
    // limit is a whole number of frames.
    const auto in_32_bits = static_cast<std::int64_t>(most_sample_bytes_in_32_bits(1) / 4);
    for (const GrowthCase &c :
         {GrowthCase{"out.wav", 2, in_32_bits, "a WAV file cannot hold more than 4 GiB"},
          GrowthCase{"out.aiff", std::nullopt, in_32_bits, "an AIFF file cannot hold more than 4 GiB"},
          GrowthCase{"out.flac", std::nullopt, (std::int64_t{1} << 36) - 1,
                     "a FLAC file cannot hold more than 68719476735 frames"}}) {
        TempDir dir;
        // The std::string on the right makes this a comparison of text rather than of pointers.
        // FLAC stores integer samples, so it cannot take float32.
        const SampleFormat format =
            c.file == std::string("out.flac") ? SampleFormat::pcm24 : SampleFormat::float32;
        SoundWriter writer(dir / c.file, 1, 44100, format, c.most_frames);
        const std::vector<float> one(1, 0.0f);
        // The buffer holds a single sample although the write below announces billions. The writer
        // must therefore refuse by the count alone, before it touches the samples; a check made
        // after reading would run off the end of this vector.
        const std::vector<const float *> pointers = {one.data()};
        // One frame is in the file already, so a further write of limit_frames comes to the limit
        // plus one, the smallest excess there is.
        write_all(writer, {{0.5f}});
        const std::string error = error_of([&] { writer.write(pointers, c.limit_frames); });
        EXPECT_NE(error.find(c.error), std::string::npos) << c.file << ": " << error;
    }
}

struct RateCase {
    const char *file;
    int rate;
    const char *refusal;  // a part of the usage error; "" when the rate reads back
};

TEST(SoundWriter, RatesAContainerCannotStoreAreRefused) {
    // Most limits are tried on both sides. AIFF takes 2^30 - 1 = 1073741823 and refuses 2^30. For
    // FLAC, 96001 is above 65535 and not a multiple of 10, 655350 is 10 x 65535 and passes, and
    // 655360 is a multiple of 10 but too high. 2147483647 is the largest int, the highest rate
    // that can be asked for.
    const RateCase cases[] = {
        {"out.aiff", (1 << 30) - 1, ""},
        {"out.aiff", 1 << 30, "AIFF files are written at rates up to 1073741823 Hz"},
        {"out.aif", 2147483647, "cannot write '"},
        {"out.ogg", 200000, ""},
        {"out.ogg", 200001, "Ogg Vorbis encodes rates up to 200000 Hz"},
        {"out.ogg", 384000, "Ogg Vorbis encodes rates up to 200000 Hz"},
        {"out.flac", 65535, ""},
        {"out.flac", 96001, "FLAC holds rates up to 65535 Hz, and multiples of 10 Hz up to 655350 Hz"},
        {"out.flac", 655350, ""},
        {"out.flac", 655360, "FLAC holds rates"},
        {"out.wav", 2147483647, ""},
        {"out.caf", 2147483647, ""},
        {"out.au", 1, ""},
    };
    for (const RateCase &c : cases) {
        TempDir dir;
        const SampleFormat format =
            std::string(c.file).ends_with(".flac") ? SampleFormat::pcm16 : SampleFormat::float32;
        const std::string refusal = usage_error_of([&] {
            SoundWriter writer(dir / c.file, 1, c.rate, format, 3);
            write_all(writer, {{0.25f, -0.5f, 0.125f}});
            writer.commit();
        });
        if (*c.refusal != '\0') {
            EXPECT_NE(refusal.find(c.refusal), std::string::npos)
                << c.file << " " << c.rate << ": " << refusal;
            EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << c.file << " " << c.rate;
        } else {
            EXPECT_EQ(refusal, "") << c.file << " " << c.rate;
            // Reading the rate back catches a container that accepts it but stores it cut short or
            // rounded.
            EXPECT_EQ(testing::read_sound(dir / c.file).sampling_rate, c.rate) << c.file;
        }
    }
}

// Each container's file of no frames opens, empty, also where it replaced a
// good file (libsndfile writes a FLAC's header only with its first samples).
TEST(SoundWriter, AFileOfNoFramesIsAValidEmptyFile) {
    for (const char *file : {"empty.flac", "empty.wav", "empty.aiff", "empty.ogg", "empty.caf"}) {
        TempDir dir;
        const auto target = dir / file;
        const SampleFormat format =
            std::string(file).ends_with(".flac") ? SampleFormat::pcm16 : SampleFormat::float32;
        {
            // A good file goes first under the same name, so that the empty one has to replace it;
            // if the second commit did nothing, the reader would find three frames.
            SoundWriter writer(target, 1, 44100, format, 3);
            write_all(writer, {{0.25f, -0.5f, 0.125f}});
            writer.commit();
        }
        {
            // A plan of no frames and no call to write: the commit alone has to produce a complete
            // header.
            SoundWriter writer(target, 1, 44100, format, 0);
            writer.commit();
        }
        const SoundReader reader(target);
        EXPECT_EQ(reader.frames(), 0) << file;
        // The rate has no samples to travel with here, so it must come from the header.
        EXPECT_EQ(reader.sampling_rate(), 44100) << file;
        EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{file});
    }
}

TEST(SoundWriter, UnwritablePlacesFailNamingTheFile) {
    TempDir dir;
    // The stream is a temporary, closed at the end of the statement, so the file is on disk before
    // the writers are tried.
    std::ofstream(dir / "plain-file") << "x";
    std::filesystem::create_directory(dir / "folder");
    // Three ways to fail: the parent does not exist, the parent is a plain file, and the target is
    // itself a folder.
    for (const auto &target : {dir / "missing" / "out.wav", dir / "plain-file" / "out.wav", dir / "folder"}) {
        // Nothing is written or committed, so the error has to come from the constructor, before a
        // caller spends time on rendering.
        const std::string error = error_of([&] { SoundWriter(target, 1, 44100, SampleFormat::float32, 1); });
        EXPECT_NE(error.find("cannot write output '" + target.string() + "'"), std::string::npos) << error;
    }
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"folder", "plain-file"}));
    // A temporary made inside the folder would escape the listing above, which covers the top
    // level alone.
    EXPECT_TRUE(std::filesystem::is_empty(dir / "folder"));
}

TEST(SoundReader, DeinterleavesAndReadsSilencePastTheEnd) {
    TempDir dir;
    testing::write_sound(dir / "in.wav", {22050, {{1, 2, 3}, {-1, -2, -3}}});
    SoundReader reader(dir / "in.wav");
    EXPECT_EQ(reader.channels(), 2);
    EXPECT_EQ(reader.sampling_rate(), 22050);
    EXPECT_EQ(reader.frames(), 3);
    std::vector<float> left(2), right(2);
    // These pointers stay good for both reads because the vectors are not resized in between.
    const std::vector<float *> channels = {left.data(), right.data()};
    reader.read(channels, 2);
    EXPECT_EQ(left, (std::vector<float>{1, 2}));
    EXPECT_EQ(right, (std::vector<float>{-1, -2}));
    // One frame is left and two are asked for. The buffers still hold 2 and -2 in their second
    // place, so the zeros below show that silence was written there, not that the place was
    // skipped.
    reader.read(channels, 2);
    EXPECT_EQ(left, (std::vector<float>{3, 0}));
    EXPECT_EQ(right, (std::vector<float>{-3, 0}));
}

// An AU stream leaves its size open (0xFFFFFFFF); through a FIFO it can be
// read only once, so the reader holds it while counting it, at its own rate
// and resampled.
TEST(SoundReader, AStreamOfOpenSizeThroughAFifoIsCountedAndHeld) {
    for (const int rate : {22050, 44100}) {
        TempDir dir;
        const auto fifo = dir / "in.au";
        // Made before the thread starts: a failed assertion returns from the test, and leaving
        // with a thread not yet joined would end the whole program.
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        constexpr int frames = 1000;
        // Opening a FIFO for writing blocks until someone opens it for reading, so the two ends
        // need separate threads. The stream closes when the lambda ends, and that is how the
        // reader learns where the sound stops.
        std::thread writer([&] {
            // Big-endian words: magic, data offset, open size, 32-bit float, 22050 Hz, 2 channels.
            std::vector<std::uint32_t> words = {0x2e736e64, 24, 0xFFFFFFFF, 6, 22050, 2};
            for (int i = 0; i < frames; ++i)
                for (const float sample : {0.25f, -0.5f})
                    words.push_back(std::bit_cast<std::uint32_t>(sample));
            std::ofstream out(fifo, std::ios::binary);
            // Sends the highest byte first whatever the processor's own order: the shifts 24, 16,
            // 8 and 0 turn the word 24 into the bytes 0, 0, 0, 24.
            for (const std::uint32_t word : words)
                for (int shift = 24; shift >= 0; shift -= 8) out.put(static_cast<char>(word >> shift));
        });
        SoundReader reader(fifo);
        // Joined before the next assertion, which may leave the test early.
        writer.join();
        ASSERT_EQ(reader.frames(), frames);
        if (rate != 22050) reader.resample_to(rate);
        // 1000 frames stay 1000 at 22050 Hz and become 2000 at 44100 Hz; both divisions come out
        // even.
        EXPECT_EQ(reader.frames(), frames * rate / 22050);
        // One place more than the sound has frames, so that the last one must be filled with
        // silence.
        std::vector<float> left(reader.frames() + 1), right(reader.frames() + 1);
        const std::vector<float *> channels = {left.data(), right.data()};
        reader.read(channels, reader.frames() + 1);
        // Well inside the sound, away from the resampler's edges.
        EXPECT_NEAR(left[left.size() / 2], 0.25f, 1e-3f) << rate;
        EXPECT_NEAR(right[right.size() / 2], -0.5f, 1e-3f) << rate;
        EXPECT_EQ(left.back(), 0.0f) << rate;
    }
}

TEST(SoundReader, MissingOrUnreadableFilesFailNamingTheFile) {
    TempDir dir;
    std::ofstream(dir / "text.wav") << "not a sound file";
    // A path that does not exist, a file whose content does not match its extension, and a folder:
    // the same message has to name each of them.
    for (const auto &path : {dir / "missing.wav", dir / "text.wav", dir.path()}) {
        const std::string error = error_of([&] { SoundReader reader(path); });
        EXPECT_NE(error.find("cannot open input '" + path.string() + "'"), std::string::npos) << error;
    }
}

}  // namespace
}  // namespace tamberlyn::cli
