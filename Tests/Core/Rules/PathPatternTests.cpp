#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "QuandrilCore/Machine/PrivacyFence.h"
#include "QuandrilCore/Rules/Catalog.h"
#include "Support/FakeMachine.h"
#include "Support/SystemState.h"

using namespace Quandril;
using Testing::FakeMachine;

namespace {

// Decomposed spellings: "A" + combining diaeresis, "e" + combining acute.
const std::string decomposedA = "A\xCC\x88hnlich";
const std::string decomposedE = "Cafe\xCC\x81";

class PathPatterns : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        machine = new FakeMachine();
        FakeMachine& m = *machine;
        m.folder("~/Library/Caches/com.a b")
            .folder("~/Library/Caches/Zeta \"quoted\"")
            .file("~/Library/Caches/.DS_Store")
            .folder("~/Library/Caches/.hidden")
            .folder("~/Library/Containers/com.one/Data/Library/Caches")
            .folder("~/Library/Containers/com.two 'x' two/Data/Library")
            .folder("~/Library/Containers/com.three é/Data/Library/Caches")
            .file("~/Library/Containers/a file")
            // Sorting: Unicode order of the composed forms, not byte order.
            .folder("/Sort/b")
            .folder("/Sort/B")
            .folder("/Sort/a10")
            .folder("/Sort/a2")
            .folder("/Sort/Zebra")
            .folder("/Sort/" + decomposedA)
            .folder("/Sort/" + decomposedE)
            // Literal components that look like patterns.
            .file("/Lit/one/a?c")
            .file("/Lit/two/abc")
            .file("/Lit/one/[x]")
            .file("/Lit/two/x")
            .file("/Lit/what?")
            .file("/Lit/whatx")
            .link("/Links/to caches", m.at("~/Library/Caches"))
            .file("/Files/plain.txt");
        mac = new Mac(m.mac());
    }

    static void TearDownTestSuite()
    {
        delete mac;
        delete machine;
    }

    static std::vector<std::string> real(const std::vector<std::string>& displays)
    {
        std::vector<std::string> out;
        for (const auto& display : displays)
            out.push_back(machine->at(display));
        return out;
    }

    static FakeMachine* machine;
    static Mac* mac;
};

FakeMachine* PathPatterns::machine = nullptr;
Mac* PathPatterns::mac = nullptr;

struct ExpandCase {
    const char* pattern;
    std::vector<std::string> expected; // display paths
};

} // namespace

TEST_F(PathPatterns, Expand)
{
    const ExpandCase cases[] = {
        { "~", { "~" } },
        { "~/Library/Caches", { "~/Library/Caches" } },
        { "~/Library/Nope", {} },
        { "~/Library/Caches/*", { "~/Library/Caches/Zeta \"quoted\"", "~/Library/Caches/com.a b" } },
        // Hidden names are never matched by a pattern, only written out literally.
        { "~/Library/Caches/.*", {} },
        { "~/Library/Caches/*DS_Store", {} },
        { "~/Library/Caches/.hidden", { "~/Library/Caches/.hidden" } },
        { "~/Library/Containers/*/Data/Library/Caches",
          { "~/Library/Containers/com.one/Data/Library/Caches",
            "~/Library/Containers/com.three é/Data/Library/Caches" } },
        { "/Sort/*",
          { "/Sort/B", "/Sort/" + decomposedE, "/Sort/Zebra", "/Sort/a10", "/Sort/a2", "/Sort/b",
            "/Sort/" + decomposedA } },
        { "/Sort/a*", { "/Sort/a10", "/Sort/a2" } },
        { "/Sort/[aZ]*", { "/Sort/Zebra", "/Sort/a10", "/Sort/a2" } },
        // "?" and brackets without a star are literal names.
        { "/Lit/what?", { "/Lit/what?" } },
        { "/Lit/*/a?c", { "/Lit/one/a?c" } },
        { "/Lit/*/[x]", { "/Lit/one/[x]" } },
        { "/Lit/*/?bc", {} },
        { "//Lit//*//what?/", {} },
        { "//Sort///a1*//", { "/Sort/a10" } },
        { "/Nowhere/*/Caches", {} },
        { "/Files/plain.txt/*", {} },
        { "/Files/*/x", {} },
        { "/Links/*/com.a b", { "/Links/to caches/com.a b" } },
        { "/Sort/[", {} },
        { "/Sort/*[", {} },
        // "~" followed by anything but "/" is not the home folder.
        { "~Library", {} },
    };
    for (const auto& c : cases)
        EXPECT_EQ(expand(c.pattern, *mac), real(c.expected)) << c.pattern;
}

TEST_F(PathPatterns, StarDirectlyUnderRootBeginsWithTheFakeRoot)
{
    auto found = expand("/*", *mac);
    ASSERT_FALSE(found.empty());
    for (const auto& path : found)
        EXPECT_EQ(path.rfind(machine->root() + "/", 0), 0u) << path;
}

