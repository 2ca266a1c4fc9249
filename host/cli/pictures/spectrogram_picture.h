// Spectrogram pictures drawn with cairo and written as PNG: a title, one
// panel per channel stacked on a shared time axis, labelled frequency and
// time axes and a decibel colour legend.
//
// Geometry: every picture is picture_width pixels wide; plot_area(i) is the
// i-th panel's plot from the top. In a plot, row y (0 at the top) shows the
// frequencies between those of its edges, where the top edge is
// max_frequency, the bottom edge min_frequency, and frequency runs linearly
// or logarithmically between them; where a row holds several bins it shows
// their mean power (so white noise looks even on either axis), where it
// falls between bins the nearest. Column x shows the
// frame nearest to the time (x + 1/2)/width of the duration. Past the end of
// a sound, and above its Nyquist frequency, a plot is grey.
//
// Colours run from black (range_db below full scale, and anything quieter)
// through purple, red and orange to pale yellow (0 dBFS and louder), each
// brighter than the one before.
#ifndef TAMBERLYN_HOST_CLI_PICTURES_SPECTROGRAM_PICTURE_H
#define TAMBERLYN_HOST_CLI_PICTURES_SPECTROGRAM_PICTURE_H

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "host/cli/files/pending_file.h"
#include "host/cli/pictures/spectrogram.h"

namespace tamberlyn::cli {

struct PicturePanel {
    std::string label;  // above the plot, e.g. "in.wav, channel 1 of 2"; may be empty
    const Spectrogram *spectrogram = nullptr;
    int channel = 0;
};

struct PictureScale {
    bool log_frequency = false;
    double min_frequency = 0;      // Hz at the bottom edge, 0 or more; above 0 on a log axis
    double max_frequency = 22050;  // Hz at the top edge, above min_frequency
    double range_db = 120;         // dB below full scale of the darkest colour, above 0
};

struct Picture {
    std::string title;                 // first line, e.g. the file name
    std::string settings;              // second line, how it was analysed and drawn
    std::vector<PicturePanel> panels;  // top to bottom, one or more
    double duration = 0;               // seconds the time axis spans, above 0
    PictureScale scale;
};

struct PlotArea {
    int left;
    int top;
    int width;
    int height;
};

// The layout in pixels.
namespace picture_layout {
inline constexpr int title_band = 60;  // above the first panel: title and settings lines
inline constexpr int label_band = 20;  // above each plot: its label
inline constexpr int plot_height = 260;
inline constexpr int panel_gap = 12;    // between one plot's bottom and the next label band
inline constexpr int bottom_band = 50;  // under the last plot: time labels and axis name
inline constexpr int plot_left = 84;
inline constexpr int plot_width = 1000;
inline constexpr int legend_left = plot_left + plot_width + 24;
inline constexpr int legend_width = 16;
}  // namespace picture_layout

inline constexpr int picture_width = 1200;

inline int picture_height(std::size_t panels) {
    using namespace picture_layout;
    const int count = static_cast<int>(panels);
    return title_band + count * (label_band + plot_height) + (count > 1 ? count - 1 : 0) * panel_gap +
           bottom_band;
}

inline PlotArea plot_area(std::size_t panel) {
    using namespace picture_layout;
    const int top =
        title_band + label_band + static_cast<int>(panel) * (label_band + plot_height + panel_gap);
    return {plot_left, top, plot_width, plot_height};
}

// PNG bytes of a picture, drawn by the drawing module (picture_drawing.h),
// which is loaded on the first call: commands that draw nothing never load
// cairo and the libraries it brings. A picture that cannot be drawn, or a
// module that cannot be loaded, gives false and the reason in error.
bool draw_png(const Picture &picture, std::string &png, std::string &error);

// A PNG picture put in place only when complete (see PendingFile): the
// temporary is made at once, so a place that cannot take it is reported
// (Failure, "cannot write picture 'TARGET': ...") before any work.
class PictureWriter {
public:
    explicit PictureWriter(const std::filesystem::path &target);

    const std::filesystem::path &target() const { return pending_.target(); }

    // Draws the picture and writes it under its temporary name.
    void draw(const Picture &picture);
    // draw(), then renames it over the target.
    void commit(const Picture &picture);

    // The file being written, for putting it in place with others (commit_together).
    PendingFile &pending() { return pending_; }

private:
    PendingFile pending_;
};

}  // namespace tamberlyn::cli

#endif
