// Sound-file reading and the temp-then-rename writer: a written file appears
// under its name only when committed, and nothing else is left behind.
#include <gtest/gtest.h>

#include <sndfile.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "cli/errors.h"
#include "cli/sound_file.h"
#include "tests/support/sound_files.h"

namespace tamberlyn::cli {
namespace {

using testing::Sound;
using testing::TempDir;

std::vector<std::string> names_in(const std::filesystem::path &folder) {
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

void write_all(SoundWriter &writer, const std::vector<std::vector<float>> &channels) {
    std::vector<const float *> pointers;
    for (const auto &channel : channels) pointers.push_back(channel.data());
    writer.write(pointers, static_cast<std::int64_t>(channels[0].size()));
}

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
        write_all(writer, {{0.25f, 0.25f, 0.25f}});
        EXPECT_EQ(names_in(dir.path()).size(), 2u);  // the old target and the temporary
    }
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"out.wav"});
    EXPECT_EQ(testing::read_sound(dir / "out.wav").channels[0], (std::vector<float>{0.5f, 0.5f}));
}

TEST(SoundWriter, PcmSamplesBeyondFullScaleAreClipped) {
    TempDir dir;
    for (const auto format : {SampleFormat::pcm16, SampleFormat::pcm24}) {
        SoundWriter writer(dir / "out.wav", 1, 8000, format, 3);
        write_all(writer, {{2.0f, -3.0f, 0.5f}});
        writer.commit();
        const Sound sound = testing::read_sound(dir / "out.wav");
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

TEST(SoundWriter, UnwritablePlacesFailNamingTheFile) {
    TempDir dir;
    std::ofstream(dir / "plain-file") << "x";
    std::filesystem::create_directory(dir / "folder");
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
