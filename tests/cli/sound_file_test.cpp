// Sound-file reading and the temp-then-rename writer: a written file appears
// under its name only when committed, and nothing else is left behind.
#include <gtest/gtest.h>

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "host/cli/errors.h"
#include "host/cli/files/sound_file.h"
#include "tests/support/sound_files.h"

namespace tamberlyn::cli {
namespace {

using testing::names_in;
using testing::Sound;
using testing::TempDir;

// Writes small sounds through SoundWriter into a TempDir, then reads them back to check samples,
// header and the names left in the folder. A writer gets its planned length when built, takes
// frames in one or more writes and puts the file in place at commit, so the abandoned case simply
// lets it go out of scope. write_all passes one pointer per channel and takes the frame count from
// the first, so it needs at least one channel and equal lengths. Failures are compared by the text
// that error_of extracts.
void write_all(SoundWriter &writer, const std::vector<std::vector<float>> &channels) {
    std::vector<const float *> pointers;
    for (const auto &channel : channels) pointers.push_back(channel.data());
    writer.write(pointers, static_cast<std::int64_t>(channels[0].size()));
}

// Returns an empty string when nothing is thrown, so the search for the expected message then
// fails the test. Exceptions other than Failure pass through.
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
    // Values beyond full scale and one as small as 1e-7 show that float32 storage neither clips
    // nor rounds, which is why the comparison below can be exact.
    const std::vector<std::vector<float>> channels = {{0.1f, -0.7f, 3.5f}, {1e-7f, 0.0f, -2.0f}};
    {
        SoundWriter writer(dir / "out.wav", 2, 48000, SampleFormat::float32, 3);
        write_all(writer, {{channels[0][0], channels[0][1]}, {channels[1][0], channels[1][1]}});
        write_all(writer, {{channels[0][2]}, {channels[1][2]}});
        writer.commit();
    }
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"out.wav"});
    const Sound sound = testing::read_sound(dir / "out.wav");
    EXPECT_EQ(sound.sampling_rate, 48000);
    EXPECT_EQ(sound.channels, channels);
}

TEST(SoundWriter, UncommittedFileLeavesNothingAndKeepsAnOldTarget) {
    TempDir dir;
    testing::write_sound(dir / "out.wav", {44100, {{0.5f, 0.5f}}});
    {
        SoundWriter writer(dir / "out.wav", 1, 44100, SampleFormat::float32, 3);
        // Three samples of 0.25 differ from the old target's two of 0.5 in length and value, so a
        // replaced target cannot pass for the old one.
        write_all(writer, {{0.25f, 0.25f, 0.25f}});
        EXPECT_EQ(names_in(dir.path()).size(), 2u);  // the old target and the temporary
    }
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"out.wav"});
    EXPECT_EQ(testing::read_sound(dir / "out.wav").channels[0], (std::vector<float>{0.5f, 0.5f}));
}

TEST(SoundWriter, PcmSamplesBeyondFullScaleAreClipped) {
    TempDir dir;
    for (const auto format : {SampleFormat::pcm16, SampleFormat::pcm24}) {
        // Both rounds commit to the same name, so the file examined after the loop is the 24-bit
        // one.
        SoundWriter writer(dir / "out.wav", 1, 8000, format, 3);
        write_all(writer, {{2.0f, -3.0f, 0.5f}});
        writer.commit();
        const Sound sound = testing::read_sound(dir / "out.wav");
        // The largest 16-bit sample is one step below full scale, 32767/32768 = 0.99997, so the
        // tolerance has to exceed that step of about 0.00003.
        EXPECT_NEAR(sound.channels[0][0], 1.0f, 1e-4f);
        EXPECT_NEAR(sound.channels[0][1], -1.0f, 1e-4f);
        EXPECT_NEAR(sound.channels[0][2], 0.5f, 1e-4f);
    }
    SF_INFO info{};
    SNDFILE *file = sf_open((dir / "out.wav").c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr);
    sf_close(file);
    EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_24);
}

// The sample a PCM file holds for each written value, and what the writer counts.
TEST(SoundWriter, PcmTurnsNonFiniteSamplesIntoSilenceAndCountsThemAndTheClipped) {
    constexpr float inf = std::numeric_limits<float>::infinity();
    const std::vector<float> written = {std::nanf(""), inf, -inf, 2.0f, -3.0f, 1.0f, -1.0f, 0.5f};
    const std::vector<float> held = {0.0f, 0.0f, 0.0f, 1.0f, -1.0f, 1.0f, -1.0f, 0.5f};
    TempDir dir;
    for (const auto format : {SampleFormat::pcm16, SampleFormat::pcm24}) {
        // Each write holds three non-finite values and two beyond full scale; exactly 1.0 and -1.0
        // do not count as clipped, nor do the infinities. Two writes give 16 frames, 6 non-finite
        // and 4 clipped, so the counts must add up across calls.
        SoundWriter writer(dir / "out.wav", 1, 8000, format, 2 * written.size());
        write_all(writer, {written});
        write_all(writer, {written});
        writer.commit();
        EXPECT_EQ(writer.written().frames, 16);
        EXPECT_EQ(writer.written().non_finite, 6);
        EXPECT_EQ(writer.written().clipped, 4);
        const std::vector<float> samples = testing::read_sound(dir / "out.wav").channels.at(0);
        ASSERT_EQ(samples.size(), 16u);
        for (std::size_t i = 0; i < samples.size(); ++i)
            EXPECT_NEAR(samples[i], held[i % held.size()], 1.0f / 32768) << "sample " << i;
    }
    // Float files hold what they are given, and nothing is counted.
    SoundWriter writer(dir / "float.wav", 1, 8000, SampleFormat::float32, written.size());
    write_all(writer, {written});
    writer.commit();
    EXPECT_EQ(writer.written().non_finite + writer.written().clipped, 0);
    const std::vector<float> samples = testing::read_sound(dir / "float.wav").channels.at(0);
    // NaN never equals itself, so it is tested alone and left out of the exact comparison, which
    // does cover the infinities.
    EXPECT_TRUE(std::isnan(samples[0]));
    EXPECT_EQ(std::vector<float>(samples.begin() + 1, samples.end()),
              std::vector<float>(written.begin() + 1, written.end()));
}

