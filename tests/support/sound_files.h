// Small WAV fixtures for tests (through libsndfile), temporary folders and
// what a folder or a text file holds.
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

// The whole content of a file, or "" if it cannot be opened.
std::string read_file(const std::filesystem::path &path);
// The names of the entries in a folder (not recursive), sorted by byte value.
std::vector<std::string> names_in(const std::filesystem::path &folder);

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
