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

std::string quoted(const std::filesystem::path &path) { return "'" + path.string() + "'"; }

// Bytes a libsndfile WAV header takes beyond its fixed part, at most: the
// format, fact and peak chunks (the peak chunk holds 8 bytes per channel).
constexpr std::uint64_t wav_header_allowance = 4096;
constexpr std::uint64_t wav_header_bytes_per_channel = 16;

// libsndfile's text for a failed system call, "System error : REASON.", as REASON.
std::string plain_reason(std::string text) {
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

// The target itself, unless it is a FIFO or a socket: libsndfile completes
// a WAV header by rewinding, which these cannot do. Checked before the
// target is opened, since opening a FIFO waits for a reader.
const std::filesystem::path &seekable_target(const std::filesystem::path &target) {
    struct stat status {};
    if (stat(target.c_str(), &status) == 0 && (S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode)))
        throw Failure(
            "cannot write output " + quoted(target) + ": is a " +
            (S_ISFIFO(status.st_mode) ? "FIFO" : "socket") +
            "; a sound file's header is completed at the end, which needs a file that can be rewound");
    return target;
}

}  // namespace

SampleFormat parse_sample_format(std::string_view name) {
    if (name == "float") return SampleFormat::float32;
    if (name == "pcm16") return SampleFormat::pcm16;
    if (name == "pcm24") return SampleFormat::pcm24;
    throw UsageError("unknown sample format '" + std::string(name) + "': use float, pcm16 or pcm24");
}

SoundReader::SoundReader(const std::filesystem::path &path) : path_(path) {
    std::error_code ignored;
    if (std::filesystem::is_directory(path, ignored))
        throw Failure("cannot open input " + quoted(path) + ": is a directory");
    // libsndfile words system errors oddly; name a missing or unreadable file plainly.
    if (access(path.c_str(), R_OK) != 0)
        throw Failure("cannot open input " + quoted(path) + ": " + std::strerror(errno));
    file_ = sf_open(path.c_str(), SFM_READ, &info_);
    if (file_ == nullptr) throw Failure("cannot open input " + quoted(path) + ": " + sf_strerror(nullptr));
}

SoundReader::~SoundReader() { sf_close(file_); }

void SoundReader::read(std::span<float *const> channels, std::int64_t frames) {
    const auto width = static_cast<std::size_t>(info_.channels);
    interleaved_.resize(static_cast<std::size_t>(frames) * width);
    const sf_count_t got = sf_readf_float(file_, interleaved_.data(), frames);
    if (got < frames && sf_error(file_) != SF_ERR_NO_ERROR)
        throw Failure("cannot read input " + quoted(path_) + ": " + sf_strerror(file_));
    const auto filled = static_cast<std::size_t>(std::max<sf_count_t>(got, 0));
    for (std::size_t c = 0; c < channels.size() && c < width; ++c) {
        float *out = channels[c];
        for (std::size_t i = 0; i < filled; ++i) out[i] = interleaved_[i * width + c];
        std::fill(out + filled, out + frames, 0.0f);
    }
}

std::uint64_t wav_sample_bytes_limit(int channels) {
    return 0xFFFFFFFFull - wav_header_allowance -
           wav_header_bytes_per_channel * static_cast<std::uint64_t>(channels);
}

SoundWriter::SoundWriter(const std::filesystem::path &target, int channels, int sampling_rate,
                         SampleFormat format, std::int64_t most_frames, bool live_take)
    : pending_(seekable_target(target), "output", live_take), live_take_(live_take), channels_(channels),
      pcm_(format != SampleFormat::float32),
      bytes_per_frame_(static_cast<std::uint64_t>(sample_bytes(format)) *
                       static_cast<std::uint64_t>(channels)),
      written_{.target = target} {
    SF_INFO info{};
    info.samplerate = sampling_rate;
    info.channels = channels;
    info.format = sndfile_output_format(target, format);
    // Past plain WAV's 32-bit sizes the file is RF64, which has 64-bit ones.
    if ((info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_WAV) {
        const auto planned =
            static_cast<std::uint64_t>(std::max<std::int64_t>(most_frames, 0)) * bytes_per_frame_;
        if (planned > wav_sample_bytes_limit(channels))
            info.format = (info.format & ~SF_FORMAT_TYPEMASK) | SF_FORMAT_RF64;
        else
            sample_bytes_limit_ = wav_sample_bytes_limit(channels);
    }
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

SoundWriter::~SoundWriter() {
    if (file_ != nullptr) sf_close(file_);
    if (live_take_ && written_.frames > 0) pending_.keep_temporary();
}

void SoundWriter::write(std::span<const float *const> channels, std::int64_t frames) {
    if (static_cast<std::uint64_t>(written_.frames + frames) * bytes_per_frame_ > sample_bytes_limit_)
        pending_.fail("a WAV file cannot hold more than 4 GiB");
    const auto width = static_cast<std::size_t>(channels_);
    interleaved_.resize(static_cast<std::size_t>(frames) * width);
    for (std::size_t c = 0; c < width; ++c) {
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

void SoundWriter::checkpoint() {
    if (file_ == nullptr) return;
    sf_command(file_, SFC_UPDATE_HEADER_NOW, nullptr, 0);
    if (const int error = sf_error(file_); error != SF_ERR_NO_ERROR)
        pending_.fail(plain_reason(sf_error_number(error)));
}

void SoundWriter::finish() {
    if (file_ == nullptr) return;
    sf_write_sync(file_);
    const int closed = sf_close(file_);
    file_ = nullptr;
    if (closed != SF_ERR_NO_ERROR) pending_.fail(plain_reason(sf_error_number(closed)));
    pending_.finish();
}

void SoundWriter::commit() {
    finish();
    pending_.put_in_place();
}

}  // namespace tamberlyn::cli