struct ContainerCase {
    const char *name;
    std::int64_t most_frames;
    int channels;
    SampleFormat format;
    int container;  // SF_FORMAT_WAV or SF_FORMAT_RF64
};

void PrintTo(const ContainerCase &c, std::ostream *out) { *out << c.name; }

class Container : public ::testing::TestWithParam<ContainerCase> {};

// The planned length decides the container; a few frames show it in the header.
TEST_P(Container, IsRf64WhenThePlannedSamplesDoNotFitInWav) {
    const ContainerCase &c = GetParam();
    TempDir dir;
    SoundWriter writer(dir / "out.wav", c.channels, 44100, c.format, c.most_frames);
    write_all(writer, std::vector<std::vector<float>>(c.channels, {0.25f, -0.5f, 0.125f}));
    writer.commit();
    SF_INFO info{};
    SNDFILE *file = sf_open((dir / "out.wav").c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr);
    sf_close(file);
    EXPECT_EQ(info.format & SF_FORMAT_TYPEMASK, c.container);
    EXPECT_EQ(info.frames, 3);
    // Each value is a signed power of two that 16-bit, 24-bit and float samples hold exactly, so
    // no tolerance is needed.
    EXPECT_EQ(testing::read_sound(dir / "out.wav").channels.back(),
              (std::vector<float>{0.25f, -0.5f, 0.125f}));
}

// The planned sample bytes are frames times channels times bytes per sample, set against 4 GiB =
// 4,294,967,296. Ten hours of mono at 44100 Hz are 1,587,600,000 frames: 3.2 GB as pcm16, which
// fits, but 6.4 GB as float32. The pcm24 case comes to 4,294,967,295 bytes and still needs RF64,
// because the size fields must also cover the headers.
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

TEST(SoundWriter, PlainWavRefusesToGrowPastItsSizeFields) {
    TempDir dir;
    SoundWriter writer(dir / "out.wav", 1, 44100, SampleFormat::float32, 2);
    // As if the planned length had been too short: the frames that would
    // pass 4 GiB are refused instead of wrapping the header's sizes.
    const std::int64_t limit_frames = static_cast<std::int64_t>(wav_sample_bytes_limit(1) / 4);
    // The buffer holds a single sample although the call announces billions of frames, so the
    // refusal has to come before any samples are read.
    const std::vector<float> one(1, 0.0f);
    const std::vector<const float *> pointers = {one.data()};
    const std::string error = error_of([&] { writer.write(pointers, limit_frames + 1); });
    EXPECT_NE(error.find("a WAV file cannot hold more than 4 GiB"), std::string::npos) << error;
}

TEST(SoundWriter, UnwritablePlacesFailNamingTheFile) {
    TempDir dir;
    std::ofstream(dir / "plain-file") << "x";
    std::filesystem::create_directory(dir / "folder");
    // The three targets have a missing parent, a parent that is a file, and a folder in the
    // target's own place. The constructor itself must fail, before any write or commit.
    for (const auto &target : {dir / "missing" / "out.wav", dir / "plain-file" / "out.wav", dir / "folder"}) {
        const std::string error = error_of([&] { SoundWriter(target, 1, 44100, SampleFormat::float32, 1); });
        EXPECT_NE(error.find("cannot write output '" + target.string() + "'"), std::string::npos) << error;
    }
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"folder", "plain-file"}));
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
    const std::vector<float *> channels = {left.data(), right.data()};
    reader.read(channels, 2);
    EXPECT_EQ(left, (std::vector<float>{1, 2}));
    EXPECT_EQ(right, (std::vector<float>{-1, -2}));
    // One frame is left for a request of two. The buffers still hold the previous frames, so the
    // trailing zeros can only come from the reader clearing what it could not fill.
    reader.read(channels, 2);
    EXPECT_EQ(left, (std::vector<float>{3, 0}));
    EXPECT_EQ(right, (std::vector<float>{-3, 0}));
}

TEST(SoundReader, MissingOrUnreadableFilesFailNamingTheFile) {
    TempDir dir;
    std::ofstream(dir / "text.wav") << "not a sound file";
    for (const auto &path : {dir / "missing.wav", dir / "text.wav", dir.path()}) {
        const std::string error = error_of([&] { SoundReader reader(path); });
        EXPECT_NE(error.find("cannot open input '" + path.string() + "'"), std::string::npos) << error;
    }
}

}  // namespace
}  // namespace tamberlyn::cli
