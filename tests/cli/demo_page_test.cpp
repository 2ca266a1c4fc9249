// The demo's report page: escaped text, relative links that name files that
// exist, one section per example in name order with its pictures and
// players, and the demo itself end to end.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "host/builtins/builtins.h"
#include "host/cli/commands/demo.h"
#include "host/cli/pictures/demo_page.h"
#include "tests/support/cli_process.h"
#include "tests/support/sound_files.h"

namespace tamberlyn::testing {
namespace {

// Undoes HTML escaping one reference at a time, with &amp; last. Were it first, "&amp;lt;" would
// turn into "&lt;" and then into "<", instead of stopping at the literal text "&lt;". The search
// resumes one past each replacement, so a "&" just produced never starts another match.
std::string unescape_html(std::string text) {
    for (const auto &[reference, character] : std::vector<std::pair<std::string, std::string>>{
             {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&amp;", "&"}})
        for (std::size_t at = text.find(reference); at != std::string::npos;
             at = text.find(reference, at + 1))
            text.replace(at, reference.size(), character);
    return text;
}

// Turns each %XX back into one byte, so "%C3%A9" yields the two UTF-8 bytes of one letter. A "%"
// with fewer than two characters after it is copied as it stands, while one followed by no hex
// digit makes std::stoi throw.
std::string percent_decode(const std::string &link) {
    std::string text;
    for (std::size_t i = 0; i < link.size(); ++i) {
        if (link[i] == '%' && i + 2 < link.size()) {
            text += static_cast<char>(std::stoi(link.substr(i + 1, 2), nullptr, 16));
            // Skips the two digits; the loop's own increment steps past the "%".
            i += 2;
        } else {
            text += link[i];
        }
    }
    return text;
}

// Every src and href of the page, as written.
std::vector<std::string> links_in(const std::string &html) {
    std::vector<std::string> links;
    // The backslash before the last quote matters to C++ as well as to the regex: without it the
    // group's closing parenthesis and the quote would end the raw string early.
    const std::regex attribute(R"((?:src|href)="([^"]*)\")");
    for (auto it = std::sregex_iterator(html.begin(), html.end(), attribute); it != std::sregex_iterator();
         ++it)
        links.push_back((*it)[1]);
    return links;
}

// Expects every link of the page to name a file inside its folder, and
// every sound and picture there to be linked.
void expect_links_to_the_files(const std::filesystem::path &folder) {
    const std::string html = read_file(folder / "index.html");
    std::vector<std::string> linked;
    for (const auto &link : links_in(html)) {
        // The HTML layer comes off before the percent layer, because the attribute value is HTML
        // text holding a URL. The other way round, "%26lt;" would decode to "&lt;" and then
        // wrongly to "<".
        const std::string name = percent_decode(unescape_html(link));
        // Looks at the link as written, so a scheme such as "http:" fails while a colon in a file
        // name passes in its encoded form, %3A.
        EXPECT_EQ(link.find(':'), std::string::npos) << link;
        EXPECT_NE(name.front(), '/') << link;
        EXPECT_EQ(name.find(".."), std::string::npos) << link;
        EXPECT_TRUE(std::filesystem::is_regular_file(folder / name)) << link;
        linked.push_back(name);
    }
    // The reverse direction: a sound or picture left in the folder without a link fails too. Other
    // files, index.html among them, need no link.
    for (const auto &name : names_in(folder)) {
        const std::string extension = std::filesystem::path(name).extension();
        if (extension != ".wav" && extension != ".png") continue;
        EXPECT_NE(std::find(linked.begin(), linked.end(), name), linked.end())
            << name << " is not on the page";
    }
}

TEST(EscapeHtml, ReplacesEveryCharacterWithAMeaning) {
    EXPECT_EQ(cli::escape_html("a <b> & \"c\" 'd'"), "a &lt;b&gt; &amp; &quot;c&quot; &#39;d&#39;");
    // A reference already in the text is escaped again, so a reader sees the same characters that
    // were given.
    EXPECT_EQ(cli::escape_html("&amp;"), "&amp;amp;");
    EXPECT_EQ(cli::escape_html("plain ~ 200 Hz \u2212 \u00b7"), "plain ~ 200 Hz \u2212 \u00b7");
}

// The cases cover a folder with a trailing slash, "." and ".." steps resolved before comparing, a
// slash between folders kept while other special characters are encoded, and non-ASCII letters
// encoded byte by byte. The last three, a file elsewhere, one that climbs out through "..", and
// the folder itself, give an empty link.
TEST(RelativeLink, EncodesAndStaysInsideTheFolder) {
    struct Case {
        const char *file;
        const char *folder;
        const char *link;
    };
    for (const Case c :
         {Case{"/demo/01-a.wav", "/demo", "01-a.wav"}, Case{"/demo/sub/x y.wav", "/demo/", "sub/x%20y.wav"},
          Case{"/demo/./sub/../a?b&c#d%e:f.png", "/demo", "a%3Fb%26c%23d%25e%3Af.png"},
          Case{"/demo/\u00e9.wav", "/demo", "%C3%A9.wav"}, Case{"out/a.wav", "out", "a.wav"},
          Case{"/elsewhere/a.wav", "/demo", ""}, Case{"/demo/../a.wav", "/demo", ""},
          Case{"/demo", "/demo", ""}})
        EXPECT_EQ(cli::relative_link(c.file, c.folder), c.link) << c.file << " in " << c.folder;
}

TEST(ShellWord, ReadsBackAsTheSameWord) {
    EXPECT_EQ(cli::shell_word("build/bin/tamberlyn"), "build/bin/tamberlyn");
    EXPECT_EQ(cli::shell_word("--dir=a,b:c@d%e+f"), "--dir=a,b:c@d%e+f");
    // Each of these would be split, expanded, run or lost if the shell saw it bare; the empty word
    // needs quotes to remain an argument at all.
    for (const std::string word : {"two words", "it's", "$HOME", "~", "a;b", "`x`", "*", "", "a\"b\\c"}) {
        const std::string quoted = cli::shell_word(word);
        EXPECT_EQ(quoted.front(), '\'') << word;
        // A real shell does the reading back. The word is an argument to printf, not its format,
        // and '%s' adds no newline, so the output can be compared byte for byte.
        FILE *shell = popen(("printf '%s' " + quoted).c_str(), "r");
        ASSERT_NE(shell, nullptr);
        std::string echoed;
        // An int, so that EOF stays distinct from every byte value.
        for (int c; (c = std::fgetc(shell)) != EOF;) echoed += static_cast<char>(c);
        pclose(shell);
        EXPECT_EQ(echoed, word) << quoted;
    }
}

TEST(DemoPage, EscapesTextLinksOnlyWhatExistsAndReportsFailures) {
    register_builtins();
    TempDir dir;
    std::filesystem::create_directory(dir / "patches");
    // The temporary stream closes at the end of the statement, so the patch is complete on disk
    // before the demo reads it. The title carries markup and one sound's name needs encoding. The
    // processed sound "out" is declared before the unprocessed "raw", which lets the test tell the
    // page's ordering from the patch's.
    std::ofstream(dir / "patches" / "01-odd.tpatch")
        << "# Tags <b>&\"quoted\"</b>\nduration 0.05\nobject s sine~ 1000\nobject n nimbrel~ 2000\n"
           "object out soundout~ 01-out.wav\nobject raw soundout~ 01-x?y&z.wav\n"
           "connect s raw\nconnect s n\nconnect n out\n";
    // An unknown class whose name holds markup makes this example fail and puts that markup into
    // the error message.
    std::ofstream(dir / "patches" / "02-broken.tpatch") << "# Broken <i>\nobject s nosuch<i>~\n";
    // No "#" title line here, so the heading has to fall back to the file name.
    std::ofstream(dir / "patches" / "03-last.tpatch")
        << "duration 0.05\nobject s sine~ 100\nobject o soundout~ 03-last.wav\nconnect s o\n";
    cli::DemoRequest request;
    request.output = dir / "out";
    request.patches = dir / "patches";
    request.playground = dir / "no-playground";
    std::ostringstream out;
    // One failing example makes the whole run return false, yet the page is still written and the
    // example after it still rendered.
    EXPECT_FALSE(cli::run_demo(request, std::make_shared<cli::HostConsole>(), out));
    EXPECT_NE(out.str().find("Page: " + (dir / "out" / "index.html").string()), std::string::npos)
        << out.str();

    const std::string html = read_file(dir / "out" / "index.html");
    expect_links_to_the_files(dir / "out");
    // The exact listing also shows that the broken patch leaves neither sound nor picture behind.
    EXPECT_EQ(names_in(dir / "out"),
              (std::vector<std::string>{"01-out.png", "01-out.wav", "01-x?y&z.png", "01-x?y&z.wav",
                                        "03-last.png", "03-last.wav", "index.html"}));
    EXPECT_NE(html.find("<h2>Tags &lt;b&gt;&amp;&quot;quoted&quot;&lt;/b&gt;</h2>"), std::string::npos)
        << html;
    EXPECT_EQ(html.find("<b>&"), std::string::npos);
    EXPECT_EQ(html.find("nosuch<i>"), std::string::npos);
    // The link has "?" as %3F and "&" as %26, while the visible label keeps the "?" and shows
    // "&amp;".
    EXPECT_NE(html.find("src=\"01-x%3Fy%26z.wav\""), std::string::npos) << html;
    // The input first, whatever the patch's order.
    EXPECT_LT(html.find("<strong>input</strong> \u00b7 01-x?y&amp;z.wav"),
              html.find("<strong>output</strong> \u00b7 01-out.wav"));
    // Sections in name order; the failed one says why and shows no files; one without a title has its name.
    const auto first = html.find("<section id=\"01-odd.tpatch\">");
    const auto broken = html.find("<section id=\"02-broken.tpatch\">");
    const auto last = html.find("<section id=\"03-last.tpatch\">\n<h2>03-last.tpatch</h2>");
    // Assertions rather than expectations, since these positions cut out a substring below and
    // npos would make substr throw.
    ASSERT_NE(first, std::string::npos);
    ASSERT_NE(broken, std::string::npos);
    ASSERT_NE(last, std::string::npos) << html;
    EXPECT_LT(first, broken);
    EXPECT_LT(broken, last);
    // Only the text between the second and third headings, so that the players of the other two
    // sections cannot affect the checks on the failed one.
    const std::string failed = html.substr(broken, last - broken);
    EXPECT_NE(failed.find("<p class=\"failed\">Failed: "), std::string::npos) << failed;
    EXPECT_NE(failed.find("nosuch&lt;i&gt;~"), std::string::npos) << failed;
    EXPECT_EQ(failed.find("<audio"), std::string::npos);
}

TEST(Demo, PageHasEveryExampleWithItsPicturesAndPlayers) {
    TempDir dir;
    // Runs with the temporary folder as its directory, which is why the page path is expected in
    // the relative form "out/index.html".
    const Outcome outcome = tamberlyn({"demo", "out"}, dir.path());
    ASSERT_EQ(outcome.exit_code, 0) << outcome.err;
    EXPECT_NE(outcome.out.find("Page: out/index.html"), std::string::npos) << outcome.out;
    EXPECT_NE(outcome.out.find("\nTook "), std::string::npos) << outcome.out;
    expect_links_to_the_files(dir / "out");

    // One section per example patch, in name order, headed by its title line.
    std::vector<std::filesystem::path> patches;
    for (const auto &entry :
         std::filesystem::directory_iterator(std::string(TAMBERLYN_SOURCE_DIR) + "/patches/demo"))
        if (entry.path().extension() == ".tpatch") patches.push_back(entry.path());
    // Directory iteration has no specified order; sorting gives the name order the page is held
    // to.
    std::sort(patches.begin(), patches.end());
    // With no patches the loop below would check nothing and pass.
    ASSERT_FALSE(patches.empty());
    const std::string html = read_file(dir / "out" / "index.html");
    std::size_t previous = 0;
    for (const auto &patch : patches) {
        std::string title;
        std::getline(std::ifstream(patch), title);
        // Drops the leading run of "#" and spaces, so "# Tags" becomes "Tags". Every demo patch
        // must therefore open with a title line: one without other characters makes substr throw.
        title = title.substr(title.find_first_not_of("# "));
        const auto at = html.find("<section id=\"" + patch.filename().string() + "\">\n<h2>" +
                                  cli::escape_html(title) + "</h2>");
        ASSERT_NE(at, std::string::npos) << patch;
        // Each section must start after the one before it, which proves the order without
        // comparing the whole page.
        EXPECT_GT(at, previous) << patch;
        previous = at;
        EXPECT_NE(html.find("/" + patch.filename().string() + " --dir out\n"), std::string::npos)
            << "no run command for " << patch;
    }
    EXPECT_EQ(html.find("class=\"failed\""), std::string::npos);
}

}  // namespace
}  // namespace tamberlyn::testing
