/*
 * Lines from the runtime and from instances meet in one function, which counts errors, adds the
 * prefix and sends the text to the caller's writer or to standard error. The bar occupies the
 * terminal's current line, so it is wiped before a message is printed and drawn again below it.
 * Progress calls between begin and end update the counts, and redraw at a limited rate.
 */
#include "host/cli/console.h"

#include <unistd.h>

#include <cstdio>

namespace tamberlyn::cli {

namespace {

constexpr auto delay_before_bar = std::chrono::seconds(2);
constexpr auto redraw_interval = std::chrono::milliseconds(100);
constexpr int bar_width = 30;

}  // namespace

HostConsole::HostConsole() : terminal_(isatty(STDERR_FILENO) == 1) {}

HostConsole::HostConsole(LineWriter writer) : writer_(std::move(writer)), terminal_(false) {}

void HostConsole::write(LineKind kind, std::string_view text) { emit({}, kind, text); }

void HostConsole::write_from(int instance, LineKind kind, std::string_view text) {
    // While an instance is being created it is the one that speaks.
    const auto found = speakers_.find(instance);
    if (found == speakers_.end() && !next_) return emit({}, kind, text);
    const Speaker &speaker = next_ ? *next_ : found->second;
    const std::string own = speaker.class_name + ":";
    // From class "quellory~" named "a", "quellory~: N set to 4" loses its first word here and
    // comes out as "quellory~ (a): N set to 4".
    if (text.substr(0, own.size()) == own) {
        text.remove_prefix(own.size());
        if (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    }
    emit(speaker.class_name + (speaker.name.empty() ? "" : " (" + speaker.name + ")") + ": ", kind, text);
}

void HostConsole::name_instance(int instance, std::string class_name, std::string name) {
    speakers_.insert_or_assign(instance, Speaker{std::move(class_name), std::move(name)});
    // Naming ends the creation period; left set, the pending speaker would claim the lines of
    // other instances too.
    next_.reset();
}

void HostConsole::introduce_next(std::string class_name, std::string name) {
    next_ = Speaker{std::move(class_name), std::move(name)};
}

void HostConsole::emit(const std::string &prefix, LineKind kind, std::string_view text) {
    if (kind == LineKind::error) ++error_lines_;
    if (writer_) return writer_(prefix + (kind == LineKind::error ? "error: " : "") + std::string(text));
    erase();
    std::fprintf(stderr, "%s%s%.*s\n", prefix.c_str(), kind == LineKind::error ? "error: " : "",
                 static_cast<int>(text.size()), text.data());
    if (running_ && shown_) draw();
}

void HostConsole::begin_progress(std::int64_t total_frames, double sampling_rate) {
    running_ = true;
    shown_ = false;
    total_frames_ = total_frames;
    frames_done_ = 0;
    sampling_rate_ = sampling_rate;
    started_ = std::chrono::steady_clock::now();
}

void HostConsole::progress(std::int64_t frames_done) {
    // Stored before the early returns, so a redraw caused by a message shows the latest count.
    frames_done_ = frames_done;
    if (!terminal_ || !running_) return;
    const auto now = std::chrono::steady_clock::now();
    if (!shown_ && now - started_ < delay_before_bar) return;
    if (shown_ && now - drawn_ < redraw_interval) return;
    shown_ = true;
    drawn_ = now;
    draw();
}

void HostConsole::end_progress() {
    // Must come before shown_ is cleared, since erase() does nothing when no bar is shown.
    erase();
    running_ = false;
    shown_ = false;
}

void HostConsole::draw() {
    // With 48000 of 192000 frames done the fraction is 0.25: 7 of 30 cells are filled (7.5 cut
    // down) and 25% is printed. An empty run counts as complete.
    const double fraction = total_frames_ > 0 ? static_cast<double>(frames_done_) / total_frames_ : 1.0;
    const int filled = static_cast<int>(fraction * bar_width);
    char bar[bar_width + 1];
    for (int i = 0; i < bar_width; ++i) bar[i] = i < filled ? '#' : '-';
    bar[bar_width] = '\0';
    std::fprintf(stderr, "\r[%s] %3d%%  %.1f of %.1f s", bar, static_cast<int>(fraction * 100),
                 frames_done_ / sampling_rate_, total_frames_ / sampling_rate_);
    std::fflush(stderr);
}

void HostConsole::erase() {
    if (!shown_) return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
}

}  // namespace tamberlyn::cli
