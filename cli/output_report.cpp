/*
 * Turns the counts kept with each written sound into at most two warning lines per file,
 * non-finite samples before clipped ones. A sound with neither adds nothing, and the stream is
 * flushed once at the end.
 */
#include "cli/output_report.h"

#include <string>

namespace tamberlyn::cli {

namespace {

std::string samples(std::int64_t count) { return std::to_string(count) + (count == 1 ? " sample" : " samples"); }

}  // namespace

void report_written_sounds(std::span<const WrittenSound> sounds, std::ostream &out) {
    for (const WrittenSound &sound : sounds) {
        const std::string start = "tamberlyn: warning: '" + sound.target.string() + "': ";
        if (sound.non_finite > 0)
            out << start << samples(sound.non_finite) << " not finite (NaN or infinite), written as 0\n";
        if (sound.clipped > 0)
            out << start << samples(sound.clipped) << " beyond full scale, clipped\n";
    }
    out.flush();
}

}  // namespace tamberlyn::cli
