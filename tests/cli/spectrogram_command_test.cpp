// Spectrogram pictures end to end: `tamberlyn spectrogram` and the
// --spectrogram of render and run, read back from the PNG files they write,
// and the one-line error of each kind of bad input.
#include <gtest/gtest.h>

#include <cairo.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/cli/pictures/spectrogram_picture.h"
#include "tests/support/cli_process.h"
#include "tests/support/sound_files.h"
#include "tests/support/signals.h"

namespace tamberlyn::testing {
namespace {

using cli::plot_area;
using cli::PlotArea;

// Runs the command-line program on generated sounds inside a TempDir, loads the PNG it wrote and
// looks for light or grey at the places where the picture's layout should put them. The usual path
// is write_sound, tamberlyn, read_png, then expect_line_at, which compares the brightest row of a
// plot with the row that an Axis computes for the known frequency. An Image stays 0 by 0 when
// loading fails and at() does no bounds check, so the tests assert the picture's size before they
// look at pixels. The bad-input cases check instead the error line, the exit code and an unchanged
// folder.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;  // 0xAARRGGBB, row by row

    std::uint32_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

Image read_png(const std::filesystem::path &path) {
    // Cairo reports a failed load through the status of the surface it returns, not through a null
    // pointer, so the surface is destroyed on both paths.
    cairo_surface_t *surface = cairo_image_surface_create_from_png(path.c_str());
    Image image;
    if (cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS) {
        image.width = cairo_image_surface_get_width(surface);
        image.height = cairo_image_surface_get_height(surface);
        const unsigned char *data = cairo_image_surface_get_data(surface);
        // Cairo may pad its rows, so each row is found by the stride in bytes and not by width
        // times four.
        const int stride = cairo_image_surface_get_stride(surface);
        for (int y = 0; y < image.height; ++y) {
            const auto *row =
                reinterpret_cast<const std::uint32_t *>(data + static_cast<std::ptrdiff_t>(y) * stride);
            // Opaque pictures may load without an alpha channel: count every pixel as opaque.
            for (int x = 0; x < image.width; ++x) image.pixels.push_back(row[x] | 0xff000000u);
        }
    }
    cairo_surface_destroy(surface);
    return image;
}

// Sums red, green and blue, ignoring alpha: black gives 0, white 765 and the grey 0xff808080 gives
// 384.
int brightness(std::uint32_t pixel) {
    return static_cast<int>((pixel >> 16 & 0xff) + (pixel >> 8 & 0xff) + (pixel & 0xff));
}

// The row of a plot (0 at its top) with the most light summed over its columns.
int brightest_row(const Image &image, const PlotArea &area) {
    int best_row = 0;
    // Starting below zero lets row 0 win even in a black plot. The strict comparison further down
    // keeps the topmost row when sums are equal.
    long best = -1;
    for (int y = 0; y < area.height; ++y) {
        long sum = 0;
        for (int x = 0; x < area.width; ++x) sum += brightness(image.at(area.left + x, area.top + y));
        if (sum > best) {
            best = sum;
            best_row = y;
        }
    }
    return best_row;
}

struct Axis {
    bool log;
    double min, max;  // Hz at the bottom and top edges

