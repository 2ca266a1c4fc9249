/*
 * Stretches a sound file by describing the job as a render of quellory~: the file is recorded into
 * the object's store, which is then read at 1 / time of its normal speed. stretch() finds the
 * length and rate of the input, plan_stretch() checks the settings and computes the store size,
 * creation arguments and messages for time 0, and render() produces the output. plan_stretch()
 * opens no file and works from its arguments alone.
 */
#include "host/cli/commands/stretch.h"

#include <cmath>
#include <cstdio>

#include "host/cli/commands/render.h"
#include "host/cli/errors.h"
#include "toolkit/real_fft.h"

namespace tamberlyn::cli {

namespace {

// Numbers for messages and arguments, exact to a double's last digit.
std::string number(double value) {
    // 17 significant digits bring back the same double when read again, so no precision is lost on
    // the way into arguments and messages. The longest result has 24 characters and fits.
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

bool power_of_two_upto(int value, int most) {
    // A power of two has a single bit set: 8 & 7 is 0, while 6 & 5 is 4. The lower bound is needed
    // because 0 would pass the bit test.
    return value >= 1 && value <= most && (value & (value - 1)) == 0;
}

// The switches sent to quellory~ for stretching: phase-locked playback always
// (each partial sounds whole, at its level, at every speed), formant keeping
// when asked.
std::vector<std::string> playback_switches(const StretchSettings &settings) {
    std::vector<std::string> switches = {"phaselock 1"};
    if (settings.formant) switches.push_back("formant 1");
    return switches;
}

}  // namespace

// Keeps a vector's duration near that of 256 samples at 44100 Hz by doubling or halving with the
// rate, within 16 to 4096. 96000 Hz gives 512, 192000 Hz gives 1024 and 22050 Hz gives 128. At
// most one of the loops changes the size, as their ranges of rates do not meet.
int stretch_vector_size(int sampling_rate) {
    int vector_size = 256;
    for (double rate = sampling_rate; rate >= 1.5 * 44100 && vector_size < 4096; rate /= 2) vector_size *= 2;
    for (double rate = sampling_rate; rate < 44100 / 1.5 && vector_size > 16; rate *= 2) vector_size /= 2;
    return vector_size;
}

// This is the transposition by half the FFT size, in semitones: 1024 points allow a factor of 512,
// or 12 * 9 = 108.
double stretch_pitch_limit(int fft_size) { return 12.0 * std::log2(fft_size / 2.0); }

StretchPlan plan_stretch(const StretchSettings &settings, std::int64_t input_frames, int sampling_rate) {
    if (!std::isfinite(settings.time) || settings.time <= 0)
        throw UsageError("--time must be a number above 0 (the output's length over the input's), not " +
                         number(settings.time));
    const int vector_size = settings.vector_size.value_or(stretch_vector_size(sampling_rate));
    check_vector_size(vector_size, "--vs");
    if (!power_of_two_upto(settings.overlap, 8192))
        throw UsageError("--overlap must be a power of two from 1 to 8192, not " + number(settings.overlap));
    if (!power_of_two_upto(settings.winfac, 8192))
        throw UsageError("--winfac must be a power of two from 1 to 8192, not " + number(settings.winfac));
    // Widened before multiplying, because overlap, vector size and winfac together can exceed an
    // int. Both sizes are held to their limits before fft_size is narrowed again for the pitch
    // limit.
    const std::int64_t fft_size = static_cast<std::int64_t>(settings.overlap) * vector_size;
    const std::int64_t window_size = fft_size * settings.winfac;
    if (fft_size > REAL_FFT_MAX_SIZE || window_size > REAL_FFT_MAX_WINDOW_SIZE)
        throw UsageError("--vs " + number(vector_size) + " --overlap " + number(settings.overlap) +
                         " --winfac " + number(settings.winfac) + " make an FFT of " + number(fft_size) +
                         " points and a window of " + number(window_size) + " (at most " +
                         number(REAL_FFT_MAX_SIZE) + " and " + number(REAL_FFT_MAX_WINDOW_SIZE) + ")");
    // The message rounds the limit down to two decimals, so the number shown is never above the
    // real one.
    const double limit = stretch_pitch_limit(static_cast<int>(fft_size));
    if (!std::isfinite(settings.pitch) || std::abs(settings.pitch) >= limit)
        throw UsageError("--pitch " + number(settings.pitch) + " is beyond what an FFT of " +
                         number(fft_size) + " points allows: less than " +
                         number(std::floor(limit * 100) / 100) +
                         " semitones either way (a larger --vs or --overlap allows more)");
    if (!std::isfinite(settings.threshold) || settings.threshold < 0)
        throw UsageError("--threshold must be 0 or more, not " + number(settings.threshold));

    const double nyquist = sampling_rate / 2.0;
    const double bin = static_cast<double>(sampling_rate) / static_cast<double>(fft_size);
    const double high_asked = settings.high_hz.value_or(nyquist);
    // The negated chain also refuses NaN in either limit.
    if (!(settings.low_hz >= 0 && settings.low_hz <= high_asked && high_asked <= nyquist))
        throw UsageError("--band " + number(settings.low_hz) + " " + number(high_asked) +
                         ": give 0 <= LOW <= HIGH <= " + number(nyquist) + " Hz (half the rate)");
    if (high_asked < bin) throw UsageError("--band: HIGH must be at least one bin, " + number(bin) + " Hz");
    // Above the Nyquist frequency over the transposition a partial would alias.
    const double transposition = std::exp2(settings.pitch / 12.0);
    // An octave up at 44100 Hz has a transposition of 2 and lowers the top to 22050 / 2 = 11025
    // Hz. Shifting down leaves the band as asked, since the divisor does not go below 1.
    const double high = std::min(high_asked, nyquist / std::max(transposition, 1.0));
    if (settings.low_hz > high)
        throw UsageError("--band: LOW " + number(settings.low_hz) + " Hz is above " + number(high) +
                         " Hz, the highest frequency that stays below half the rate at --pitch " +
                         number(settings.pitch));

    StretchPlan plan;
    plan.vector_size = vector_size;
    // Length is rounded to the nearest sample, and the vectors below are counted from this value.
    plan.output_frames = std::llround(settings.time * static_cast<double>(input_frames));
    plan.high_hz = high;
    // Frames the read point moves per output vector: a time of 2 gives 0.5, so each stored frame
    // lasts twice as long.
    const double increment = 1.0 / settings.time;
    // Frame p holds the window that ends at input sample (p + 1) x vector
    // size, centred half a window earlier. The read point starts at the
    // first window's centre (half a frame on, as frames are read truncated)
    // and after output vector j is 1 + j over time frames further.
    const double start = std::max(0.0, window_size / (2.0 * vector_size) - 0.5);
    // Rounds up so that a partly filled last vector counts: 1000 samples at a vector size of 256
    // make 1255 / 256 = 4.
    const std::int64_t vectors = (plan.output_frames + vector_size - 1) / vector_size;
    const double last = start + static_cast<double>(vectors) * increment;
    // Tested while still a double, so that the conversion to int below cannot overflow.
    if (last + 3 > 2e9) throw UsageError("the input is too long to stretch in one store");
    // With vector size 256, overlap 4 and winfac 1, `start` is 1024 / 512 - 0.5 = 1.5; 4 vectors
    // at 0.5 end at 3.5, so the store gets 4 + 2 = 6 frames. At 44100 Hz these are requested as
    // 6.5 * 256 * 1000 / 44100, about 37.73 ms.
    plan.store_frames = static_cast<int>(std::ceil(last)) + 2;
    // quellory~ makes its store from milliseconds: truncated, half a frame more gives exactly this many.
    const double store_ms = (plan.store_frames + 0.5) * vector_size * 1000.0 / sampling_rate;
    plan.arguments = {number(store_ms), number(settings.low_hz), number(high), number(settings.overlap),
                      number(settings.winfac)};
    // The leading 0 is the time of the message. A time of 2 with a pitch of 12 gives "0 1:0.5" and
    // "0 3:2".
    plan.messages = {"0 1:" + number(increment), "0 3:" + number(transposition),
                     "0 abs_thresh " + number(settings.threshold)};
    // The start is sent as a fraction of the store, so it can only be computed once store_frames
    // is fixed: 1.5 of 6 frames is 0.25. Nothing is sent for a start of 0.
    if (start > 0) plan.messages.push_back("0 2:" + number(start / plan.store_frames));
    for (const std::string &message : playback_switches(settings)) plan.messages.push_back("0 " + message);
    return plan;
}

void stretch(const StretchRequest &request, const std::shared_ptr<HostConsole> &console) {
    std::int64_t frames = 0;
    int sampling_rate = 0;
    {
        // The reader lives only in this block and is gone before render() uses the same file.
        const SoundReader input(request.input);
        sampling_rate = request.sampling_rate.value_or(input.sampling_rate());
        if (sampling_rate <= 0) throw UsageError("--sr must be above 0");
        // Length is converted to the render's rate, in which the plan counts: 48000 frames at
        // 48000 Hz become 44100 at 44100 Hz.
        frames = std::llround(static_cast<double>(input.frames()) * sampling_rate / input.sampling_rate());
    }
    if (frames == 0) throw UsageError(quoted(request.input) + " holds no sound to stretch");
    const StretchPlan plan = plan_stretch(request.settings, frames, sampling_rate);
    RenderRequest render_request;
    render_request.class_name = "quellory~";
    render_request.arguments = plan.arguments;
    render_request.output = request.output;
    render_request.sampling_rate = sampling_rate;
    render_request.vector_size = plan.vector_size;
    // Must be given, since `inputs` stays empty and there is no longest input to take a duration
    // from.
    render_request.duration = static_cast<double>(plan.output_frames) / sampling_rate;
    render_request.messages = plan.messages;
    render_request.extra_search_path = request.extra_search_path;
    render_request.format = request.format;
    render_request.levels = request.levels;
    render_request.outlets = {0};
    // The sound reaches the object through its store, not through an inlet.
    render_request.fill_store = request.input;
    render_request.picture = request.picture;
    render(render_request, console);
}

}  // namespace tamberlyn::cli
