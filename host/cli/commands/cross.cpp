/*
 * Makes one render of trembalk~ out of a driver sound and a filter sound. The settings first pass
 * through plan_cross, which opens no file and returns the creation arguments, messages and levels;
 * a bad setting is thus reported before any sound is read. Then cross measures the driver and
 * hands the plan, both paths and the length to render.
 */
#include "host/cli/commands/cross.h"

#include <cmath>
#include <cstdio>

#include "host/cli/commands/render.h"
#include "host/cli/errors.h"
#include "toolkit/real_fft.h"

namespace tamberlyn::cli {

namespace {

// 17 significant digits bring any finite double back exactly, and whole numbers print without a
// point: 4 gives "4", while 0.1 gives "0.10000000000000001".
std::string number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

}  // namespace

CrossPlan plan_cross(const CrossSettings &settings, const LevelSettings &asked, bool levels_asked) {
    check_vector_size(settings.vector_size, "--vs");
    // n & (n - 1) clears the lowest set bit, so only a power of two leaves 0: 4 & 3 is 0, 6 & 5 is
    // 4. Zero would pass that test too, hence the range check before it.
    if (settings.overlap < 1 || settings.overlap > 8192 || (settings.overlap & (settings.overlap - 1)) != 0)
        throw UsageError("--overlap must be a power of two from 1 to 8192, not " + number(settings.overlap));
    if (settings.winfac < 1)
        throw UsageError("--winfac must be a whole number from 1, not " + number(settings.winfac));
    // Widened before multiplying, so that neither this product nor the one with winfac overflows
    // an int.
    const std::int64_t fft_size = static_cast<std::int64_t>(settings.overlap) * settings.vector_size;
    if (fft_size > REAL_FFT_MAX_SIZE || fft_size * settings.winfac > REAL_FFT_MAX_WINDOW_SIZE)
        throw UsageError("--vs " + number(settings.vector_size) + " --overlap " + number(settings.overlap) +
                         " --winfac " + number(settings.winfac) + " make an FFT of " +
                         number(static_cast<double>(fft_size)) + " points and a window of " +
                         number(static_cast<double>(fft_size * settings.winfac)) + " (at most " +
                         number(REAL_FFT_MAX_SIZE) + " and " + number(REAL_FFT_MAX_WINDOW_SIZE) + ")");
    if (!std::isfinite(settings.threshold)) throw UsageError("--threshold must be a finite number");
    CrossPlan plan;
    plan.arguments = {number(settings.overlap), number(settings.winfac)};
    // Without rescaling each frame the output follows the filter's envelope, pauses included.
    plan.messages = {"0 2:" + number(settings.threshold), "0 autonorm 0"};
    plan.levels = asked;
    if (!levels_asked) plan.levels = {.normalize_db = cross_default_level_db};
    return plan;
}

void cross(const CrossRequest &request, const std::shared_ptr<HostConsole> &console) {
    const CrossPlan plan = plan_cross(request.settings, request.levels, request.levels_asked);
    double seconds = 0;
    {
        // The braces close the driver before render is given its path. The length is kept in
        // seconds, so it holds at any output rate: 96000 frames at 48000 Hz make 2 s.
        const SoundReader driver(request.driver);
        if (driver.frames() == 0) throw UsageError(quoted(request.driver) + " holds no sound to cross");
        seconds = static_cast<double>(driver.frames()) / driver.sampling_rate();
    }
    RenderRequest render_request;
    render_request.class_name = "trembalk~";
    render_request.arguments = plan.arguments;
    // The driver into inlet 0, the filter into inlet 1; one instance per channel.
    render_request.routes = {{request.driver.string(), request.driver, std::nullopt, 0},
                             {request.filter.string(), request.filter, std::nullopt, 1}};
    render_request.output = request.output;
    render_request.sampling_rate = request.sampling_rate;
    render_request.vector_size = request.settings.vector_size;
    render_request.duration = seconds;
    render_request.messages = plan.messages;
    render_request.extra_search_path = request.extra_search_path;
    render_request.format = request.format;
    render_request.levels = plan.levels;
    render_request.each_channel = true;
    render_request.picture = request.picture;
    render(render_request, console);
}

}  // namespace tamberlyn::cli
