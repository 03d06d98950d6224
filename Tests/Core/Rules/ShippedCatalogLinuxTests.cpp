// The catalog the app ships with, on a Linux desktop: a temporary home with the desktop's folders
// where the XDG variables put them, scanned as the live machine.

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "QuandrilCore/Machine/Mac.h"
#include "QuandrilCore/Rules/Catalog.h"
#include "QuandrilCore/Scanning/PathGuard.h"
#include "QuandrilCore/Scanning/Scanner.h"
#include "Support/CaseName.h"
#include "Support/FakeMachine.h"
#include "Support/MiniCatalog.h"
#include "Support/SystemState.h"

using namespace Quandril;
using namespace Quandril::Testing;

namespace {

// A live machine whose home and XDG folders lie in a temporary folder: the cache, settings and data
// folders away from the home folder, so that a rule written against ~/.cache would miss them.
struct LinuxHome {
    TempDir dir;
    ScopedEnv home { "HOME", dir.path() + "/home" };
    ScopedEnv cache { "XDG_CACHE_HOME", dir.path() + "/xdg/cache" };
    ScopedEnv config { "XDG_CONFIG_HOME", dir.path() + "/xdg/config" };
    ScopedEnv data { "XDG_DATA_HOME", dir.path() + "/xdg/data" };
    ScopedEnv android { "ANDROID_HOME", std::nullopt };
    ScopedEnv sdk { "ANDROID_SDK_ROOT", std::nullopt };

    LinuxHome()
    {
        for (const char* folder : { "/home", "/xdg/cache", "/xdg/config", "/xdg/data" })
            makeFolders(dir.path() + folder);
    }

    // "~/…" in the home folder, "cache/…", "config/…" and "data/…" in the XDG folders, "mnt/…" in
    // the temporary folder, an absolute path as it is.
    std::string at(const std::string& where) const
    {
        if (where.starts_with("~/"))
            return dir.path() + "/home" + where.substr(1);
        if (where.starts_with("/"))
            return where;
        if (where.starts_with("mnt/"))
            return dir.path() + "/" + where;
        return dir.path() + "/xdg/" + where;
    }