TEST_F(PathPatterns, FenceHidesWhatLiesInsideButNotTheFencedFolderItself)
{
    PrivacyFence::Registration fence(PrivacyFence::shared(), { machine->at("~/Library/Containers") });
    EXPECT_EQ(expand("~/Library/Containers/*/Data", *mac), std::vector<std::string> {});
    EXPECT_EQ(expand("~/Library/Containers/com.one", *mac), std::vector<std::string> {});
    EXPECT_EQ(expand("~/Library/Containers", *mac), real({ "~/Library/Containers" }));
    EXPECT_EQ(expand("~/Library/Contain*", *mac), real({ "~/Library/Containers" }));
    EXPECT_FALSE(contains(machine->at("~/Library/Containers"), "com.*"));
}

TEST_F(PathPatterns, ExpandOnTheLiveMachineStartsAtSlash)
{
    Mac live("", machine->home(), std::nullopt);
    EXPECT_EQ(expand(machine->root() + "/Sort/a*", live), real({ "/Sort/a10", "/Sort/a2" }));
    EXPECT_EQ(expand("~/Library/Caches", live), real({ "~/Library/Caches" }));
}

// A Linux desktop's folders are where the environment says, on the live machine only: a fake Mac
// keeps to its own tree whatever the test's environment holds.
TEST(PathPatternVariables, FollowTheEnvironmentOnTheLiveMachine)
{
    Testing::TempDir dir;
    const std::string home = dir.path() + "/home";
    const std::string elsewhere = dir.path() + "/elsewhere";
    Testing::makeFolders(home + "/.cache/pip");
    Testing::makeFolders(elsewhere + "/pip");
    Testing::makeFolders(elsewhere + "/ndk/26.1");
    const std::string named = "T\u00e9l\u00e9chargements";
    for (const std::string& folder :
         { home + "/Downloads/x", home + "/" + named + "/x", elsewhere + "/dl/x", elsewhere + "/shared/x" })
        Testing::makeFolders(folder);
    ::chmod((elsewhere + "/shared").c_str(), 01777);
    const Mac live("", home, std::nullopt);
    FakeMachine fake;
    fake.folder("~/.cache/pip").folder("~/Android/Sdk").folder("~/Downloads/x").folder("~/" + named + "/x");
    const Mac fakeMac = fake.mac();
    const std::string elsewhereLine = "XDG_DOWNLOAD_DIR=\"" + elsewhere + "/dl\"\n";
    const std::string namedLine = "XDG_DOWNLOAD_DIR=\"$HOME/" + named + "\"\n";

    struct Case {
        const char* name;
        std::optional<std::string> value; // XDG_CACHE_HOME and ANDROID_HOME alike
        const char* pattern;
        std::vector<std::string> live;
        std::vector<std::string> fake;
        // ~/.config/user-dirs.dirs, live and fake alike; "|" makes it a named pipe, "->|" a link to one.
        std::optional<std::string> userDirs = std::nullopt;
    };
    const std::vector<std::string> liveDefault { home + "/Downloads/x" };
    const std::vector<std::string> fakeDefault { fake.at("~/Downloads/x") };
    const Case cases[] = {
        { "unset: the default",
          std::nullopt,
          "$XDG_CACHE_HOME/pip",
          { home + "/.cache/pip" },
          { fake.at("~/.cache/pip") } },
        { "an existing folder", elsewhere, "$XDG_CACHE_HOME/pip", { elsewhere + "/pip" }, { fake.at("~/.cache/pip") } },
        { "the folder alone", elsewhere + "/", "$XDG_CACHE_HOME", { elsewhere }, { fake.at("~/.cache") } },
        { "relative: the default",
          std::string("elsewhere"),
          "$XDG_CACHE_HOME/pip",
          { home + "/.cache/pip" },
          { fake.at("~/.cache/pip") } },
        { "missing: the default",
          dir.path() + "/nowhere",
          "$XDG_CACHE_HOME/pip",
          { home + "/.cache/pip" },
          { fake.at("~/.cache/pip") } },
        { "a pattern below it", elsewhere, "$XDG_CACHE_HOME/*/26.1", { elsewhere + "/ndk/26.1" }, {} },
        { "no default: nothing while unset", std::nullopt, "$ANDROID_HOME/ndk", {}, {} },
        { "no default: the folder when set", elsewhere, "$ANDROID_HOME/ndk", { elsewhere + "/ndk" }, {} },
        { "a variable of no folder", elsewhere, "$HOME/pip", {}, {} },
        { "a variable's name alone", elsewhere, "$XDG_CACHE_HOMEX/pip", {}, {} },
        { "Downloads: no user-dirs.dirs", std::nullopt, "$XDG_DOWNLOAD_DIR/x", liveDefault, fakeDefault },
        { "Downloads: the folder named below $HOME",
          std::nullopt,
          "$XDG_DOWNLOAD_DIR/x",
          { home + "/" + named + "/x" },
          { fake.at("~/" + named + "/x") },
          "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Bureau\"\n  " + namedLine },
        { "Downloads: an absolute path",
          std::nullopt,
          "$XDG_DOWNLOAD_DIR/x",
          { elsewhere + "/dl/x" },
          fakeDefault, // the fake machine's root holds no such folder
          elsewhereLine },
        { "Downloads: the last line counts",
          std::nullopt,
          "$XDG_DOWNLOAD_DIR/x",
          { elsewhere + "/dl/x" },
          fakeDefault,
          namedLine + elsewhereLine },
        { "Downloads: a folder others may write", std::nullopt, "$XDG_DOWNLOAD_DIR/x", liveDefault, fakeDefault,
          "XDG_DOWNLOAD_DIR=\"" + elsewhere + "/shared\"\n" },
        { "Downloads: a named folder that isn't there", std::nullopt, "$XDG_DOWNLOAD_DIR/x", liveDefault, fakeDefault,
          "XDG_DOWNLOAD_DIR=\"$HOME/Gone\"\n" },
        { "Downloads: the home folder itself names none",
          std::nullopt,
          "$XDG_DOWNLOAD_DIR/x",
          {},
          {},
          "XDG_DOWNLOAD_DIR=\"$HOME/\"\n" },
        { "Downloads: garbage", std::nullopt, "$XDG_DOWNLOAD_DIR/x", liveDefault, fakeDefault,
          "XDG_DOWNLOAD_DIR=$HOME/" + named + "\nXDG_DOWNLOAD_DIR=\"~/" + named
              + "\"\nXDG_DOWNLOAD_DIR=\"$HOMEDIR/x\"\nXDG_DOWNLOAD_DIR=\"$HOME/" + named + "\n\xff\x01" },
        { "Downloads: a named pipe", std::nullopt, "$XDG_DOWNLOAD_DIR/x", liveDefault, fakeDefault, "|" },
        { "Downloads: a link to a named pipe", std::nullopt, "$XDG_DOWNLOAD_DIR/x", liveDefault, fakeDefault, "->|" },
        { "Downloads: a file too big to read", std::nullopt, "$XDG_DOWNLOAD_DIR/x", liveDefault, fakeDefault,
          namedLine + std::string(70 * 1024, '#') },
    };
    for (const auto& c : cases) {
        for (const std::string& settings : { home + "/.config", fake.at("~/.config") }) {
            Testing::makeFolders(settings);
            std::filesystem::remove(settings + "/user-dirs.dirs");
            std::filesystem::remove(settings + "/pipe");
            if (c.userDirs == "|")
                ASSERT_EQ(::mkfifo((settings + "/user-dirs.dirs").c_str(), 0600), 0);
            else if (c.userDirs == "->|")
                ASSERT_TRUE(::mkfifo((settings + "/pipe").c_str(), 0600) == 0
                            && ::symlink("pipe", (settings + "/user-dirs.dirs").c_str()) == 0);
            else if (c.userDirs)
                Testing::writeFile(settings + "/user-dirs.dirs", *c.userDirs);
        }
        Testing::ScopedEnv cache("XDG_CACHE_HOME", c.value);
        Testing::ScopedEnv config("XDG_CONFIG_HOME", std::nullopt);
        Testing::ScopedEnv android("ANDROID_HOME", c.value);
        Testing::ScopedEnv homeVariable("HOME", elsewhere);
        EXPECT_EQ(expand(c.pattern, live), c.live) << c.name;
        EXPECT_EQ(expand(c.pattern, fakeMac), c.fake) << c.name;
    }
}

TEST(PathPatternContains, LooksOneLevelDown)
{
    FakeMachine m;
    m.file("/P/direct/App.xcodeproj")
        .file("/P/nested/src/Tool.xcodeproj")
        .file("/P/deep/a/b/Deep.xcodeproj")
        .file("/P/hidden/.git")
        .file("/P/linked target/x/Linked.xcodeproj")
        .link("/P/via link/inner", m.at("/P/linked target/x"))
        .file("/P/plain file")
        .file("/P/Ünïcode \"q\"/Ärger.psd");
    struct Case {
        const char* folder;
        const char* glob;
        bool expected;
    } cases[] = {
        { "/P/direct", "*.xcodeproj", true },
        { "/P/nested", "*.xcodeproj", true },
        { "/P/deep", "*.xcodeproj", false },
        { "/P/hidden", ".git", true },
        { "/P/hidden", "*git", true }, // unlike expand, hidden names take part here
        { "/P/via link", "*.xcodeproj", true },
        { "/P/plain file", "*", false },
        { "/P/missing", "*", false },
        { "/P/Ünïcode \"q\"", "*.psd", true },
        { "/P/direct", "[", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(contains(m.at(c.folder), c.glob), c.expected) << c.folder << " " << c.glob;
}
