/*
 * Moves audio between files and per-channel float buffers through libsndfile, which handles
 * interleaved frames, so both directions go through a scratch vector that is kept from call to
 * call. A reader opens its file on construction and then reads forward block by block. A writer
 * sends its blocks to a pending file, and commit() must be its last call, since it closes the
 * handle that write() uses.
 */
#include "cli/sound_file.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "cli/errors.h"
#include "cli/file_formats.h"

namespace tamberlyn::cli {

namespace {

std::string quoted(const std::filesystem::path &path) { return "'" + path.string() + "'"; }

}  // namespace

// The match is exact and case-sensitive: "PCM16" or an empty name throws.
SampleFormat parse_sample_format(std::string_view name) {
    if (name == "float") return SampleFormat::float32;
    if (name == "pcm16") return SampleFormat::pcm16;
    if (name == "pcm24") return SampleFormat::pcm24;
    throw UsageError("unknown sample format '" + std::string(name) + "': use float, pcm16 or pcm24");
}

SoundReader::SoundReader(const std::filesystem::path &path) : path_(path) {
    std::error_code ignored;
    // Checked separately because access() below also succeeds on a readable directory. The
    // error_code overload keeps a failed lookup from throwing here, so access() gets to report it.
    if (std::filesystem::is_directory(path, ignored))
        throw Failure("cannot open input " + quoted(path) + ": is a directory");
    // libsndfile words system errors oddly; name a missing or unreadable file plainly.
    if (access(path.c_str(), R_OK) != 0)
        throw Failure("cannot open input " + quoted(path) + ": " + std::strerror(errno));
    // libsndfile wants the format field zero when opening for reading, which the member
    // initializer of info_ ensures.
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
    // Sample i of channel c lies at i * width + c. With 2 channels, 4 frames asked and 3 got,
    // channel 1 takes elements 1, 3 and 5, and its fourth sample becomes 0. Pointers beyond the
    // file's channel count are left untouched.
    for (std::size_t c = 0; c < channels.size() && c < width; ++c) {
        float *out = channels[c];
        for (std::size_t i = 0; i < filled; ++i) out[i] = interleaved_[i * width + c];
        std::fill(out + filled, out + frames, 0.0f);
    }
}

SoundWriter::SoundWriter(const std::filesystem::path &target, int channels, int sampling_rate,
                         SampleFormat format)
    : pending_(target, "output"), channels_(channels) {
    SF_INFO info{};
    info.samplerate = sampling_rate;
    info.channels = channels;
    info.format = sndfile_output_format(target, format);
    if (!sf_format_check(&info))
        pending_.fail("the format cannot hold " + std::to_string(channels) + " channels at " +
                      std::to_string(sampling_rate) + " Hz");
    file_ = sf_open_fd(pending_.descriptor(), SFM_WRITE, &info, SF_TRUE);
    if (file_ == nullptr) pending_.fail(sf_strerror(nullptr));
    // libsndfile closes the descriptor with the file.
    pending_.release_descriptor();
    // PCM samples beyond full scale are clipped rather than wrapped around.
    sf_command(file_, SFC_SET_CLIPPING, nullptr, SF_TRUE);
}

SoundWriter::~SoundWriter() {
    if (file_ != nullptr) sf_close(file_);
}

void SoundWriter::write(std::span<const float *const> channels, std::int64_t frames) {
    const auto width = static_cast<std::size_t>(channels_);
    interleaved_.resize(static_cast<std::size_t>(frames) * width);
    for (std::size_t c = 0; c < width; ++c) {
        // A channel without a pointer is written as silence, so frames keep their full width.
        const float *in = c < channels.size() ? channels[c] : nullptr;
        for (std::size_t i = 0; i < static_cast<std::size_t>(frames); ++i)
            interleaved_[i * width + c] = in != nullptr ? in[i] : 0.0f;
    }
    if (sf_writef_float(file_, interleaved_.data(), frames) != frames) pending_.fail(sf_strerror(file_));
}

void SoundWriter::commit() {
    // Flushes to disk before the rename, so the target name does not appear ahead of its data.
    sf_write_sync(file_);
    const int closed = sf_close(file_);
    // Cleared before any failure is raised, or the destructor would close the handle a second
    // time.
    file_ = nullptr;
    if (closed != SF_ERR_NO_ERROR) pending_.fail(sf_error_number(closed));
    pending_.commit();
}

}  // namespace tamberlyn::cli
