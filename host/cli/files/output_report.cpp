/*
 * Turns the writer's counts and the measured levels of each sound into warning lines. The writer's
 * counts tell what was changed in the file, the levels tell what it was handed; together they
 * decide the wording, and a sound with nothing to report produces no line.
 */
#include "host/cli/files/output_report.h"

#include <cmath>
#include <cstdio>
#include <string>

namespace tamberlyn::cli {

namespace {

std::string samples(std::int64_t count) {
    return std::to_string(count) + (count == 1 ? " sample" : " samples");
}

// "0.512 s"
std::string seconds(std::int64_t frame, int sampling_rate) {
    char text[32];
    // Frame 24576 at 48000 gives "0.512 s".
    std::snprintf(text, sizeof text, "%.3f s", static_cast<double>(frame) / sampling_rate);
    return text;
}

// "+6.0 dBFS"
std::string dbfs(float magnitude) {
    char text[32];
    // Magnitude 2 gives 20 * log10(2) = 6.02, shown as "+6.0 dBFS"; a peak barely above 1, such as
    // 1.001, shows as "+0.0 dBFS".
    std::snprintf(text, sizeof text, "%+.1f dBFS", 20.0 * std::log10(static_cast<double>(magnitude)));
    return text;
}

}  // namespace

void report_written_sounds(std::span<const WrittenSound> sounds, std::span<const Levels> levels,
                           int sampling_rate, std::ostream &out) {
    for (std::size_t i = 0; i < sounds.size(); ++i) {
        const WrittenSound &sound = sounds[i];
        const Levels &level = levels[i];
        const std::string start = "tamberlyn: warning: '" + sound.target.string() + "': ";
        // The writer's count goes first, and the else keeps the same samples from being reported
        // twice.
        if (sound.non_finite > 0)
            out << start << samples(sound.non_finite) << " not finite (NaN or infinite), written as 0\n";
        else if (level.not_finite > 0)
            out << start << samples(level.not_finite) << " not finite (NaN or infinite), the first at "
                << seconds(level.first_not_finite, sampling_rate) << '\n';
        // Infinite samples are not in this count or in the peak, so the logarithm gets a finite
        // value above 1.
        if (level.over > 0) {
            const bool clipped = sound.clipped > 0;
            out << start << samples(level.over) << " beyond full scale" << (clipped ? ", clipped" : "")
                << "; peak " << dbfs(level.peak) << ", the first at "
                << seconds(level.first_over, sampling_rate) << " (channel " << level.first_over_channel + 1
                << ")" << (clipped ? "" : "; lower it with --gain or --normalize") << '\n';
        }
        // A NaN or infinite sample also sets nonzero, so such a file is not called silent; nor is
        // one with no frames.
        if (!level.nonzero && level.frames > 0)
            out << start
                << "entirely silent (a sampler never told to record? an input channel feeding a control "
                   "inlet? see "
                   "'tamberlyn info CLASS')\n";
    }
    out.flush();
}

}  // namespace tamberlyn::cli
