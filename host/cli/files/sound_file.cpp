/*
 * Turns sound files into float channels at a wanted sampling rate, and float channels into sound
 * files through libsndfile. When reading, a file whose header leaves its length open is counted on
 * opening; samples then pass through read_file, the soxr resampler if one was made, and an
 * interleaved buffer that read splits into channels. When writing, plan settles the container and
 * its frame limit, libsndfile takes over the descriptor of a PendingFile, and commit closes the
 * sound file before it is put in place. The rate must be chosen before the first read, because
 * delivered_ and frames_ are compared at the same rate.
 */
#include "host/cli/files/sound_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

#include "host/cli/errors.h"
#include "host/cli/files/file_formats.h"

namespace tamberlyn::cli {

namespace {

// Bytes a libsndfile WAV or AIFF header takes beyond its fixed part, at
// most: the format, fact and peak chunks (a peak chunk holds 8 bytes per
// channel).
constexpr std::uint64_t wav_header_allowance = 4096;
// Twice what the peak chunk needs, so the reserve grows with the channel count: 4096 + 2 * 16 =
// 4128 bytes for stereo.
constexpr std::uint64_t wav_header_bytes_per_channel = 16;

// libsndfile's text for a failed system call, "System error : REASON.", as REASON.
std::string plain_reason(std::string text) {
    // "System error : No space left on device." becomes "No space left on device"; any text
    // without this prefix is returned whole, full stop included.
    constexpr std::string_view system = "System error : ";
    if (!text.starts_with(system)) return text;
    text.erase(0, system.size());
    if (text.ends_with('.')) text.pop_back();
    return text;
}

int sample_bytes(SampleFormat format) {
    switch (format) {
    case SampleFormat::pcm16: return 2;
    case SampleFormat::pcm24: return 3;
    case SampleFormat::float32: break;
    }
    return 4;
}

// "1 h 2 min 3 s", "4.5 s".
std::string duration_text(double seconds) {
    char text[64];
    // Three significant digits, so 59.96 comes out as "60 s" although it is below the minute.
    if (seconds < 60) {
        std::snprintf(text, sizeof text, "%.3g s", seconds);
        return text;
    }
    // The fraction is dropped: 3723.9 becomes 3723, which is 3723 / 3600 = 1 h, 3723 / 60 % 60 = 2
    // min and 3723 % 60 = 3 s.
    const auto whole = static_cast<long long>(seconds);
    if (whole < 3600)
        std::snprintf(text, sizeof text, "%lld min %lld s", whole / 60, whole % 60);
    else
        std::snprintf(text, sizeof text, "%lld h %lld min %lld s", whole / 3600, whole / 60 % 60, whole % 60);
    return text;
}

// Only a capital A brings "an", which is enough for container names such as AIFF; the name must
// not be empty.
std::string with_article(std::string_view name) {
    return std::string(name.front() == 'A' ? "an " : "a ") + std::string(name);
}

// libsndfile gives SF_COUNT_MAX, or for a stream whose header leaves its size
// open (AU's 0xFFFFFFFF) what fits in SF_COUNT_MAX bytes: no real sound is
// within a sixteenth of that.
bool states_its_length(const SF_INFO &info) {
    // Divides the limit rather than multiplying the frames, which could overflow; max() keeps a
    // channel count of 0 from being a divisor.
    return info.frames < SF_COUNT_MAX / 16 / std::max(info.channels, 1);
}

}  // namespace

SampleFormat parse_sample_format(std::string_view name) {
    if (name == "float") return SampleFormat::float32;
    if (name == "pcm16") return SampleFormat::pcm16;
    if (name == "pcm24") return SampleFormat::pcm24;
    throw UsageError("unknown sample format '" + std::string(name) + "': use float, pcm16 or pcm24");
}

// The directory and access checks come before sf_open only for the sake of clearer messages;
// sf_open can still fail after them.
SoundReader::SoundReader(const std::filesystem::path &path) : path_(path) {
    std::error_code ignored;
    if (std::filesystem::is_directory(path, ignored))
        throw Failure("cannot open input " + quoted(path) + ": is a directory");
    // libsndfile words system errors oddly; name a missing or unreadable file plainly.
    if (access(path.c_str(), R_OK) != 0)
        throw Failure("cannot open input " + quoted(path) + ": " + std::strerror(errno));
    file_.reset(sf_open(path.c_str(), SFM_READ, &info_));
    if (!file_) throw Failure("cannot open input " + quoted(path) + ": " + sf_strerror(nullptr));
    // Must come before frames_ is copied, since counting replaces info_.frames.
    if (!states_its_length(info_)) count_frames();
    rate_ = info_.samplerate;
    frames_ = info_.frames;
}

// Finds the length by decoding the whole file once, then makes the samples available again: by a
// seek to the start, or from held_ when the input cannot seek, which keeps all of it in memory.
void SoundReader::count_frames() {
    // A stream that cannot be read again from the start is held as it is counted.
    const bool hold = info_.seekable == 0;
    const auto width = static_cast<std::size_t>(info_.channels);
    std::vector<float> block(4096 * width);
    std::int64_t counted = 0;
    for (sf_count_t got; (got = sf_readf_float(file_.get(), block.data(), 4096)) > 0;) {
        if (hold)
            held_.insert(held_.end(), block.begin(),
                         block.begin() + static_cast<std::ptrdiff_t>(got * width));
        counted += got;
    }
    // The loop ends on 0 both at the end of the sound and on an error, so only the error state
    // tells a damaged file from a complete one.
    if (sf_error(file_.get()) != SF_ERR_NO_ERROR)
        throw Failure("cannot read input " + quoted(path_) + ": " + sf_strerror(file_.get()));
    info_.frames = counted;
    if (hold) {
        // From 0 upwards this is a frame position in held_, and it switches read_file from the
        // file to memory.
        held_read_ = 0;
        return;
    }
    // libsndfile cannot seek in a FLAC without frames, and needs not.
    if (counted > 0 && sf_seek(file_.get(), 0, SEEK_SET) != 0)
        throw Failure("cannot read input " + quoted(path_) +
                      ": it does not say its length, and it cannot be read again from the start");
}

// Gives the next frames at the file's own rate, from the file or from held_. Fewer than asked
// means the sound has ended, which read_interleaved relies on to notice the end.
std::int64_t SoundReader::read_file(float *interleaved, std::int64_t frames) {
    if (held_read_ < 0) {
        const std::int64_t got = std::max<sf_count_t>(sf_readf_float(file_.get(), interleaved, frames), 0);
        if (got < frames && sf_error(file_.get()) != SF_ERR_NO_ERROR)
            throw Failure("cannot read input " + quoted(path_) + ": " + sf_strerror(file_.get()));
        return got;
    }
    const auto width = static_cast<std::int64_t>(info_.channels);
    // held_ counts floats, the position counts frames: with 20 floats of stereo and 8 frames read,
    // 20 / 2 - 8 = 2 frames are left.
    const std::int64_t got = std::min(frames, static_cast<std::int64_t>(held_.size()) / width - held_read_);
    std::copy_n(held_.begin() + held_read_ * width, got * width, interleaved);
    held_read_ += got;
    return got;
}

SoundReader::~SoundReader() { soxr_delete(resampler_); }

// Only sets up the conversion; read_interleaved does the work. Once a resampler exists further
// calls change nothing, so the first rate stands.
void SoundReader::resample_to(int rate) {
    if (rate == info_.samplerate || resampler_ != nullptr) return;
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, 0);
    soxr_error_t error = nullptr;
    resampler_ = soxr_create(info_.samplerate, rate, static_cast<unsigned>(info_.channels), &error, &io,
                             &quality, nullptr);
    // Reset to null before throwing, so that the destructor does not delete the resampler a second
    // time.
    if (error != nullptr) {
        soxr_delete(resampler_);
        resampler_ = nullptr;
        throw Failure("cannot resample input " + quoted(path_) + " from " + std::to_string(info_.samplerate) +
                      " Hz to " + std::to_string(rate) + " Hz: " + error);
    }
    rate_ = rate;
    // The length is rounded to the nearest frame: 100 frames from 44100 to 48000 Hz are 108.84, so
    // 109. read_interleaved stops there even if the resampler could give more.
    frames_ = std::llround(static_cast<double>(info_.frames) * rate / info_.samplerate);
}

