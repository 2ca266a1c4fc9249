// `cmake --install --component pd` puts each object and its help patch where
// Pd finds them without a search path.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "tests/pd/scene.h"
#include "tests/support/sound_files.h"

namespace tamberlyn::testing {
namespace {

TEST(PdInstall, PdFindsTheInstalledObjectsWithoutFlags) {
    TempDir root;
    // The shell passes DESTDIR to cmake, which puts it in front of each absolute install path, so
    // the files land below the temporary folder.
    const std::string install = std::string("DESTDIR=") + root.path().string() + " " + TAMBERLYN_CMAKE +
                                " --install " + TAMBERLYN_BUILD_DIR + " --component pd > " +
                                (root / "install.log").string() + " 2>&1";
    ASSERT_EQ(std::system(install.c_str()), 0);
    // Joined as strings on purpose: with the path operator / an absolute right-hand side would
    // replace the root instead of extending it.
    const std::filesystem::path extra = root.path().string() + TAMBERLYN_PD_INSTALL_DIR;
    for (const char *name : {"nimbrel~", "quellory~", "trembalk~"}) {
        EXPECT_TRUE(std::filesystem::exists(extra / name / (std::string(name) + ".pd_linux"))) << name;
        EXPECT_TRUE(std::filesystem::exists(extra / name / (std::string(name) + "-help.pd"))) << name;
    }
    // Pd searches ~/.local/lib/pd/extra: let the home folder be the one above it.
    const auto home = extra.parent_path().parent_path().parent_path().parent_path();
    // Only the run in Pd depends on the default folder, so the checks on the installed files above
    // still count when the rest is skipped.
    if (extra != home / ".local/lib/pd/extra")
        GTEST_SKIP() << "installs into another folder than Pd's default";
    const auto patch = root / "load.pd";
    {
        std::ofstream out(patch);
        out << "#N canvas 0 0 400 300 12;\n#X obj 10 10 nimbrel~ 100;\n#X obj 10 40 quellory~ 100;\n"
               "#X obj 10 70 trembalk~;\n";
    }
    // Unlike run_pd this gives no -path and no -nostdpath, so the objects can only be found
    // through the standard folders below HOME.
    const std::string run = "HOME=" + home.string() + " timeout 120 " + TAMBERLYN_PD_EXECUTABLE +
                            " -nogui -nosound -batch -noprefs -nrt -send 'pd quit' " + patch.string() +
                            " > " + (root / "pd.log").string() + " 2>&1";
    const std::string preload = TAMBERLYN_PD_PRELOAD;
    const std::string command =
        preload.empty() ? run : "LD_PRELOAD=" + preload + " ASAN_OPTIONS=detect_leaks=0 " + run;
    ASSERT_NE(std::system(command.c_str()), -1);
    std::ifstream log(root / "pd.log");
    const std::string printed((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    EXPECT_EQ(printed.find("couldn't create"), std::string::npos) << printed;
    // An empty log would also lack "couldn't create". This line from quellory~ shows that Pd
    // started and that the object's code was loaded.
    EXPECT_NE(printed.find("quellory~ - a member"), std::string::npos) << printed;
}

}  // namespace
}  // namespace tamberlyn::testing
