// The drawing module: spectrogram pictures drawn with cairo into PNG bytes,
// built as a library of its own that spectrogram_picture.cpp loads when a
// command first draws.
#include "host/cli/pictures/picture_drawing.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>
#include <string>

#include <cairo.h>

#include "toolkit/constants.h"

namespace tamberlyn::cli {

namespace {

using namespace picture_layout;

// Channels stay fractional so that interpolated colours are rounded only once, in pixel_of;
// set_colour divides by 255 because cairo takes 0 to 1.
struct Rgb {
    double r, g, b;  // 0 to 255
};

// From quiet to loud; the sum r + g + b rises at every step, so louder is brighter.
constexpr std::array<Rgb, 8> palette = {{{0, 0, 0},
                                         {40, 10, 90},
                                         {120, 25, 120},
                                         {190, 45, 90},
                                         {235, 90, 40},
                                         {250, 160, 20},
                                         {250, 220, 80},
                                         {255, 255, 200}}};
// No level is ever drawn in this grey: the palette's three channels are equal only at black, so
// grey can't be mistaken for a loudness.
constexpr Rgb no_sound = {128, 128, 128};
constexpr Rgb ink = {30, 30, 30};

// Maps a level to a position t from 0 to 7 along the palette and blends the two neighbouring
// entries. With a range of 120 dB, -60 dBFS gives t = 3.5, halfway between entries 3 and 4:
// (212.5, 67.5, 65). Clamping sends quieter levels to black and levels above 0 to the last colour.
Rgb colour_of(float level, double range_db) {
    const double t = std::clamp((level + range_db) / range_db, 0.0, 1.0) * (palette.size() - 1);
    // Capped at 6 so that palette[i + 1] exists: at 0 dBFS t is 7, which becomes i = 6 with f = 1,
    // exactly the last entry.
    const auto i = std::min(static_cast<std::size_t>(t), palette.size() - 2);
    const double f = t - static_cast<double>(i);
    const Rgb &a = palette[i];
    const Rgb &b = palette[i + 1];
    return {a.r + f * (b.r - a.r), a.g + f * (b.g - a.g), a.b + f * (b.b - a.b)};
}

// Packs a colour as cairo's ARGB32, a native 32-bit word with alpha in the top byte. That format
// expects premultiplied channels; at full alpha they need no scaling.
std::uint32_t pixel_of(const Rgb &colour) {
    const auto channel = [](double value) {
        return static_cast<std::uint32_t>(std::clamp(std::lround(value), 0L, 255L));
    };
    return 0xff000000u | channel(colour.r) << 16 | channel(colour.g) << 8 | channel(colour.b);
}

// Frequency at `rows` rows down from the top edge of a plot (fractions allowed).
double frequency_at(const PictureScale &scale, double rows) {
    // u runs from 0 at the top edge to 1 at the bottom. Halfway down, an axis from 20 to 20000 Hz
    // gives about 632 Hz when logarithmic and 10010 Hz when linear.
    const double u = rows / plot_height;
    if (scale.log_frequency)
        return scale.max_frequency * std::pow(scale.min_frequency / scale.max_frequency, u);
    return scale.max_frequency - (scale.max_frequency - scale.min_frequency) * u;
}

// Fraction of the plot's height (0 at the top) where a frequency lies.
double height_of(const PictureScale &scale, double frequency) {
    // The inverse of frequency_at, so ticks line up with the painted rows; change both together.
    // On a log axis the frequency must be above 0.
    if (scale.log_frequency)
        return std::log(scale.max_frequency / frequency) /
               std::log(scale.max_frequency / scale.min_frequency);
    return (scale.max_frequency - frequency) / (scale.max_frequency - scale.min_frequency);
}

// The bins a row shows; first > last marks a row above the Nyquist frequency.
struct RowBins {
    int first;
    int last;
};

// Half-open ranges give a bin on the border of two rows to just one of them. At 48000 Hz with an
// FFT of 2048, bins are 23.44 Hz apart; on a linear axis from 0 to 22050 Hz the bottom row ends at
// 84.8 Hz and takes bins 0 to 3, and the row above starts at bin 4.
RowBins bins_of_row(const PictureScale &scale, const Spectrogram &spectrogram, int row) {
    const double bin_width = static_cast<double>(spectrogram.sampling_rate) / spectrogram.fft_size;
    const int top_bin = spectrogram.fft_size / 2;
    const double high = frequency_at(scale, row);
    const double low = frequency_at(scale, row + 1);
    // Only a row lying wholly above the Nyquist frequency is marked empty; one that straddles it
    // still shows the bins below, with last limited to top_bin.
    if (low > spectrogram.bin_frequency(top_bin)) return {1, 0};
    // Bins in [low, high), and the top edge itself in the top row.
    const int first = static_cast<int>(std::ceil(low / bin_width));
    const int last = std::min(top_bin, row == 0 ? static_cast<int>(std::floor(high / bin_width))
                                                : static_cast<int>(std::ceil(high / bin_width)) - 1);
    // A row narrower than the bin spacing may hold no bin. With the same spacing, a row from 30 to
    // 31 Hz gives first = 2 and last = 1, so the bin nearest its centre, bin 1, is used. The clamp
    // covers a straddling row whose centre lies above the last bin.
    if (first <= last) return {first, last};
    const int nearest = static_cast<int>(std::lround(frequency_at(scale, row + 0.5) / bin_width));
    return {std::clamp(nearest, 0, top_bin), std::clamp(nearest, 0, top_bin)};
}

// Writes pixels straight into the surface's memory, working out the bins of each row and the frame
// of each column once beforehand. The area must lie inside the surface and be plot_height high,
// because frequency_at divides by that constant.
void paint_plot(cairo_surface_t *surface, const PlotArea &area, const PicturePanel &panel,
                const Picture &picture) {
    const Spectrogram &spectrogram = *panel.spectrogram;
    std::vector<RowBins> rows(area.height);
    for (int y = 0; y < area.height; ++y) rows[y] = bins_of_row(picture.scale, spectrogram, y);
    std::vector<std::int64_t> columns(area.width, -1);  // the frame each column shows, -1 past the end
    for (int x = 0; x < area.width; ++x) {
        // The time at the column's centre, in samples. For 2 seconds at 48000 Hz, column 500 of
        // 1000 falls at sample 48048, which with a hop of 512 rounds to frame 94.
        const double sample = (x + 0.5) / area.width * picture.duration * spectrogram.sampling_rate;
        // A sound shorter than the shared duration leaves its remaining columns at -1. Rounding
        // can pass the last frame, hence the minimum: 1000 samples with a hop of 512 have 2
        // frames, but sample 900 rounds to frame 2 and must be held at 1.
        if (sample < static_cast<double>(spectrogram.length) && spectrogram.frames > 0)
            columns[x] =
                std::min<std::int64_t>(spectrogram.frames - 1, std::llround(sample / spectrogram.hop));
    }

    // Cairo must finish its pending drawing before the pixels are touched directly, and must be
    // told of the change by cairo_surface_mark_dirty afterwards, or it may work from stale
    // contents.
    cairo_surface_flush(surface);
    unsigned char *data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    const std::uint32_t grey = pixel_of(no_sound);
    for (int y = 0; y < area.height; ++y) {
        // The stride counts bytes, so the row offset is applied before the cast to 32-bit pixels,
        // and area.left after it.
        auto *pixels =
            reinterpret_cast<std::uint32_t *>(data + static_cast<std::ptrdiff_t>(area.top + y) * stride) +
            area.left;
        const RowBins &bins = rows[y];
        for (int x = 0; x < area.width; ++x) {
            if (columns[x] < 0 || bins.first > bins.last) {
                pixels[x] = grey;
                continue;
            }
            // Averages power, not decibels: bins at 0 and -200 dB give about -3 dB, where a mean
            // of the decibel values would give -100. A bin at silence_db still adds 1e-20, which
            // keeps the logarithm finite.
            double power = 0;
            for (int bin = bins.first; bin <= bins.last; ++bin)
                power += std::pow(10.0, spectrogram.level(panel.channel, columns[x], bin) / 10.0);
            const auto level = static_cast<float>(10.0 * std::log10(power / (bins.last - bins.first + 1)));
            pixels[x] = pixel_of(colour_of(level, picture.scale.range_db));
        }
    }
    cairo_surface_mark_dirty(surface);
}

// ---- text and axes ----------------------------------------------------------

enum class Align { left, centre, right };

void set_colour(cairo_t *cr, const Rgb &colour) {
    cairo_set_source_rgb(cr, colour.r / 255, colour.g / 255, colour.b / 255);
}

// Shows text with its baseline at y, or centred on y when `middle`.
void show_text(cairo_t *cr, double x, double y, const std::string &text, Align align, bool middle = false) {
    // Measured in the font currently set, so set_font must come first. y_bearing is negative for
    // text above the baseline: with a bearing of -8 and a height of 8, `middle` moves the baseline
    // 4 down.
    cairo_text_extents_t extents;
    cairo_text_extents(cr, text.c_str(), &extents);
    if (align == Align::centre) x -= extents.x_advance / 2;
    if (align == Align::right) x -= extents.x_advance;
    if (middle) y -= extents.y_bearing + extents.height / 2;
    cairo_move_to(cr, x, y);
    cairo_show_text(cr, text.c_str());
}

void set_font(cairo_t *cr, double size, bool bold = false) {
    cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL,
                           bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, size);
}

// 1, 2 or 5 times a power of ten, making about `count` steps of `span`.
double nice_step(double span, int count) {
    // Rounds the raw step up: a span of 22050 in 6 steps gives 3675, which becomes 5000. The span
    // must be above 0 for the logarithm.
    const double raw = span / count;
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    // The tolerance keeps a raw step that rounding error put just above 2 from jumping to 5.
    for (const double multiple : {1.0, 2.0, 5.0})
        if (multiple * power >= raw * (1 - 1e-9)) return multiple * power;
    return 10 * power;
}

// Multiples of `step` from low to high.
std::vector<double> linear_ticks(double low, double high, double step) {
    // Each tick is a whole number times the step, so errors don't build up as they would by
    // repeated adding. The tolerances keep ticks at the ends; the absolute 1e-12 serves when high
    // is 0, as in the legend, where a relative one vanishes.
    std::vector<double> ticks;
    for (auto k = static_cast<long long>(std::ceil(low / step - 1e-9)); k * step <= high * (1 + 1e-9) + 1e-12;
         ++k)
        ticks.push_back(static_cast<double>(k) * step);
    return ticks;
}

// 1, 2 and 5 times the powers of ten within the range; linear ticks where
// the range is too narrow to hold three of them.
std::vector<double> log_ticks(double low, double high) {
    std::vector<double> ticks;
    for (int exponent = static_cast<int>(std::floor(std::log10(low)));
         exponent <= static_cast<int>(std::ceil(std::log10(high))); ++exponent)
        for (const double multiple : {1.0, 2.0, 5.0}) {
            const double value = multiple * std::pow(10.0, exponent);
            if (value >= low * (1 - 1e-9) && value <= high * (1 + 1e-9)) ticks.push_back(value);
        }
    // From 300 to 450 Hz no 1-2-5 value fits, so the fallback gives 300, 350, 400 and 450.
    return ticks.size() >= 3 ? ticks : linear_ticks(low, high, nice_step(high - low, 5));
}

std::string number_text(double value) {
    char text[32];
    // Values within 1e-9 of zero print as a plain 0, not as a tiny exponent or "-0".
    std::snprintf(text, sizeof text, "%g", std::abs(value) < 1e-9 ? 0.0 : value);
    // A typographic minus sign.
    return text[0] == '-' ? "\u2212" + std::string(text + 1) : std::string(text);
}

std::string frequency_text(double hertz) {
    return hertz >= 1000 ? number_text(hertz / 1000) + "k" : number_text(hertz);
}

void draw_frequency_axis(cairo_t *cr, const PlotArea &area, const PictureScale &scale) {
    const std::vector<double> ticks =
        scale.log_frequency ? log_ticks(scale.min_frequency, scale.max_frequency)
                            : linear_ticks(scale.min_frequency, scale.max_frequency,
                                           nice_step(scale.max_frequency - scale.min_frequency, 6));
    set_font(cr, 11);
    for (const double frequency : ticks) {
        const double y = area.top + height_of(scale, frequency) * area.height;
        cairo_move_to(cr, area.left - 5, y);
        cairo_line_to(cr, area.left, y);
        cairo_stroke(cr);
        show_text(cr, area.left - 8, y, frequency_text(frequency), Align::right, true);
    }
    // The rotation turns about the label's own centre and is undone by the restore, so later
    // drawing keeps its upright coordinates.
    cairo_save(cr);
    cairo_translate(cr, 18, area.top + area.height / 2.0);
    cairo_rotate(cr, -toolkit_pi / 2);
    show_text(cr, 0, 0, scale.log_frequency ? "frequency (Hz, log)" : "frequency (Hz)", Align::centre, true);
    cairo_restore(cr);
}

void draw_time_axis(cairo_t *cr, const PlotArea &area, double duration, bool labelled) {
    set_font(cr, 11);
    // The duration must be above 0: nice_step takes its logarithm and the tick position divides by
    // it. Unlabelled panels still get tick marks.
    for (const double time : linear_ticks(0, duration, nice_step(duration, 10))) {
        const double x = area.left + time / duration * area.width;
        cairo_move_to(cr, x, area.top + area.height);
        cairo_line_to(cr, x, area.top + area.height + 5);
        cairo_stroke(cr);
        if (labelled) show_text(cr, x, area.top + area.height + 18, number_text(time), Align::centre);
    }
    if (labelled)
        show_text(cr, area.left + area.width / 2.0, area.top + area.height + 40, "time (s)", Align::centre);
}

void draw_legend(cairo_t *cr, int top, int bottom, double range_db) {
    // Offset 0 is the top, so palette entries are placed in reverse with the loudest there. The
    // even spacing and linear blending match colour_of, which keeps the legend true to the plots.
    cairo_pattern_t *gradient = cairo_pattern_create_linear(0, top, 0, bottom);
    for (std::size_t i = 0; i < palette.size(); ++i)
        cairo_pattern_add_color_stop_rgb(gradient, 1.0 - static_cast<double>(i) / (palette.size() - 1),
                                         palette[i].r / 255, palette[i].g / 255, palette[i].b / 255);
    cairo_rectangle(cr, legend_left, top, legend_width, bottom - top);
    cairo_set_source(cr, gradient);
    cairo_fill(cr);
    cairo_pattern_destroy(gradient);

    set_colour(cr, ink);
    // A line one pixel wide is sharp only when centred on a half pixel; on whole coordinates it
    // would smear over two.
    cairo_rectangle(cr, legend_left + 0.5, top + 0.5, legend_width - 1, bottom - top - 1);
    cairo_stroke(cr);
    set_font(cr, 11);
    show_text(cr, legend_left + legend_width / 2.0, top - 7, "dBFS", Align::centre);
    // About one step per 40 pixels: a single 260-pixel plot gives 6, so a range of 120 dB is
    // marked every 20 dB.
    const int steps = std::max(2, (bottom - top) / 40);
    for (const double level : linear_ticks(-range_db, 0, nice_step(range_db, steps))) {
        const double y = top + (-level / range_db) * (bottom - top);
        cairo_move_to(cr, legend_left + legend_width, y);
        cairo_line_to(cr, legend_left + legend_width + 4, y);
        cairo_stroke(cr);
        show_text(cr, legend_left + legend_width + 7, y, number_text(level), Align::left, true);
    }
}

// The order matters: the white paint would cover plots drawn earlier, and frames and text go on
// after the pixels are written.
void draw(cairo_surface_t *surface, const Picture &picture) {
    cairo_t *cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    for (std::size_t i = 0; i < picture.panels.size(); ++i)
        paint_plot(surface, plot_area(i), picture.panels[i], picture);

    set_colour(cr, ink);
    cairo_set_line_width(cr, 1);
    set_font(cr, 15, true);
    show_text(cr, plot_left, 24, picture.title, Align::left);
    set_font(cr, 12);
    show_text(cr, plot_left, 46, picture.settings, Align::left);
    for (std::size_t i = 0; i < picture.panels.size(); ++i) {
        const PlotArea area = plot_area(i);
        // Half a pixel outside the plot, so the frame covers none of its data.
        cairo_rectangle(cr, area.left - 0.5, area.top - 0.5, area.width + 1, area.height + 1);
        cairo_stroke(cr);
        set_font(cr, 12, true);
        show_text(cr, area.left, area.top - 6, picture.panels[i].label, Align::left);
        draw_frequency_axis(cr, area, picture.scale);
        draw_time_axis(cr, area, picture.duration, i + 1 == picture.panels.size());
    }
    // Relies on at least one panel, since the unsigned size would wrap at zero.
    const PlotArea last = plot_area(picture.panels.size() - 1);
    draw_legend(cr, plot_area(0).top, last.top + last.height, picture.scale.range_db);
    cairo_destroy(cr);
}

// Cairo calls this from C code, which an exception must not cross, so running out of memory is
// returned as a status that ends the write.
cairo_status_t append_png_bytes(void *closure, const unsigned char *data, unsigned int length) {
    try {
        static_cast<std::string *>(closure)->append(reinterpret_cast<const char *>(data), length);
    } catch (const std::bad_alloc &) {
        return CAIRO_STATUS_NO_MEMORY;
    }
    return CAIRO_STATUS_SUCCESS;
}

}  // namespace

}  // namespace tamberlyn::cli

// C linkage keeps the name unmangled and default visibility exports it, so that dlsym finds it by
// picture_entry_name. On failure png may already hold part of the stream.
extern "C" [[gnu::visibility("default")]] bool tamberlyn_draw_picture(const tamberlyn::cli::Picture &picture,
                                                                      std::string &png, std::string &error) {
    using namespace tamberlyn::cli;
    const std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> surface(
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, picture_width, picture_height(picture.panels.size())),
        cairo_surface_destroy);
    // Cairo reports a failed creation through the surface's status, not a null pointer. The height
    // grows with the panel count, so too many panels end here.
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) {
        error = std::to_string(picture.panels.size()) + " panels do not fit in one picture (" +
                cairo_status_to_string(cairo_surface_status(surface.get())) + ")";
        return false;
    }
    draw(surface.get(), picture);
    const cairo_status_t status = cairo_surface_write_to_png_stream(surface.get(), append_png_bytes, &png);
    if (status != CAIRO_STATUS_SUCCESS) {
        error = cairo_status_to_string(status);
        return false;
    }
    return true;
}