// Fills interleaved_ from its start and returns the frames obtained; the buffer is sized for all
// the frames asked, and what lies past the returned count is not meaningful.
std::int64_t SoundReader::read_interleaved(std::int64_t frames) {
    const auto width = static_cast<std::size_t>(info_.channels);
    interleaved_.resize(static_cast<std::size_t>(frames) * width);
    // Never goes past the stated length: with 1000 frames in all and 900 delivered, a request for
    // 256 wants 100, and later ones want 0.
    const std::int64_t wanted = std::clamp<std::int64_t>(frames_ - delivered_, 0, frames);
    std::int64_t got = 0;
    if (resampler_ == nullptr) {
        got = read_file(interleaved_.data(), wanted);
    } else {
        // The file is read in blocks; what the resampler has not taken yet
        // waits in file_block_ from pending_offset on.
        constexpr std::int64_t block = 4096;
        while (got < wanted) {
            // Refilled only when everything has been taken, as a refill overwrites the block. A
            // file of exactly 4096 frames ends on a second read that gives 0.
            if (pending_ == 0 && !file_ended_) {
                file_block_.resize(static_cast<std::size_t>(block) * width);
                pending_ = read_file(file_block_.data(), block);
                pending_offset_ = 0;
                file_ended_ = pending_ < block;
            }
            // No input (a null pointer) after the file's end drains the resampler.
            const bool draining = pending_ == 0;
            const float *in =
                draining ? nullptr : file_block_.data() + static_cast<std::size_t>(pending_offset_) * width;
            std::size_t taken = 0;
            std::size_t made = 0;
            if (const soxr_error_t error =
                    soxr_process(resampler_, in, static_cast<std::size_t>(pending_), &taken,
                                 interleaved_.data() + static_cast<std::size_t>(got) * width,
                                 static_cast<std::size_t>(wanted - got), &made))
                throw Failure("cannot resample input " + quoted(path_) + ": " + error);
            // soxr may take only part of the input when the output is full; the rest stays for the
            // next turn or the next call.
            pending_ -= static_cast<std::int64_t>(taken);
            pending_offset_ += static_cast<std::int64_t>(taken);
            got += static_cast<std::int64_t>(made);
            // A drained resampler that makes nothing has no more to give; without this the loop
            // would not end when the rounded length is a frame too long.
            if (draining && made == 0) break;
        }
    }
    delivered_ += got;
    return got;
}

