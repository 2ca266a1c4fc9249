// Small WAV fixtures for tests, through libsndfile.
#ifndef TAMBERLYN_TESTS_SUPPORT_SOUND_FILES_H
#define TAMBERLYN_TESTS_SUPPORT_SOUND_FILES_H

#include <filesystem>
#include <string>
#include <vector>

namespace tamberlyn::testing {

struct Sound {
    int sampling_rate = 44100;
    std::vector<std::vector<float>> channels;  // equal lengths
};

// Writes a 32-bit float WAV; throws std::runtime_error on failure.
void write_sound(const std::filesystem::path &path, const Sound &sound);
// Reads any file libsndfile reads; throws std::runtime_error on failure.
Sound read_sound(const std::filesystem::path &path);

// A fresh empty directory under the system's temporary folder, removed with
// the object.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::filesystem::path &path() const { return path_; }
    std::filesystem::path operator/(const std::string &name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

}  // namespace tamberlyn::testing

#endif