    // The row holding `frequency`.
    int row_of(double frequency, int height) const {
        // The fraction runs from 0 at the top edge, where the frequency is max, to 1 at the
        // bottom. On a linear axis from 0 to 22050 Hz, 11025 Hz gives 0.5, row 50 of 100. On a
        // logarithmic axis from 1000 to 8000 Hz, 2000 Hz gives log 4 / log 8 = 0.667, row 66 of
        // 100. The logarithmic form needs min above 0.
        const double fraction =
            log ? std::log(max / frequency) / std::log(max / min) : (max - frequency) / (max - min);
        // A frequency equal to min gives a row equal to height, one below the last row of the
        // plot.
        return static_cast<int>(std::floor(fraction * height));
    }
};

// Expects the plot's brightest row within a bin width (and a row) of `frequency`.
void expect_line_at(const Image &image, const PlotArea &area, const Axis &axis, double frequency,
                    double bin_width) {
    const int row = brightest_row(image, area);
    // Rows count downwards, so the higher frequency gives the smaller row number and thus the
    // lower bound. For 1000 Hz with bins of 21.5 Hz on a linear axis to 22050 Hz, a plot 400 rows
    // high would accept rows 380 to 383. Clamping to the axis keeps a line near an edge from being
    // compared with rows outside the plot.
    EXPECT_GE(row, axis.row_of(std::min(axis.max, frequency + bin_width), area.height) - 1)
        << frequency << " Hz";
    EXPECT_LE(row, axis.row_of(std::max(axis.min, frequency - bin_width), area.height) + 1)
        << frequency << " Hz";
}

// ---- the line of a sine ---------------------------------------------------

struct LineCase {
    const char *name;
    int rate;
    double frequency;
    std::vector<std::string> options;
    // The axis the options should lead to. It is stated separately so that the program's own
    // choice of limits is tested too.
    Axis axis;
    // Has to match the --fft option, or the program's default where that is not given, because it
    // sets the tolerance of one bin.
    int fft_size;
};

void PrintTo(const LineCase &c, std::ostream *out) { *out << c.name; }

class SineLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(SineLine, IsTheBrightestRowAtItsFrequency) {
    const LineCase &c = GetParam();
    TempDir dir;
    // As many samples as the rate, which makes one second of sound.
    write_sound(dir / "sine.wav",
                {c.rate, {sine(static_cast<std::size_t>(c.rate), c.frequency, 0.5, c.rate)}});
    std::vector<std::string> arguments = {"spectrogram", "sine.wav", "sine.png"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    const Outcome outcome = tamberlyn(arguments, dir.path());
    ASSERT_EQ(outcome.exit_code, 0) << outcome.err;
    // A successful run must also be silent on standard error.
    EXPECT_EQ(outcome.err, "");
    const Image image = read_png(dir / "sine.png");
    ASSERT_EQ(image.width, cli::picture_width);
    ASSERT_EQ(image.height, cli::picture_height(1));
    // The cast keeps the bin width fractional: 44100 / 2048 is 21.5 Hz, and 48000 / 4096 is 11.7
    // Hz.
    expect_line_at(image, plot_area(0), c.axis, c.frequency, static_cast<double>(c.rate) / c.fft_size);
}

// Cases that leave options out pin the defaults: an FFT of 2048, an upper limit at half the
// sampling rate, and a lower limit of 0 Hz on a linear axis or 20 Hz on a logarithmic one. The
// others check that explicit limits move the line to its new row.
INSTANTIATE_TEST_SUITE_P(
    Cases, SineLine,
    ::testing::Values(
        LineCase{"Linear", 44100, 1000, {}, {false, 0, 22050}, 2048},
        LineCase{"LinearHigh", 16000, 7000, {"--max-frequency", "7500"}, {false, 0, 7500}, 2048},
        LineCase{"Log", 44100, 300, {"--log-frequency"}, {true, 20, 22050}, 2048},
        LineCase{"LogNarrowWithLargeFft",
                 48000,
                 5000,
                 {"--log-frequency", "--min-frequency", "1000", "--max-frequency", "8000", "--fft", "4096"},
                 {true, 1000, 8000},
                 4096}),
    [](const ::testing::TestParamInfo<LineCase> &info) { return std::string(info.param.name); });

TEST(SpectrogramPicture, EachChannelHasAPanelWithItsOwnLine) {
    TempDir dir;
    // The channels carry different tones, so panels in the wrong order, or one channel drawn
    // twice, would put a line at the wrong row.
    write_sound(dir / "two.wav", {44100, {sine(44100, 500, 0.5, 44100), sine(44100, 4000, 0.5, 44100)}});
    const Outcome outcome = tamberlyn({"spectrogram", "two.wav", "two.png"}, dir.path());
    ASSERT_EQ(outcome.exit_code, 0) << outcome.err;
    const Image image = read_png(dir / "two.png");
    ASSERT_EQ(image.height, cli::picture_height(2));
    const Axis axis{false, 0, 22050};
    expect_line_at(image, plot_area(0), axis, 500, 44100.0 / 2048);
    expect_line_at(image, plot_area(1), axis, 4000, 44100.0 / 2048);
}

TEST(SpectrogramPicture, SilenceIsTheDarkestColourEverywhere) {
    TempDir dir;
    write_sound(dir / "silent.wav", {22050, {std::vector<float>(22050, 0.0f)}});
    for (const bool log : {false, true}) {
        std::vector<std::string> arguments = {"spectrogram", "silent.wav", "silent.png"};
        if (log) arguments.push_back("--log-frequency");
        const Outcome outcome = tamberlyn(arguments, dir.path());
        ASSERT_EQ(outcome.exit_code, 0) << outcome.err;
        const Image image = read_png(dir / "silent.png");
        ASSERT_EQ(image.height, cli::picture_height(1));
        const PlotArea area = plot_area(0);
        // Counts the pixels that are not opaque black, so a bad picture gives one failure with a
        // total and not one for each pixel. The exact comparison relies on read_png having forced
        // alpha to full.
        int lit = 0;
        for (int y = 0; y < area.height; ++y)
            for (int x = 0; x < area.width; ++x) lit += image.at(area.left + x, area.top + y) != 0xff000000u;
        EXPECT_EQ(lit, 0) << (log ? "log" : "linear");
    }
}

// ---- render and run -------------------------------------------------------

// The grey of a plot where its sound has ended.
bool past_the_end(const Image &image, const PlotArea &area, double fraction_of_time) {
    // Turns a share of the time axis into a column, so the fraction must stay below 1. In a plot
    // 800 columns wide, 0.75 is the 600th column from the left edge.
    const int x = area.left + static_cast<int>(fraction_of_time * area.width);
    // The whole column has to be grey; a single pixel of another colour means that sound is drawn
    // there.
    for (int y = area.top; y < area.top + area.height; ++y)
        if (image.at(x, y) != 0xff808080u) return false;
    return true;
}

TEST(RenderPicture, StacksTheInputAboveTheOutputOnOneTimeAxis) {
    TempDir dir;
    write_sound(dir / "in.wav", {44100, {sine(22050, 1000, 0.5, 44100)}});  // half a second
    // The input has 22050 samples, half a second, while --duration asks for one second, so the two
    // panels cover different lengths of the shared axis.
    const Outcome outcome =
        tamberlyn({"render", "nimbrel~", "15000", "0", "--in", "in.wav", "--duration", "1", "--out",
                   "out.wav", "--spectrogram", "both.png", "--spectrogram-input", "--log-frequency"},
                  dir.path());
    ASSERT_EQ(outcome.exit_code, 0) << outcome.err;
    EXPECT_EQ(read_sound(dir / "out.wav").channels.at(0).size(), 44100u);
    const Image image = read_png(dir / "both.png");
    ASSERT_EQ(image.height, cli::picture_height(2));
    const Axis axis{true, 20, 22050};
    expect_line_at(image, plot_area(0), axis, 1000, 44100.0 / 2048);
    expect_line_at(image, plot_area(1), axis, 1000, 44100.0 / 2048);
    // The input lasts half the axis, the output all of it.
    EXPECT_FALSE(past_the_end(image, plot_area(0), 0.25));
    EXPECT_TRUE(past_the_end(image, plot_area(0), 0.75));
    // At 0.75 s the input is over but the output file still runs. Its panel must show that stretch
    // as analysed sound, however quiet, and not as the grey of a missing end.
    EXPECT_FALSE(past_the_end(image, plot_area(1), 0.75));

    // Without --spectrogram-input the picture has just the output's panel, even though the command
    // reads an input file.
    const Outcome alone = tamberlyn({"render", "nimbrel~", "15000", "0", "--in", "in.wav", "--out", "out.wav",
                                     "--spectrogram", "alone.png"},
                                    dir.path());
    ASSERT_EQ(alone.exit_code, 0) << alone.err;
    EXPECT_EQ(read_png(dir / "alone.png").height, cli::picture_height(1));
}

TEST(RunPicture, ShowsTheOutputsAndOnRequestTheInputsAbove) {
    TempDir dir;
    write_sound(dir / "in.wav", {44100, {sine(11025, 2000, 0.5, 44100)}});
    // The tone goes both into f and straight to tap.wav, so the patch writes two sound files, but
    // only out.wav lies behind the processing object.
    std::ofstream(dir / "patch.tpatch") << "object in soundin~ in.wav\n"
                                           "object tone sine~ 300 0.5\n"
                                           "object f nimbrel~ 15000 0\n"
                                           "object tap soundout~ tap.wav\n"
                                           "object out soundout~ out.wav\n"
                                           "connect in f\nconnect tone f\nconnect tone tap\nconnect f out\n";
    const Outcome outputs = tamberlyn({"run", "patch.tpatch", "--spectrogram", "out.png"}, dir.path());
    ASSERT_EQ(outputs.exit_code, 0) << outputs.err;
    // One panel, although two files are written: tap.wav records a source directly and is not
    // counted among the outputs here.
    EXPECT_EQ(read_png(dir / "out.png").height, cli::picture_height(1));

    // Above the output: the file read, then the file that records the tone.
    const Outcome all =
        tamberlyn({"run", "patch.tpatch", "--spectrogram", "all.png", "--spectrogram-input"}, dir.path());
    ASSERT_EQ(all.exit_code, 0) << all.err;
    const Image image = read_png(dir / "all.png");
    ASSERT_EQ(image.height, cli::picture_height(3));
    const Axis axis{false, 0, 22050};
    expect_line_at(image, plot_area(0), axis, 2000, 44100.0 / 2048);
    // The tones of 2000 Hz and 300 Hz fix the order of the two upper panels. The third is covered
    // by the height alone, since its sound is fed by both tones and has no single expected line.
    expect_line_at(image, plot_area(1), axis, 300, 44100.0 / 2048);
}

// ---- bad input ------------------------------------------------------------

struct BadPicture {
    const char *name;
    std::vector<std::string>
        arguments;  // in a folder with in.wav, text.wav, plain, folder/, silent.tpatch, patch.tpatch
    int exit_code;
    // Matched anywhere within the line, so a case can give just the stable part where the rest may
    // depend on the system.
    const char *error;  // a part of the one error line
};

void PrintTo(const BadPicture &c, std::ostream *out) { *out << c.name; }

class BadPictures : public ::testing::TestWithParam<BadPicture> {};

TEST_P(BadPictures, GiveOneErrorLineAnExitCodeAndWriteNothing) {
    const BadPicture &c = GetParam();
    TempDir dir;
    write_sound(dir / "in.wav", {44100, {sine(4410, 440, 0.5, 44100)}});
    std::ofstream(dir / "text.wav") << "not a sound file";
    std::ofstream(dir / "plain") << "a file, not a folder";
    std::filesystem::create_directory(dir / "folder");
    // This patch has no soundout~ object, so there is no written file to make a picture of; the
    // other patch differs by having one.
    std::ofstream(dir / "silent.tpatch") << "duration 0.1\nobject s sine~ 100\n";
    std::ofstream(dir / "patch.tpatch")
        << "duration 0.1\nobject s sine~ 100\nobject o soundout~ out.wav\nconnect s o\n";
    // Taken after the fixtures are made and before the run, so a stray picture, sound file or
    // temporary shows up as an extra name.
    const auto before = names_in(dir.path());
    const Outcome outcome = tamberlyn(c.arguments, dir.path());
    EXPECT_EQ(outcome.exit_code, c.exit_code) << outcome.err;
    // Only lines that start with the program's error prefix are counted, so other text on standard
    // error is allowed beside the single error. Searching backwards from position 0 can match
    // nowhere but at the start of the line.
    std::vector<std::string> errors;
    std::istringstream lines(outcome.err);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("tamberlyn: error: ", 0) == 0) errors.push_back(line);
    // Must stop the test on failure, because the next check reads the first element.
    ASSERT_EQ(errors.size(), 1u) << outcome.err;
    EXPECT_NE(errors[0].find(c.error), std::string::npos) << outcome.err;
    EXPECT_EQ(names_in(dir.path()), before);
    // The folder is itself the picture's target in one case, so a temporary left inside it is
    // looked for separately.
    EXPECT_TRUE(std::filesystem::is_empty(dir / "folder"));
}

// Builds a command that is valid apart from the extra options, so the error can only come from
// them. in.wav is at 44100 Hz, hence the 22050 Hz in the Nyquist message.
std::vector<std::string> picture(std::vector<std::string> extra) {
    std::vector<std::string> arguments = {"spectrogram", "in.wav", "out.png"};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    return arguments;
}

// Exit code 1 marks files that cannot be read or written, and 2 marks requests that are refused as
// they stand. './in.wav' against 'in.wav' shows that the clash is found for two spellings of one
// file. An FFT of 1000 fails for not being a power of two, while 32768 is one but lies above the
// limit. The render and run cases must also leave no out.wav behind, even when only the picture is
// at fault.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadPictures,
    ::testing::Values(
        BadPicture{"MissingInput",
                   {"spectrogram", "missing.wav", "out.png"},
                   1,
                   "cannot open input 'missing.wav': No such file or directory"},
        BadPicture{
            "NotASoundFile", {"spectrogram", "text.wav", "out.png"}, 1, "cannot open input 'text.wav'"},
        BadPicture{"InputIsAFolder",
                   {"spectrogram", "folder", "out.png"},
                   1,
                   "cannot open input 'folder': is a directory"},
        BadPicture{"MissingOutputFolder",
                   {"spectrogram", "in.wav", "no/out.png"},
                   1,
                   "cannot write picture 'no/out.png': No such file or directory"},
        BadPicture{"OutputUnderAFile",
                   {"spectrogram", "in.wav", "plain/out.png"},
                   1,
                   "cannot write picture 'plain/out.png'"},
        BadPicture{"OutputIsAFolder",
                   {"spectrogram", "in.wav", "folder"},
                   1,
                   "cannot write picture 'folder': is a directory"},
        BadPicture{"OutputWouldReplaceTheInput",
                   {"spectrogram", "in.wav", "./in.wav"},
                   2,
                   "the picture './in.wav' would replace the sound file 'in.wav'"},
        BadPicture{"MissingPictureName", {"spectrogram", "in.wav"}, 2, "picture"},
        BadPicture{"FftNotAPowerOfTwo", picture({"--fft", "1000"}), 2,
                   "--fft must be a power of two from 16 to 16384"},
        BadPicture{"FftTooLarge", picture({"--fft", "32768"}), 2, "--fft must be a power of two"},
        BadPicture{"AboveNyquist", picture({"--max-frequency", "30000"}), 2,
                   "--max-frequency 30000 Hz is above the Nyquist frequency, 22050 Hz"},
        BadPicture{"EmptyAxis", picture({"--min-frequency", "5000", "--max-frequency", "4000"}), 2,
                   "the frequency axis from 5000 Hz to 4000 Hz is empty"},
        BadPicture{"LogAxisFromZero", picture({"--log-frequency", "--min-frequency", "0"}), 2,
                   "--min-frequency must be above 0 Hz on a logarithmic axis"},
        BadPicture{"NegativeMinimum", picture({"--min-frequency", "-5"}), 2,
                   "--min-frequency must be 0 Hz or more"},
        BadPicture{"NoRange", picture({"--range", "0"}), 2, "--range must be above 0 dB"},
        BadPicture{
            "RenderPictureUnwritable",
            {"render", "nimbrel~", "--in", "in.wav", "--out", "out.wav", "--spectrogram", "no/pic.png"},
            1,
            "cannot write picture 'no/pic.png'"},
        BadPicture{"RenderPictureWouldReplaceTheOutput",
                   {"render", "nimbrel~", "--in", "in.wav", "--out", "out.wav", "--spectrogram", "out.wav"},
                   2,
                   "the picture 'out.wav' would replace the sound file 'out.wav'"},
        BadPicture{"RenderPictureAboveNyquist",
                   {"render", "nimbrel~", "--in", "in.wav", "--out", "out.wav", "--spectrogram", "pic.png",
                    "--max-frequency", "25000"},
                   2,
                   "above the Nyquist frequency"},
        BadPicture{"RenderPictureOptionWithoutPicture",
                   {"render", "nimbrel~", "--in", "in.wav", "--out", "out.wav", "--log-frequency"},
                   2,
                   "--spectrogram"},
        BadPicture{"RenderInputsWithoutPicture",
                   {"render", "nimbrel~", "--in", "in.wav", "--out", "out.wav", "--spectrogram-input"},
                   2,
                   "--spectrogram"},
        BadPicture{"RunPictureUnwritable",
                   {"run", "patch.tpatch", "--spectrogram", "no/pic.png"},
                   1,
                   "cannot write picture 'no/pic.png'"},
        BadPicture{"RunPictureWouldReplaceAWrittenFile",
                   {"run", "patch.tpatch", "--spectrogram", "out.wav"},
                   2,
                   "the picture 'out.wav' would replace the sound file 'out.wav'"},
        BadPicture{"RunWritesNoSound",
                   {"run", "silent.tpatch", "--spectrogram", "pic.png"},
                   2,
                   "silent.tpatch: the patch writes no sound file to picture"}),
    [](const ::testing::TestParamInfo<BadPicture> &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tamberlyn::testing
