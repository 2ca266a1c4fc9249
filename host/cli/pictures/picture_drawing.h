// The drawing module's one entry point. The module (picture_module_file, in
// lib/ beside the bin/ folder of the running executable, as plugins/ is) is
// loaded by draw_png (spectrogram_picture.h) only when a command draws, so
// that the others never load cairo and the libraries it brings.
#ifndef TAMBERLYN_HOST_CLI_PICTURES_PICTURE_DRAWING_H
#define TAMBERLYN_HOST_CLI_PICTURES_PICTURE_DRAWING_H

#include <string>

#include "host/cli/pictures/spectrogram_picture.h"

namespace tamberlyn::cli {

inline constexpr const char *picture_module_file = "libtamberlyn_pictures.so";
inline constexpr const char *picture_entry_name = "tamberlyn_draw_picture";

}  // namespace tamberlyn::cli

// Draws picture and appends its PNG bytes to png; on failure returns false
// with the reason in error. Built with the same compiler as its caller, which
// hands it C++ objects.
extern "C" bool tamberlyn_draw_picture(const tamberlyn::cli::Picture &picture, std::string &png,
                                       std::string &error);

#endif
