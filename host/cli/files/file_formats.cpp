/*
 * Looks up a target's extension in one table of containers and derives from the row found both the
 * sample type to use and the libsndfile format word. A caller first passes the requested type
 * through output_sample_format(), which fills in the default and refuses what the container cannot
 * hold, then gives the result to sndfile_output_format(), which does not check the pairing again.
 * The list of extensions in the error text comes from the same table, so a new row is both
 * accepted and listed.
 */
#include "host/cli/files/file_formats.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>

#include <sndfile.h>

#include "host/cli/errors.h"

namespace tamberlyn::cli {

namespace {

struct Container {
    std::string_view extension;  // lower case, without the dot
    std::string_view name;       // for error lines
    int major;                   // SF_FORMAT_WAV, ...
    bool holds_float;
    bool lossy;  // Ogg Vorbis: no sample type
};

// WAV must stay the last row: container_of() takes containers.back() for a name without an
// extension.
constexpr std::array containers = {
    Container{"aif", "AIFF", SF_FORMAT_AIFF, true, false},
    Container{"aiff", "AIFF", SF_FORMAT_AIFF, true, false},
    Container{"au", "AU", SF_FORMAT_AU, true, false},
    Container{"caf", "CAF", SF_FORMAT_CAF, true, false},
    Container{"flac", "FLAC", SF_FORMAT_FLAC, false, false},
    Container{"oga", "Ogg Vorbis", SF_FORMAT_OGG, false, true},
    Container{"ogg", "Ogg Vorbis", SF_FORMAT_OGG, false, true},
    Container{"rf64", "RF64", SF_FORMAT_RF64, true, false},
    Container{"w64", "W64", SF_FORMAT_W64, true, false},
    Container{"wav", "WAV", SF_FORMAT_WAV, true, false},
};

std::string lower(std::string text) {
    // The parameter is unsigned because std::tolower is undefined for negative values, which a
    // plain char may hold for non-ASCII bytes.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

const Container &container_of(const std::filesystem::path &target) {
    const std::string extension = target.extension().string();
    if (extension.empty()) return containers.back();  // WAV
    // "take.WAV" has the extension ".WAV", which becomes "wav" and finds its row. "take." has the
    // extension ".", so the empty string is looked up, matches no row and is refused rather than
    // taken as WAV.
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
    if (container.lossy) {
        if (requested)
            throw UsageError("cannot write '" + target.string() + "' as " + format_name(*requested) + ": " +
                             std::string(container.name) +
                             " is lossy and has no sample type; leave out --format");
        // Only fills the return value: sndfile_output_format() ignores the sample type for a lossy
        // container.
        return SampleFormat::float32;
    }
    // With no request, "a.wav" gets float32 and "a.flac" gets pcm24.
    if (!requested) return container.holds_float ? SampleFormat::float32 : SampleFormat::pcm24;
    if (*requested == SampleFormat::float32 && !container.holds_float)
        throw UsageError("cannot write '" + target.string() + "' as float: " + std::string(container.name) +
                         " holds pcm16 or pcm24 samples");
    return *requested;
}

int sndfile_output_format(const std::filesystem::path &target, SampleFormat format) {
    const Container &container = container_of(target);
    // Must come before the switch, which would otherwise combine the Ogg container with a PCM or
    // float encoding.
    if (container.lossy) return container.major | SF_FORMAT_VORBIS;
    switch (format) {
    case SampleFormat::pcm16: return container.major | SF_FORMAT_PCM_16;
    case SampleFormat::pcm24: return container.major | SF_FORMAT_PCM_24;
    case SampleFormat::float32: break;
    }
    return container.major | SF_FORMAT_FLOAT;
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
