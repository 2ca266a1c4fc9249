/*
 * One table row per extension says what its container can hold, and the public functions look up
 * the target's row and answer from it. An extension with no row raises the same UsageError
 * whichever function is asked first. A sample type is settled by output_sample_format and then
 * passed to sndfile_output_format, which turns it into libsndfile's format word. Size limits and
 * the rate check are separate questions about the same row.
 */
#include "host/cli/files/file_formats.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <limits>
#include <string_view>

#include <sndfile.h>

#include "host/cli/errors.h"

namespace tamberlyn::cli {

namespace {

// Which rates a container stores.
enum class Rates {
    any,   // a 32-bit or wider field
    aiff,  // up to 2^30 - 1 Hz: libsndfile's conversion to AIFF's 80-bit float goes wrong above
    flac,  // up to 65535 Hz, and multiples of 10 Hz up to 655350 Hz: what FLAC's frame headers hold
    ogg,   // up to 200000 Hz: the Vorbis encoder has no setup above
};

constexpr int most_aiff_rate = (1 << 30) - 1;
constexpr int most_flac_rate_in_hz = 65535;
// Ten times the limit above: the frame header's 16-bit rate can count tens of hertz instead of
// single ones.
constexpr int most_flac_rate = 655350;
constexpr int most_ogg_rate = 200000;

constexpr std::int64_t any_length = std::numeric_limits<std::int64_t>::max();
// The largest 36-bit count, 68719476735 frames.
constexpr std::int64_t most_flac_frames = (std::int64_t{1} << 36) - 1;

struct Container {
    std::string_view extension;  // lower case, without the dot
    std::string_view name;       // for error lines
    int major;                   // SF_FORMAT_WAV, ...
    bool holds_float;
    bool lossy;  // Ogg Vorbis: no sample type
    Rates rates;
    bool sized_in_32_bits;
    std::int64_t most_frames;
};

// WAV must stay last, because container_of takes the last row for a name without an extension. The
// order is also the one in which error lines list the extensions.
constexpr std::array containers = {
    Container{"aif", "AIFF", SF_FORMAT_AIFF, true, false, Rates::aiff, true, any_length},
    Container{"aiff", "AIFF", SF_FORMAT_AIFF, true, false, Rates::aiff, true, any_length},
    // AU's 32-bit size says "unknown" past 2 GiB, and readers take the file's length.
    Container{"au", "AU", SF_FORMAT_AU, true, false, Rates::any, false, any_length},
    Container{"caf", "CAF", SF_FORMAT_CAF, true, false, Rates::any, false, any_length},
    Container{"flac", "FLAC", SF_FORMAT_FLAC, false, false, Rates::flac, false, most_flac_frames},
    Container{"oga", "Ogg Vorbis", SF_FORMAT_OGG, false, true, Rates::ogg, false, any_length},
    Container{"ogg", "Ogg Vorbis", SF_FORMAT_OGG, false, true, Rates::ogg, false, any_length},
    Container{"rf64", "RF64", SF_FORMAT_RF64, true, false, Rates::any, false, any_length},
    Container{"w64", "W64", SF_FORMAT_W64, true, false, Rates::any, false, any_length},
    Container{"wav", "WAV", SF_FORMAT_WAV, true, false, Rates::any, true, any_length},
};

std::string lower(std::string text) {
    // Taken as unsigned char because tolower is undefined for negative values, which bytes beyond
    // ASCII can have where char is signed.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

const Container &container_of(const std::filesystem::path &target) {
    // Only the part from the last dot counts, dot included: "take.1.FLAC" gives ".FLAC", looked up
    // as "flac". A name that is just ".wav" has no extension by the library's rule and so becomes
    // WAV, while "take." gives "." and is refused as unknown.
    const std::string extension = target.extension().string();
    if (extension.empty()) return containers.back();  // WAV
    const std::string wanted = lower(extension.substr(1));
    for (const auto &container : containers)
        if (container.extension == wanted) return container;
    throw UsageError("cannot write '" + target.string() + "': no sound format has the extension " +
                     extension + "; these are written: " + writable_extensions());
}

const char *format_name(SampleFormat format) {
    switch (format) {
    case SampleFormat::pcm16: return "pcm16";
    case SampleFormat::pcm24: return "pcm24";
    case SampleFormat::float32: break;
    }
    return "float";
}

}  // namespace

SampleFormat output_sample_format(const std::filesystem::path &target,
                                  std::optional<SampleFormat> requested) {
    const Container &container = container_of(target);
    // A lossy container refuses even a type that another container would accept, since there is no
    // choice to honour. The float32 returned without a request is a placeholder that
    // sndfile_output_format ignores for such containers.
    if (container.lossy) {
        if (requested)
            throw UsageError("cannot write '" + target.string() + "' as " + format_name(*requested) + ": " +
                             std::string(container.name) +
                             " is lossy and has no sample type; leave out --format");
        return SampleFormat::float32;
    }
    // Without a request the widest type the container holds is taken: float, or pcm24 for FLAC.
    if (!requested) return container.holds_float ? SampleFormat::float32 : SampleFormat::pcm24;
    if (*requested == SampleFormat::float32 && !container.holds_float)
        throw UsageError("cannot write '" + target.string() + "' as float: " + std::string(container.name) +
                         " holds pcm16 or pcm24 samples");
    return *requested;
}

// Relies on the type having been accepted for this same target; it combines container and encoding
// without consulting holds_float.
int sndfile_output_format(const std::filesystem::path &target, SampleFormat format) {
    const Container &container = container_of(target);
    if (container.lossy) return container.major | SF_FORMAT_VORBIS;
    switch (format) {
    case SampleFormat::pcm16: return container.major | SF_FORMAT_PCM_16;
    case SampleFormat::pcm24: return container.major | SF_FORMAT_PCM_24;
    case SampleFormat::float32: break;
    }
    return container.major | SF_FORMAT_FLOAT;
}

ContainerLimits container_limits(const std::filesystem::path &target) {
    const Container &container = container_of(target);
    // The name views a string literal in the table, so it stays valid after the call.
    return {container.name, container.sized_in_32_bits, container.most_frames};
}

void check_output_rate(const std::filesystem::path &target, int sampling_rate) {
    const Container &container = container_of(target);
    // Built before the switch so that the three refusals share their opening words.
    const std::string refused =
        "cannot write '" + target.string() + "' at " + std::to_string(sampling_rate) + " Hz: ";
    switch (container.rates) {
    case Rates::any: return;
    case Rates::aiff:
        if (sampling_rate > most_aiff_rate)
            throw UsageError(refused + "AIFF files are written at rates up to " +
                             std::to_string(most_aiff_rate) + " Hz");
        return;
    case Rates::flac:
        // Up to 65535 Hz any whole rate passes, so 44101 is fine. Above that it must be a multiple
        // of 10 no greater than 655350: 96000 passes, 70001 is refused.
        if (sampling_rate > most_flac_rate_in_hz &&
            (sampling_rate > most_flac_rate || sampling_rate % 10 != 0))
            throw UsageError(refused + "FLAC holds rates up to " + std::to_string(most_flac_rate_in_hz) +
                             " Hz, and multiples of 10 Hz up to " + std::to_string(most_flac_rate) + " Hz");
        return;
    case Rates::ogg:
        if (sampling_rate > most_ogg_rate)
            throw UsageError(refused + "Ogg Vorbis encodes rates up to " + std::to_string(most_ogg_rate) +
                             " Hz");
        return;
    }
}

std::string writable_extensions() {
    std::string list;
    for (const auto &container : containers) {
        if (!list.empty()) list += ' ';
        list += '.';
        list += container.extension;
    }
    return list;
}

}  // namespace tamberlyn::cli