    Mac mac() const { return Mac("", dir.path() + "/home", std::nullopt); }
};

struct NeverCase {
    const char* name;
    std::string path;
    bool refused;
};

class NeverTouchedOnLinux : public testing::TestWithParam<NeverCase> {};

TEST_P(NeverTouchedOnLinux, RefusedWithItsReason)
{
    const NeverCase& c = GetParam();
    LinuxHome home;
    // Evolution is installed from Flathub; Firefox is a snap whose current revision is 4173.
    makeFolders(home.at("data/flatpak/app/org.gnome.Evolution/current"));
    makeFolders(home.at("~/snap/firefox/4173/.mozilla"));
    std::filesystem::create_symlink("4173", home.at("~/snap/firefox/current"));
    if (!c.path.starts_with("/"))
        makeFolders(home.at(c.path));

    const PathGuard guard(shippedCatalog(), home.mac());
    const std::optional<std::string> why = guard.protection(home.at(c.path), true);
    EXPECT_EQ(why.has_value(), c.refused) << why.value_or("touched");
}

INSTANTIATE_TEST_SUITE_P(
    Table, NeverTouchedOnLinux,
    testing::Values(
        NeverCase { "SSH keys", "~/.ssh/id_ed25519", true },
        NeverCase { "GPG keys", "~/.gnupg/private-keys-v1.d", true },
        NeverCase { "keyrings", "data/keyrings/login.keyring", true },
        NeverCase { "KDE wallets", "data/kwalletd/kdewallet.kwl", true },
        NeverCase { "the password store", "~/.password-store/mail.gpg", true },
        NeverCase { "Google Cloud credentials", "config/gcloud/credentials.db", true },
        NeverCase { "Azure credentials", "~/.azure/msal_token_cache.json", true },
        NeverCase { "Thunderbird's mail", "~/.thunderbird/ab.default-release/ImapMail/INBOX.msf", true },
        NeverCase { "Evolution's mail", "data/evolution/mail/local", true },
        NeverCase { "a Firefox profile", "~/.mozilla/firefox/ab.default-release/key4.db", true },
        NeverCase { "a Chrome profile", "config/google-chrome/Default/Login Data", true },
        NeverCase { "a Brave profile", "config/BraveSoftware/Brave-Browser/Default", true },
        NeverCase { "an installed Flatpak's settings", "~/.var/app/org.gnome.Evolution/config/evolution", true },
        NeverCase { "an installed Flatpak's data", "~/.var/app/org.gnome.Evolution/data/evolution/mail", true },
        NeverCase { "a snap's current revision", "~/snap/firefox/4173/.mozilla", true },
        NeverCase { "Steam's saves", "data/Steam/userdata/123/remote", true },
        NeverCase { "Proton's saves", "data/Steam/steamapps/compatdata/440/pfx", true },
        NeverCase { "Proton's saves in another library", "mnt/games/steamapps/compatdata/570", true },
        NeverCase { "a Wine prefix", "~/.wine/drive_c/users", true },
        NeverCase { "Podman's volumes", "data/containers/storage/volumes/db/_data", true },
        NeverCase { "Docker's volumes", "/var/lib/docker/volumes/db/_data", true },
        NeverCase { "VS Code's History", "config/Code/User/History/-1a2b/entries.json", true },
        NeverCase { "VS Code's unsaved editors", "config/Code/Backups/1700000000000", true },
        NeverCase { "JetBrains' Local History", "cache/JetBrains/IntelliJIdea2024.1/LocalHistory/changes", true },
        NeverCase { "LibreOffice's backups", "config/libreoffice/4/user/backup/report.odt", true },
        // Beside them, what may go.
        NeverCase { "Firefox's cache", "cache/mozilla/firefox/ab.default-release/cache2", false },
        NeverCase { "Thunderbird's cache", "cache/thunderbird/ab.default-release/cache2", false },
        NeverCase { "JetBrains' caches", "cache/JetBrains/IntelliJIdea2024.1/caches", false },
        NeverCase { "an installed Flatpak's cache", "~/.var/app/org.gnome.Evolution/cache/evolution", false },
        NeverCase { "a removed Flatpak's settings", "~/.var/app/org.gone.App/config/gone", false },
        NeverCase { "a snap's cache", "~/snap/firefox/common/.cache/mozilla", false },
        NeverCase { "VS Code's cache", "config/Code/Cache", false },
        NeverCase { "Steam's shader cache", "data/Steam/steamapps/shadercache/440", false }),
    CaseNamed {});

// Every finding of the finders a Linux desktop's folders feed, in one list: id, action and paths.
std::vector<std::string> foundBy(const ScanReport& report, const LinuxHome& home)
{
    std::vector<std::string> found;
    for (const auto& finding : report.findings) {
        if (finding.finder != "places" && finding.finder != "app-caches" && finding.finder != "installers"
            && finding.finder != "steam")
            continue;
        // The system's own places (apt's downloads, the journal) are this machine's, not the home's.
        const std::string top = home.dir.path() + "/";
        if (finding.paths.empty() || !finding.paths.front().starts_with(top))
            continue;
        std::string line = finding.id + " " + std::string(rawValue(finding.action.kind));
        for (const auto& path : finding.paths)
            line += " " + path.substr(top.size());
        found.push_back(line);
    }
    std::sort(found.begin(), found.end());
    return found;
}

// A developer's home on a Linux desktop: tools' caches, browsers' caches of each kind of install,
// a project's environment, Steam with a second library, a disc image in Downloads, and the only
// copies of keys, mail and edit history beside them.
TEST(ShippedCatalogOnLinux, ADevelopersHomeIsFoundAndItsOnlyCopiesStay)
{
    LinuxHome home;
    const std::vector<std::string> present {
        "cache/pip/http-v2/a/b/wheel",
        "cache/go-build/00/a1-d",
        "cache/yarn/v6/npm-left-pad.tgz",
        "cache/thumbnails/large/0a1b.png",
        "cache/mesa_shader_cache/index",
        "cache/mozilla/firefox/ab.default-release/cache2/entries/0A1B",
        "cache/google-chrome/Default/Cache/Cache_Data/data_1",
        "~/snap/chromium/common/.cache/chromium/Default/Cache/data_1",
        "~/.var/app/org.mozilla.firefox/cache/mozilla/firefox/ab.default/cache2/entries/0C",
        "cache/gimp/fonts.cache",
        "cache/JetBrains/IntelliJIdea2024.1/caches/content.dat",
        "config/Code/CachedData/1a2b/chrome/js/index.code",
        "~/Projects/api/.venv/pyvenv.cfg",
        "~/Projects/api/.venv/lib/python3.11/site-packages/flask/app.py",
        "data/Steam/steamapps/shadercache/440/mesa.foz",
        "data/Steam/steamapps/downloading/570/chunk.bin",
        "mnt/games/steamapps/shadercache/570/mesa.foz",
        "~/Downloads/debian-12.5.0-amd64-netinst.iso",
    };
    const std::vector<std::string> onlyCopies {
        "~/.ssh/id_ed25519",
        "~/.mozilla/firefox/ab.default-release/key4.db",
        "~/.thunderbird/ab.default-release/ImapMail/INBOX",
        "config/Code/User/History/-1a2b/entries.json",
        "cache/JetBrains/IntelliJIdea2024.1/LocalHistory/changes.storageData",
        "data/Steam/userdata/123/remote/save.dat",
        "data/Steam/steamapps/compatdata/440/pfx/user.reg",
        "~/Projects/api/src/app.py",
    };
    for (const auto* list : { &present, &onlyCopies })
        for (const auto& path : *list)
            writeFile(home.at(path), std::string(5'000, 'x'));
    makeFolders(home.at("~/.steam"));
    std::filesystem::create_symlink(home.at("data/Steam"), home.at("~/.steam/steam"));
    writeFile(home.at("data/Steam/steamapps/libraryfolders.vdf"),
              "\"libraryfolders\" { \"1\" { \"path\" \"" + home.at("mnt/games") + "\" } }");
    std::filesystem::last_write_time(home.at("~/Downloads/debian-12.5.0-amd64-netinst.iso"),
                                     std::filesystem::file_time_type::clock::now() - std::chrono::hours(24 * 400));

    const ScanReport report = Scanner::scan(home.mac(), shippedCatalog(),
                                            ScanOptions { .minimumBytes = 0, .now = Clock::now() });

    for (const auto& finding : report.findings)
        for (const auto& only : onlyCopies)
            for (const auto& path : finding.paths)
                EXPECT_FALSE(home.at(only).starts_with(path + "/") || home.at(only) == path)
                    << finding.id << " reaches " << only;
    const std::vector<std::string> expected {
        "app-caches delete xdg/cache/gimp",
        "chrome-cache-desktop delete xdg/cache/google-chrome",
        "chromium-cache-desktop delete home/snap/chromium/common/.cache/chromium",
        "code-editor-caches-desktop delete xdg/config/Code/CachedData",
        "firefox-cache-desktop delete xdg/cache/mozilla/firefox "
        "home/.var/app/org.mozilla.firefox/cache/mozilla/firefox",
        "go-build-cache delete xdg/cache/go-build",
        "installer-debian1250amd64netinstiso trash home/Downloads/debian-12.5.0-amd64-netinst.iso",
        "jetbrains-caches delete xdg/cache/JetBrains/IntelliJIdea2024.1/caches",
        "pip-cache delete xdg/cache/pip",
        "project-python-venvs trash home/Projects/api/.venv",
        "shader-caches-desktop delete xdg/cache/mesa_shader_cache",
        "steam-caches-desktop delete xdg/data/Steam/steamapps/shadercache",
        "steam-downloads-desktop delete xdg/data/Steam/steamapps/downloading",
        "steam-library-caches delete mnt/games/steamapps/shadercache",
        "thumbnails-desktop delete xdg/cache/thumbnails",
        "yarn-cache delete xdg/cache/yarn",
    };
    EXPECT_EQ(foundBy(report, home), expected);
}

} // namespace