// Past the end of the sound the channels are filled with zeros, so callers get full blocks. Output
// channels beyond those of the file are left untouched.
void SoundReader::read(std::span<float *const> channels, std::int64_t frames) {
    const auto width = static_cast<std::size_t>(info_.channels);
    const auto filled = static_cast<std::size_t>(read_interleaved(frames));
    for (std::size_t c = 0; c < channels.size() && c < width; ++c) {
        float *out = channels[c];
        for (std::size_t i = 0; i < filled; ++i) out[i] = interleaved_[i * width + c];
        std::fill(out + filled, out + frames, 0.0f);
    }
}

// The context is printed directly before the quoted path, so it has to bring its own trailing
// space.
void match_sampling_rate(SoundReader &reader, int rate, const std::string &context) {
    if (reader.sampling_rate() == rate) return;
    reader.resample_to(rate);
    std::fprintf(stderr, "tamberlyn: note: %s%s is at %d Hz; resampled to %d Hz\n", context.c_str(),
                 quoted(reader.path()).c_str(), reader.file_sampling_rate(), rate);
}

// For stereo 4294967295 - 4096 - 32 = 4294963167 bytes, which at 4 bytes a frame (16-bit) is
// 1073740791 frames, a little over 6 h 12 min at 48000 Hz.
std::uint64_t most_sample_bytes_in_32_bits(int channels) {
    return 0xFFFFFFFFull - wav_header_allowance -
           wav_header_bytes_per_channel * static_cast<std::uint64_t>(channels);
}

