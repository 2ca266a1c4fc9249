/*
 * Converts test audio between one vector per channel and the interleaved frames libsndfile works
 * with, and gives tests temporary folders and a view of what files and folders hold. Sound files
 * are held in memory whole in both directions.
 */
#include "tests/support/sound_files.h"

#include <sndfile.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace tamberlyn::testing {

void write_sound(const std::filesystem::path &path, const Sound &sound) {
    SF_INFO info{};
    info.samplerate = sound.sampling_rate;
    info.channels = static_cast<int>(sound.channels.size());
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE *file = sf_open(path.c_str(), SFM_WRITE, &info);
    // No handle exists after a failed open, so sf_strerror takes null to report that failure.
    if (!file) throw std::runtime_error("cannot write " + path.string() + ": " + sf_strerror(nullptr));
    // Channel 0 sets the length for all; a shorter later channel would be read past its end.
    const std::size_t frames = sound.channels.empty() ? 0 : sound.channels[0].size();
    std::vector<float> interleaved(frames * sound.channels.size());
    // With 2 channels, frame 3 of channel 1 lands at index 3 * 2 + 1 = 7.
    for (std::size_t f = 0; f < frames; ++f)
        for (std::size_t c = 0; c < sound.channels.size(); ++c)
            interleaved[f * sound.channels.size() + c] = sound.channels[c][f];
    sf_writef_float(file, interleaved.data(), static_cast<sf_count_t>(frames));
    sf_close(file);
}

Sound read_sound(const std::filesystem::path &path) {
    SF_INFO info{};
    SNDFILE *file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) throw std::runtime_error("cannot read " + path.string() + ": " + sf_strerror(nullptr));
    // Read to the end: a file may not say its length (a FLAC of no frames says "unknown").
    const auto width = static_cast<std::size_t>(info.channels);
    std::vector<float> interleaved;
    std::vector<float> block(4096 * width);
    // `got` counts frames, not samples: a stereo file of 5000 frames gives 4096, then 904 (1808
    // samples appended), then 0, which ends the loop.
    for (sf_count_t got; (got = sf_readf_float(file, block.data(), 4096)) > 0;)
        interleaved.insert(interleaved.end(), block.begin(), block.begin() + got * info.channels);
    sf_close(file);
    const std::size_t frames = interleaved.size() / width;
    Sound sound;
    sound.sampling_rate = info.samplerate;
    sound.channels.assign(width, std::vector<float>(frames));
    for (std::size_t f = 0; f < frames; ++f)
        for (std::size_t c = 0; c < sound.channels.size(); ++c)
            sound.channels[c][f] = interleaved[f * sound.channels.size() + c];
    return sound;
}

std::string read_file(const std::filesystem::path &path) {
    std::ifstream file(path);
    std::ostringstream text;
    // If the open failed, nothing is inserted and the result stays empty.
    text << file.rdbuf();
    return text.str();
}

std::vector<std::string> names_in(const std::filesystem::path &folder) {
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename());
    // Directory iteration has no specified order.
    std::sort(names.begin(), names.end());
    return names;
}

TempDir::TempDir() {
    std::random_device entropy;
    auto base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        path_ = base / ("tamberlyn-test-" + std::to_string(entropy()));
        // False means the directory already exists, so another name is drawn rather than sharing
        // it; other errors throw at once.
        if (std::filesystem::create_directory(path_)) return;
    }
    throw std::runtime_error("cannot make a temporary directory");
}

// The error_code overload keeps a failed removal from throwing out of the destructor, which would
// terminate the test process.
TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

}  // namespace tamberlyn::testing
