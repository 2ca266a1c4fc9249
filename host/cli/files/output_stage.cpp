/*
 * Blocks of samples go to a sound writer multiplied by one factor, and their levels are measured
 * after that, so the levels describe what the writer was handed. With a fixed gain this happens
 * block by block. Normalizing needs the peak of the whole output first, so blocks are kept in a
 * temporary file and nothing reaches the writer until finish() works out the factor and replays
 * them along the same path. Levels are found by a fast integer scan, with a slower pass by frame
 * for blocks that hold samples over full scale or not finite.
 */
#include "host/cli/files/output_stage.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "host/cli/errors.h"
#include "toolkit/cpu_features.h"

namespace tamberlyn::cli {

namespace {

// Frames read back at a time by finish(), which keeps its memory use independent of the output's
// length.
constexpr std::int64_t held_block_frames = 4096;

float factor_of(double decibels) { return static_cast<float>(std::pow(10.0, decibels / 20.0)); }

// Whether the factor of `decibels` is a finite float.
bool fits_a_float(double decibels) {
    // The largest float is about 770.6 dB, so 770 passes and 771 does not. The power is taken in
    // double, where it can exceed a float's range and still be compared.
    return std::isfinite(decibels) && std::pow(10.0, decibels / 20.0) <= std::numeric_limits<float>::max();
}

std::string decibels_text(double decibels, const char *format) {
    char text[32];
    std::snprintf(text, sizeof text, format, decibels);
    return text;
}

}  // namespace

namespace {

// One integer maximum, which vectorises where a float one would not.
[[gnu::always_inline]] inline std::int32_t largest_magnitude_bits_body(const float *samples,
                                                                       std::int64_t count) {
    std::int32_t largest = 0;
    for (std::int64_t i = 0; i < count; ++i) {
        // Clearing the sign bit leaves the magnitude, and the bits of non-negative floats sort as
        // integers in the same order as their values. Infinity and NaN sort above every finite
        // number, so one maximum catches them too. For example -0.5 is 0xbf000000 and becomes
        // 0x3f000000, below 1.0 at 0x3f800000.
        const std::int32_t magnitude = std::bit_cast<std::int32_t>(samples[i]) & 0x7fffffff;
        largest = magnitude > largest ? magnitude : largest;
    }
    return largest;
}

#if defined(__x86_64__)
const auto largest_magnitude_bits =
    cpu_has_avx512() ? largest_magnitude_bits_avx512 : largest_magnitude_bits_plain;
#else
const auto largest_magnitude_bits = largest_magnitude_bits_plain;
#endif

// The levels of one channel's samples when none is beyond full scale or not
// finite, the usual case: the largest magnitude's bits give the peak and
// tell whether any sample is above 1 or not finite. Returns false, having
// changed nothing, when some sample is.
bool add_plain_levels(const float *samples, std::int64_t count, float &peak, bool &nonzero) {
    const std::int32_t largest = largest_magnitude_bits(samples, count);
    if (largest > std::bit_cast<std::int32_t>(1.0f)) return false;
    peak = std::max(peak, std::bit_cast<float>(largest));
    // Negative zero has also become 0 by now, so it counts as silence.
    nonzero = nonzero || largest > 0;
    return true;
}

}  // namespace

std::int32_t largest_magnitude_bits_plain(const float *samples, std::int64_t count) {
    return largest_magnitude_bits_body(samples, count);
}

#if defined(__x86_64__)
// The shared body is forced inline so that it is compiled for these instruction sets here. Call
// this only on a processor that has them.
[[gnu::target("avx512f,avx512dq,avx512vl,avx2,fma")]] std::int32_t
largest_magnitude_bits_avx512(const float *samples, std::int64_t count) {
    return largest_magnitude_bits_body(samples, count);
}
#endif

// An empty result means the settings are usable. A normalize target takes precedence, and the gain
// is then not checked, as OutputStage does not apply it either.
std::string level_refusal(const LevelSettings &settings, std::string_view option) {
    const auto refusal = [option](const char *name, double decibels) {
        return "bad " + std::string(option) + name + " " + decibels_text(decibels, "%g") +
               ": give a finite number of dB, at most " +
               decibels_text(std::floor(20.0 * std::log10(std::numeric_limits<float>::max())), "%g");
    };
    if (settings.normalize_db)
        return fits_a_float(*settings.normalize_db) ? "" : refusal("normalize", *settings.normalize_db);
    return fits_a_float(settings.gain_db) ? "" : refusal("gain", settings.gain_db);
}

void Levels::add(std::span<const float *const> channels, std::int64_t count) {
    bool plain = true;
    for (std::size_t c = 0; c < channels.size() && plain; ++c)
        plain = add_plain_levels(channels[c], count, peak, nonzero);
    if (plain) {
        frames += count;
        return;
    }
    // Some sample is beyond full scale or not finite: frame by frame, to find
    // the first of each. The channels scanned above add nothing new here.
    for (std::int64_t i = 0; i < count; ++i) {
        for (std::size_t c = 0; c < channels.size(); ++c) {
            const float sample = channels[c][i];
            if (!std::isfinite(sample)) {
                // The running total is advanced after the loop, so this is a position in the whole
                // output: index 10 of a third block of 512 frames is frame 1034.
                if (not_finite++ == 0) first_not_finite = frames + i;
                nonzero = true;
                // Skipped so that an infinity or NaN affects neither the peak nor the count of
                // samples over full scale.
                continue;
            }
            const float magnitude = std::fabs(sample);
            if (magnitude > 0.0f) nonzero = true;
            peak = std::max(peak, magnitude);
            // The count rises only when the first test holds. Going frame by frame makes the first
            // one found the earliest in time, and within a frame the lowest channel.
            if (magnitude > 1.0f && over++ == 0) {
                first_over = frames + i;
                first_over_channel = static_cast<int>(c);
            }
        }
    }
    frames += count;
}

OutputStage::OutputStage(SoundWriter &writer, LevelSettings settings) : writer_(writer), settings_(settings) {
    if (settings_.normalize_db) {
        held_ = std::tmpfile();
        if (held_ == nullptr)
            throw Failure("cannot hold the output of '" + writer.target().string() +
                          "' for --normalize: " + std::strerror(errno));
    } else {
        gain_ = factor_of(settings_.gain_db);
    }
}

OutputStage::~OutputStage() {
    // Still open here if finish() was never called or threw; closing also removes the temporary
    // file.
    if (held_ != nullptr) std::fclose(held_);
}

void OutputStage::write(std::span<const float *const> channels, std::int64_t frames) {
    if (held_ == nullptr) return pass_on(channels, frames, gain_);
    const auto width = channels.size();
    scratch_.resize(static_cast<std::size_t>(frames) * width);
    for (std::size_t c = 0; c < width; ++c)
        for (std::int64_t i = 0; i < frames; ++i) {
            const float sample = channels[c][i];
            // Held interleaved, so blocks of differing lengths join into one stream. The number of
            // channels must be the same in every call and equal to channels(), which finish() uses
            // to take the stream apart.
            scratch_[static_cast<std::size_t>(i) * width + c] = sample;
            // An infinity in the peak would make the factor 0 and silence the rest. Such samples
            // are still stored and passed on.
            if (std::isfinite(sample)) held_peak_ = std::max(held_peak_, std::fabs(sample));
        }
    if (std::fwrite(scratch_.data(), sizeof(float), scratch_.size(), held_) != scratch_.size())
        throw Failure("cannot hold the output of '" + writer_.target().string() +
                      "' for --normalize: " + std::strerror(errno));
}

void OutputStage::finish() {
    // Nothing is held with a fixed gain, or after an earlier finish().
    if (held_ == nullptr) return;
    // An output without a nonzero finite sample has no peak to divide by and is replayed with
    // gain_ as it stands.
    if (held_peak_ > 0.0f) {
        // The factor rounds to a float; step it down until the peak lands at or below the target.
        const float target = factor_of(*settings_.normalize_db);
        // Divided in double so that a factor too large for a float is noticed before narrowing. A
        // peak of 0.25 with a target of -6 dB (0.5012) gives about 2.005.
        const double factor = static_cast<double>(target) / held_peak_;
        if (factor > std::numeric_limits<float>::max())
            throw Failure("cannot normalize '" + writer_.target().string() + "' to " +
                          decibels_text(*settings_.normalize_db, "%+.1f") + " dBFS: its peak, " +
                          decibels_text(20.0 * std::log10(held_peak_), "%+.1f") +
                          " dBFS, is too low to reach it (the factor would pass the largest float)");
        gain_ = static_cast<float>(factor);
        while (held_peak_ * gain_ > target) gain_ = std::nextafter(gain_, 0.0f);
    }
    const auto width = static_cast<std::size_t>(channels());
    // A stream must be repositioned between writing and reading, and the replay starts from the
    // first frame.
    std::rewind(held_);
    std::vector<float> interleaved(static_cast<std::size_t>(held_block_frames) * width);
    std::vector<std::vector<float>> planar(width, std::vector<float>(held_block_frames));
    std::vector<const float *> pointers;
    for (const auto &channel : planar) pointers.push_back(channel.data());
    for (;;) {
        // One item is a whole frame, so the result counts frames and the last block may be short.
        const std::size_t got =
            std::fread(interleaved.data(), sizeof(float) * width, held_block_frames, held_);
        if (got == 0) break;
        for (std::size_t c = 0; c < width; ++c)
            for (std::size_t i = 0; i < got; ++i) planar[c][i] = interleaved[i * width + c];
        pass_on(pointers, static_cast<std::int64_t>(got), gain_);
    }
    // A read of nothing means either the end or an error; this tells them apart.
    if (std::ferror(held_))
        throw Failure("cannot read back the output of '" + writer_.target().string() + "' for --normalize");
    std::fclose(held_);
    // Keeps the destructor from closing the file a second time.
    held_ = nullptr;
}

void OutputStage::pass_on(std::span<const float *const> channels, std::int64_t frames, float factor) {
    // A factor of exactly 1 hands over the caller's own buffers, with no copy and no change to a
    // bit.
    if (factor == 1.0f) {
        levels_.add(channels, frames);
        writer_.write(channels, frames);
        return;
    }
    const auto width = channels.size();
    // Laid out channel after channel here, unlike the interleaved use in write(). It is sized
    // before pointers into it are taken, because growing may move it.
    scratch_.resize(static_cast<std::size_t>(frames) * width);
    std::vector<const float *> scaled(width);
    for (std::size_t c = 0; c < width; ++c) {
        float *out = scratch_.data() + c * static_cast<std::size_t>(frames);
        for (std::int64_t i = 0; i < frames; ++i) out[i] = channels[c][i] * factor;
        scaled[c] = out;
    }
    // Measured after scaling, so a 0.8 raised by 6 dB counts as 1.6, beyond full scale.
    levels_.add(scaled, frames);
    writer_.write(scaled, frames);
}

}  // namespace tamberlyn::cli
