// The demo's report page: index.html in the demo folder, one section per
// example with its title, the command lines that reproduce it, and for every
// sound it wrote a spectrogram beside an audio player, inputs first. Links
// are relative to the folder, so it can be moved as a whole.
#ifndef TAMBERLYN_HOST_CLI_PICTURES_DEMO_PAGE_H
#define TAMBERLYN_HOST_CLI_PICTURES_DEMO_PAGE_H

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tamberlyn::cli {

struct DemoSound {
    std::filesystem::path sound;    // a written WAV file
    std::filesystem::path picture;  // its spectrogram; empty if none was made
    bool input = false;             // material the example processes, not its result
};

struct DemoExample {
    std::string name;                   // the patch's file name
    std::string title;                  // the patch's title line; may be empty
    std::vector<std::string> commands;  // shell command lines that make its files
    std::vector<DemoSound> sounds;      // in patch order
    std::string error;                  // why it failed; empty if it ran
};

// Writes `folder`/index.html in place of any earlier one; a sound or picture
// outside the folder is named but not linked. Throws Failure if it cannot
// be written. `seconds` is how long the demo took.
std::filesystem::path write_demo_page(const std::filesystem::path &folder,
                                      const std::vector<DemoExample> &examples, double seconds);

// Text with &, <, >, " and ' replaced by character references.
std::string escape_html(std::string_view text);

// A path relative to `folder` as a URL path, percent-encoding every byte but
// letters, digits and -._~/; empty when the file is not inside the folder.
std::string relative_link(const std::filesystem::path &file, const std::filesystem::path &folder);

// The word as a POSIX shell reads it back: as it is when it holds only
// letters, digits and +-./:=@_%,, else in single quotes.
std::string shell_word(std::string_view word);

}  // namespace tamberlyn::cli

#endif
