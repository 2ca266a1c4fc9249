// `tamberlyn stretch`: a whole sound file played through quellory~ X times as
// long and transposed, every channel in its own instance. The plan (sizes,
// creation arguments, messages, length) is made apart from the command line,
// so that other front ends can make it too.
#ifndef TAMBERLYN_HOST_CLI_COMMANDS_STRETCH_H
#define TAMBERLYN_HOST_CLI_COMMANDS_STRETCH_H

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/cli/commands/spectrogram_command.h"
#include "host/cli/console.h"
#include "host/cli/files/output_stage.h"
#include "host/cli/files/sound_file.h"

namespace tamberlyn::cli {

// What to do to the sound, with the defaults measured to sound right at 44.1
// and 48 kHz.
struct StretchSettings {
    double time = 1.0;                 // output length / input length: above 0, finite
    double pitch = 0.0;                // semitones, finite; within stretch_pitch_limit
    bool formant = false;              // keep the spectral envelope while transposing
    std::optional<int> vector_size{};  // the analysis hop, is_valid_vector_size; default
                                       // stretch_vector_size(rate)
    int overlap = 4;                   // FFT size = overlap x vector size, at most 16384
    int winfac = 2;                    // window = winfac x FFT size, at most 65536
    double low_hz = 0.0;               // lowest frequency that sounds
    std::optional<double> high_hz{};   // highest; default the Nyquist frequency
    double threshold = 0.0;            // bins at or below this amplitude are silent
};

// How quellory~ is set up to carry out the settings on a file of
// `input_frames` frames at `sampling_rate`: its store holds the whole file
// and the tail of its last analysis window, the read point starts where the
// first window's centre lies and moves 1 / time frames per vector, so the
// output keeps the input's timing, and it ends before the read point would
// wrap round to the store's start.
struct StretchPlan {
    std::vector<std::string> arguments;  // creation arguments: store ms, band, overlap, winfac
    std::vector<std::string> messages;   // "TIME MESSAGE", all at time 0 (after the store is full)
    int vector_size = 0;                 // the runtime's vector size, the analysis hop
    std::int64_t output_frames = 0;      // time x input_frames, rounded
    int store_frames = 0;                // analysis frames in the store
    double high_hz = 0.0;  // the band's top as planned (below the Nyquist frequency / transposition)
};

// The default analysis hop: 256 at 44.1 and 48 kHz, doubled or halved with
// each octave of the rate (512 at 96 kHz, 128 at 22.05 kHz), so that a
// vector lasts about 5 ms and a bin of the 4 x longer FFT about 43 Hz.
int stretch_vector_size(int sampling_rate);

// The largest |semitones| an FFT of `fft_size` points allows: a shift that
// leaves at least one bin of the band below the Nyquist frequency.
double stretch_pitch_limit(int fft_size);

// Throws UsageError, naming the flag, for settings out of range.
StretchPlan plan_stretch(const StretchSettings &settings, std::int64_t input_frames, int sampling_rate);

struct StretchRequest {
    std::filesystem::path input;
    std::filesystem::path output;  // its format follows the extension
    StretchSettings settings{};
    std::optional<int> sampling_rate;  // default: the input's own
    std::optional<SampleFormat> format;
    LevelSettings levels{};
    std::optional<PictureRequest> picture{};
    std::vector<std::filesystem::path> extra_search_path;
};

// Stretches; throws UsageError or Failure, writing nothing then. Otherwise as render().
void stretch(const StretchRequest &request, const std::shared_ptr<HostConsole> &console);

}  // namespace tamberlyn::cli

#endif