// Chooses before anything is rendered. A known length that fits keeps the container; a WAV that is
// too long or of unknown length becomes RF64; any other container is refused if too long, and if
// the length is unknown it keeps its limit for write to enforce.
SoundWriter::Plan SoundWriter::plan(const std::filesystem::path &target, int channels, int sampling_rate,
                                    SampleFormat format, std::optional<std::int64_t> most_frames) {
    check_output_rate(target, sampling_rate);
    const ContainerLimits limits = container_limits(target);
    Plan plan{sndfile_output_format(target, format), limits.most_frames,
              with_article(limits.name) + " file cannot hold more than " +
                  (limits.sized_in_32_bits ? "4 GiB" : std::to_string(limits.most_frames) + " frames")};
    if (limits.sized_in_32_bits) {
        const auto bytes_per_frame = static_cast<std::uint64_t>(sample_bytes(format) * channels);
        // The container may have a frame limit of its own below the one that follows from its
        // 32-bit sizes; the smaller counts.
        plan.most_frames = std::min<std::int64_t>(
            plan.most_frames,
            static_cast<std::int64_t>(most_sample_bytes_in_32_bits(channels) / bytes_per_frame));
    }
    if (most_frames && *most_frames <= plan.most_frames) return plan;
    if ((plan.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_WAV) {
        // Past plain WAV's 32-bit sizes the file is RF64, which has 64-bit ones.
        plan.format = (plan.format & ~SF_FORMAT_TYPEMASK) | SF_FORMAT_RF64;
        plan.most_frames = std::numeric_limits<std::int64_t>::max();
    } else if (most_frames) {
        const double rate = sampling_rate;
        throw UsageError("cannot write " + quoted(target) + ": " + plan.limit_text + ", " +
                         duration_text(static_cast<double>(plan.most_frames) / rate) + " of " +
                         std::to_string(channels) + " channel" + (channels == 1 ? "" : "s") + " at " +
                         std::to_string(sampling_rate) + " Hz, and this output is " +
                         duration_text(static_cast<double>(*most_frames) / rate) +
                         " long; write .caf, .w64 or .wav (RF64) instead");
    }
    return plan;
}

SoundWriter::SoundWriter(const std::filesystem::path &target, int channels, int sampling_rate,
                         SampleFormat format, std::optional<std::int64_t> most_frames, bool live_take)
    : plan_(plan(target, channels, sampling_rate, format, most_frames)),
      pending_(target, "output", PendingFile::Target::rewindable, live_take), live_take_(live_take),
      channels_(channels), pcm_(format != SampleFormat::float32), written_{.target = target} {
    // A failure from here on throws out of the constructor, so ~SoundWriter does not run; the
    // destructor of pending_ still does and removes the temporary.
    SF_INFO info{};
    info.samplerate = sampling_rate;
    info.channels = channels;
    info.format = plan_.format;
    if (!sf_format_check(&info))
        pending_.fail("the format cannot hold " + std::to_string(channels) + " channels at " +
                      std::to_string(sampling_rate) + " Hz");
    file_ = sf_open_fd(pending_.descriptor(), SFM_WRITE, &info, SF_TRUE);
    if (file_ == nullptr) pending_.fail(plain_reason(sf_strerror(nullptr)));
    // libsndfile closes the descriptor with the file.
    pending_.release_descriptor();
    // PCM samples beyond full scale are clipped rather than wrapped around.
    sf_command(file_, SFC_SET_CLIPPING, nullptr, SF_TRUE);
}

// Without a commit the temporary is removed by pending_, whose destructor runs after this one. A
// live take with frames is kept instead, for a later writer of the same target to recover; after a
// commit the mark has no effect.
SoundWriter::~SoundWriter() {
    if (file_ != nullptr) sf_close(file_);
    if (live_take_ && written_.frames > 0) pending_.keep_temporary();
}

void SoundWriter::write(std::span<const float *const> channels, std::int64_t frames) {
    // Subtracts instead of adding, because the sum could overflow when the limit is the largest
    // int64. A block that would pass the limit is refused whole.
    if (frames > plan_.most_frames - written_.frames) pending_.fail(plan_.limit_text);
    const auto width = static_cast<std::size_t>(channels_);
    // One channel of floats needs neither interleaving nor limiting: written as it is.
    if (width == 1 && !pcm_ && !channels.empty()) {
        if (sf_writef_float(file_, channels[0], frames) != frames)
            pending_.fail(plain_reason(sf_strerror(file_)));
        written_.frames += frames;
        return;
    }
    interleaved_.resize(static_cast<std::size_t>(frames) * width);
    for (std::size_t c = 0; c < width; ++c) {
        // A channel that is missing or null is written as silence.
        const float *in = c < channels.size() ? channels[c] : nullptr;
        for (std::size_t i = 0; i < static_cast<std::size_t>(frames); ++i)
            interleaved_[i * width + c] = in != nullptr ? in[i] : 0.0f;
    }
    // libsndfile would turn NaN and infinities into full-scale clicks: they
    // become 0. Values beyond full scale are clamped to it, as libsndfile's
    // clipping (still needed for 1.0 itself) would do, and counted.
    if (pcm_) {
        // Without branches, so that it vectorises.
        std::int64_t non_finite = 0;
        std::int64_t clipped = 0;
        for (float &sample : interleaved_) {
            const float magnitude = std::abs(sample);
            const bool finite = magnitude <= std::numeric_limits<float>::max();  // false for NaN too
            // An infinity counts as not finite and not as clipped. The samples 1.5, NaN and -0.3
            // become 1, 0 and -0.3, with one clipped and one not finite.
            const bool beyond = finite & (magnitude > 1.0f);
            non_finite += !finite;
            clipped += beyond;
            const float limited = sample > 1.0f ? 1.0f : sample < -1.0f ? -1.0f : sample;
            sample = finite ? limited : 0.0f;
        }
        written_.non_finite += non_finite;
        written_.clipped += clipped;
    }
    if (sf_writef_float(file_, interleaved_.data(), frames) != frames)
        pending_.fail(plain_reason(sf_strerror(file_)));
    written_.frames += frames;
}

// Brings the header up to date with the samples so far, so that a take whose process is killed
// later can still be opened up to this point.
void SoundWriter::checkpoint() {
    if (file_ == nullptr) return;
    sf_command(file_, SFC_UPDATE_HEADER_NOW, nullptr, 0);
    if (const int error = sf_error(file_); error != SF_ERR_NO_ERROR)
        pending_.fail(plain_reason(sf_error_number(error)));
}

// Ends the sound file and checks the result without renaming it. A second call returns at once,
// which lets commit follow an earlier finish.
void SoundWriter::finish() {
    if (file_ == nullptr) return;
    // libsndfile writes a FLAC's header with its first samples: without any
    // the file would stay empty, which no reader opens.
    if ((plan_.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC && written_.frames == 0)
        sf_command(file_, SFC_UPDATE_HEADER_NOW, nullptr, 0);
    sf_write_sync(file_);
    const int closed = sf_close(file_);
    // Cleared before the error check, since fail throws and the destructor would otherwise close
    // the file again. The handle is gone by then, so the message comes from the returned code.
    file_ = nullptr;
    if (closed != SF_ERR_NO_ERROR) pending_.fail(plain_reason(sf_error_number(closed)));
    pending_.finish();
    // Every sound file has a header; an empty one must not replace a good file.
    struct stat status {};
    // A direct target such as a device has no meaningful size, so only a temporary is checked.
    if (!pending_.direct() && stat(pending_.contents().c_str(), &status) == 0 && status.st_size == 0)
        pending_.fail("the sound library wrote nothing");
}

// finish throws on failure, so an incomplete file does not reach the rename and an existing target
// stays as it was.
void SoundWriter::commit() {
    finish();
    pending_.put_in_place();
}

}  // namespace tamberlyn::cli
