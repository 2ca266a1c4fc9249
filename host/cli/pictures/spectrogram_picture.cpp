#include "host/cli/pictures/spectrogram_picture.h"

#include <dlfcn.h>

#include <filesystem>
#include <string>
#include <utility>

#include "host/cli/loading.h"
#include "host/cli/pictures/picture_drawing.h"

namespace tamberlyn::cli {

bool draw_png(const Picture &picture, std::string &png, std::string &error) {
    // Loaded once, on the first picture; kept for the rest of the process.
    static const auto module = []() -> std::pair<decltype(&tamberlyn_draw_picture), std::string> {
        const std::filesystem::path file = executable_folder() / ".." / "lib" / picture_module_file;
        void *handle = dlopen(file.lexically_normal().c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) return {nullptr, dlerror()};
        auto *entry = reinterpret_cast<decltype(&tamberlyn_draw_picture)>(dlsym(handle, picture_entry_name));
        if (entry == nullptr) return {nullptr, dlerror()};
        return {entry, ""};
    }();
    if (module.first == nullptr) {
        error = "the drawing module cannot be loaded: " + module.second;
        return false;
    }
    return module.first(picture, png, error);
}

PictureWriter::PictureWriter(const std::filesystem::path &target) : pending_(target, "picture") {}

void PictureWriter::draw(const Picture &picture) {
    std::string png, error;
    if (!draw_png(picture, png, error)) pending_.fail(error);
    pending_.write(png);
    pending_.finish();
}

// Draws the picture itself, so no earlier call of draw is needed.
void PictureWriter::commit(const Picture &picture) {
    draw(picture);
    pending_.put_in_place();
}

}  // namespace tamberlyn::cli

#if defined(__SANITIZE_ADDRESS__)
// Fontconfig, which cairo asks for its fonts, loses a few hundred bytes while
// parsing its configuration, once per process; the leak checker is told so
// quietly (standard error stays the program's own), and nothing more.
extern "C" const char *__lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
// The leak checker finds both functions by name, so they need C linkage and exactly these names.
extern "C" const char *__lsan_default_options() { return "print_suppressions=0"; }
#endif
