/*
 * Plays a sound file through a JACK client's output ports, with the work split over three threads.
 * A stream thread reads the file ahead into a buffer, the real-time callback pulls each period
 * from it, and the calling thread polls until the end, an interrupt or a failure. They share the
 * stream and a few atomics: frames played, xruns and whether the server has gone.
 */
#include "host/cli/live/file_player.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "host/cli/errors.h"
#include "host/cli/files/sound_file.h"
#include "host/cli/files/stream.h"
#include "host/jack/file_streams.h"

namespace tamberlyn::cli {

namespace {

constexpr std::chrono::milliseconds main_poll{10};

// Streams one sound file to output ports out_1 ... out_CHANNELS.
class FilePlayer final : public jack::ClientHandler {
public:
    explicit FilePlayer(const PlayRequest &request)
        : reader_(request.file), client_(open_client(request.server)),
          stream_(reader_.channels(),
                  static_cast<std::int64_t>(jack::stream_seconds * client_.sampling_rate()),
                  [this](std::span<float *const> channels, std::int64_t frames) {
                      reader_.read(channels, frames);
                  }) {
        // Before the stream thread first reads: a file at another rate plays resampled to the server's.
        match_sampling_rate(reader_, static_cast<int>(client_.sampling_rate()));
        for (int c = 0; c < reader_.channels(); ++c) {
            ports_.push_back(client_.add_port("out_" + std::to_string(c + 1), jack::PortKind::audio_output));
            // One slot per port is made here, so the callback only overwrites entries and never
            // grows the vector.
            pointers_.push_back(nullptr);
        }
    }

    void play(const PlayRequest &request) {
        jack::StreamThread streams({&stream_}, {});
        // Filled before activation, so the first period finds frames waiting, and before the
        // stream thread starts, so two threads do not read the file at once.
        stream_.refill();
        client_.activate(*this);
        // Declared after the streams, so if connecting the ports throws, the callback stops before
        // they are destroyed.
        const Deactivation deactivation{client_};
        streams.start();
        connect_physical(client_, request.server, ports_, jack::PortKind::audio_output);
        std::fprintf(stderr, "tamberlyn: playing '%s' (%.2f s) as '%s'; Ctrl-C stops\n", request.file.c_str(),
                     static_cast<double>(reader_.frames()) / reader_.sampling_rate(), client_.name().c_str());
        // One period more, so that the last one has left the ports.
        while (!interrupt_requested() && !gone_.load() && !streams.failed() &&
               played_.load() < reader_.frames() + static_cast<std::int64_t>(client_.period()))
            std::this_thread::sleep_for(main_poll);
        client_.deactivate();
        streams.stop();
        if (streams.failed()) throw Failure(streams.failure());
        if (gone_.load()) throw Failure("the JACK server shut down while playing");
        if (stream_.missed() > 0)
            std::fprintf(stderr, "tamberlyn: warning: the file was late for %lld frames, played as silence\n",
                         static_cast<long long>(stream_.missed()));
        if (xruns_.load() > 0) std::fprintf(stderr, "tamberlyn: %ld xruns while playing\n", xruns_.load());
    }

    // Real-time thread.
    void process(jack_nframes_t frames) noexcept override {
        for (std::size_t c = 0; c < ports_.size(); ++c)
            pointers_[c] = static_cast<float *>(jack_port_get_buffer(ports_[c], frames));
        // With 1000 frames and periods of 256, the periods starting at 0, 256, 512 and 768 pull
        // from the stream; the next starts at 1024 and is silent. The count then reaches 1280,
        // past the 1256 that play() waits for.
        if (played_.load() < reader_.frames()) {
            stream_.pull(pointers_, frames);
        } else {
            for (float *channel : pointers_) std::memset(channel, 0, frames * sizeof(float));
        }
        played_ += frames;
    }
    void period_changed(jack_nframes_t) noexcept override {}
    void rate_changed(jack_nframes_t) noexcept override {}
    void xrun() noexcept override { ++xruns_; }
    // Only sets a flag: an exception cannot leave a noexcept callback, so play() polls it and
    // throws.
    void shut_down(const char *) noexcept override { gone_ = true; }

private:
    // Declaration order matters: the stream's constructor arguments use the reader's channels and
    // the client's rate.
    SoundReader reader_;
    jack::Client client_;
    jack::InputStream stream_;
    std::vector<jack_port_t *> ports_;
    std::vector<float *> pointers_;  // the ports' buffers of the current period
    std::atomic<std::int64_t> played_{0};
    std::atomic<long> xruns_{0};
    std::atomic<bool> gone_{false};
};

}  // namespace

void play_file(const PlayRequest &request) { FilePlayer(request).play(request); }

}  // namespace tamberlyn::cli
