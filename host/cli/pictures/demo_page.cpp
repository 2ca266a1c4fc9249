/*
 * Builds the whole page as one HTML string and writes it out in a single step at the end.
 * write_demo_page starts from the fixed head, adds a summary paragraph and has write_section
 * append each example, which in turn has write_figure append each sound. All of them append to the
 * same string, so the order of the calls is the order on the page. Text from the examples passes
 * through escape_html, and links pass through relative_link first. The page writer takes command
 * lines as finished text and does not call shell_word.
 */
#include "host/cli/pictures/demo_page.h"

#include <cstdio>

#include "host/cli/files/pending_file.h"

namespace tamberlyn::cli {

namespace {

constexpr const char *page_head = R"(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Tamberlyn demo</title>
<style>
body { font-family: sans-serif; color: #222; max-width: 120em; margin: 1.5em auto; padding: 0 1em; }
section { margin: 2.5em 0; }
h2 { margin-bottom: 0.2em; }
.patch { color: #666; margin-top: 0; }
pre { background: #f3f3f3; padding: 0.6em 0.8em; overflow-x: auto; }
.sounds { display: flex; flex-wrap: wrap; gap: 1.5em; }
figure { flex: 1 1 30em; margin: 0; }
figure img { width: 100%; height: auto; border: 1px solid #ccc; }
figcaption { margin: 0.3em 0; }
audio { width: 100%; }
.failed { color: #a00; }
</style>
</head>
<body>
<h1>Tamberlyn demo</h1>
)";

std::string seconds_text(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", seconds);
    return text;
}

// An empty link decides the form of the figure: without a picture link the image is left out, and
// without a sound link the caption names the full path and there is no player.
void write_figure(std::string &html, const DemoSound &sound, const std::filesystem::path &folder) {
    const std::string name = escape_html(sound.sound.filename().string());
    const std::string sound_link = relative_link(sound.sound, folder);
    // An empty path means there is no picture and skips relative_link. That case and a picture
    // outside the folder both end as an empty link.
    const std::string picture_link = sound.picture.empty() ? "" : relative_link(sound.picture, folder);
    html += "<figure>\n";
    if (!picture_link.empty())
        html += "<a href=\"" + escape_html(picture_link) + "\"><img src=\"" + escape_html(picture_link) +
                "\" alt=\"Spectrogram of " + name + "\"></a>\n";
    html +=
        std::string("<figcaption><strong>") + (sound.input ? "input" : "output") + "</strong> \u00b7 " + name;
    if (sound_link.empty())
        html += " (written outside this folder, as " + escape_html(sound.sound.string()) + ")";
    html += "</figcaption>\n";
    if (!sound_link.empty())
        html += "<audio controls preload=\"none\" src=\"" + escape_html(sound_link) + "\"></audio>\n";
    html += "</figure>\n";
}

void write_section(std::string &html, const DemoExample &example, const std::filesystem::path &folder) {
    html += "<section id=\"" + escape_html(example.name) + "\">\n";
    html += "<h2>" + escape_html(example.title.empty() ? example.name : example.title) + "</h2>\n";
    html += "<p class=\"patch\">" + escape_html(example.name) + "</p>\n";
    // An error does not end the section: the commands and any sounds the example has still follow.
    if (!example.error.empty())
        html += "<p class=\"failed\">Failed: " + escape_html(example.error) + "</p>\n";
    if (!example.commands.empty()) {
        html += "<pre><code>";
        for (std::size_t i = 0; i < example.commands.size(); ++i)
            html += (i > 0 ? "\n" : "") + escape_html(example.commands[i]);
        html += "</code></pre>\n";
    }
    if (!example.sounds.empty()) {
        // Two passes over the list keep the given order within each group: out1, in1, out2 is
        // shown as in1, out1, out2.
        html += "<div class=\"sounds\">\n";
        // Inputs on the left, then what the example made of them.
        for (const bool input : {true, false})
            for (const auto &sound : example.sounds)
                if (sound.input == input) write_figure(html, sound, folder);
        html += "</div>\n";
    }
    html += "</section>\n";
}

}  // namespace

// Each input character is looked at once, so the ampersands this adds are not escaped again.
// Quotes are replaced too because the results also go into attribute values.
std::string escape_html(std::string_view text) {
    std::string escaped;
    for (const char c : text) {
        switch (c) {
        case '&': escaped += "&amp;"; break;
        case '<': escaped += "&lt;"; break;
        case '>': escaped += "&gt;"; break;
        case '"': escaped += "&quot;"; break;
        case '\'': escaped += "&#39;"; break;
        default: escaped += c; break;
        }
    }
    return escaped;
}

// Both paths are made absolute and normalised as text, so symbolic links are not followed. The
// file /tmp/demo/a b.wav in /tmp/demo gives a%20b.wav.
std::string relative_link(const std::filesystem::path &file, const std::filesystem::path &folder) {
    const std::filesystem::path relative =
        std::filesystem::absolute(file).lexically_normal().lexically_relative(
            std::filesystem::absolute(folder).lexically_normal());
    // A first element of .. means the path leaves the folder, and a lone dot is the folder itself.
    if (relative.empty() || *relative.begin() == ".." || relative == ".") return "";
    std::string link;
    // The byte must be unsigned: a negative char would be widened and print as more than two hex
    // digits. An é in UTF-8 becomes %C3%A9.
    for (const unsigned char c : relative.generic_string()) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
        char encoded[4];
        std::snprintf(encoded, sizeof encoded, "%%%02X", c);
        link += plain ? std::string(1, static_cast<char>(c)) : std::string(encoded);
    }
    return link;
}

std::string shell_word(std::string_view word) {
    // An empty word has to be quoted, since unquoted it would vanish from the command line.
    bool plain = !word.empty();
    for (const char c : word)
        plain = plain && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                          std::string_view("+-./:=@_%,").find(c) != std::string_view::npos);
    if (plain) return std::string(word);
    std::string quoted = "'";
    // Nothing can be escaped inside single quotes, so a quote in the word closes the string, adds
    // an escaped quote and opens it again: it's becomes 'it'\''s'.
    for (const char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

std::filesystem::path write_demo_page(const std::filesystem::path &folder,
                                      const std::vector<DemoExample> &examples, double seconds) {
    std::string html = page_head;
    html +=
        "<p>" + std::to_string(examples.size()) + (examples.size() == 1 ? " example" : " examples") +
        ", made by <code>tamberlyn demo</code> in " + seconds_text(seconds) +
        ". Each shows the spectrogram of every sound it wrote, with a player: time runs from left to right, "
        "frequency upwards, and the colour is the level in dB below full scale (the legend is at the right; "
        "each picture's second title line says how it was analysed). Click a picture to see it full size. "
        "The commands under each title make its files again.</p>\n";
    for (const auto &example : examples) write_section(html, example, folder);
    html += "</body>\n</html>\n";

    const std::filesystem::path target = folder / "index.html";
    // The page is complete before PendingFile is created, so an exception while building it
    // happens before the target is involved.
    PendingFile page(target, "page");
    page.write(html);
    page.commit();
    return target;
}

}  // namespace tamberlyn::cli
