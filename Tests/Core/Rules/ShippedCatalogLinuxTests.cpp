// The catalog the app ships with, on a Linux desktop: a temporary home with the desktop's folders
// where the XDG variables put them, scanned as the live machine.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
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
#include "Support/LinuxHomes.h"
#include "Support/MiniCatalog.h"
#include "Support/SystemState.h"

using namespace Quandril;
using namespace Quandril::Testing;

namespace {

struct NeverCase {
    const char* name;
    std::string path;
    bool refused;
    // Where Discord's Flatpak cache leads, when it is a link rather than a folder.
    std::string cacheLinkedTo = {};
};

class NeverTouchedOnLinux : public testing::TestWithParam<NeverCase> {};

TEST_P(NeverTouchedOnLinux, RefusedWithItsReason)
{
    const NeverCase& c = GetParam();
    LinuxHome home;
    // Evolution and Discord are installed from Flathub; Firefox is a snap whose current revision is 4173.
    makeFolders(home.at("data/flatpak/app/org.gnome.Evolution/current"));
    makeFolders(home.at("data/flatpak/app/com.discordapp.Discord/current"));
    makeFolders(home.at("~/snap/firefox/4173/.mozilla"));
    std::filesystem::create_symlink("4173", home.at("~/snap/firefox/current"));
    if (!c.path.starts_with("/"))
        makeFolders(home.at(c.path));
    if (!c.cacheLinkedTo.empty())
        std::filesystem::create_symlink(c.cacheLinkedTo,
                                        home.at("~/.var/app/com.discordapp.Discord/config/discord/Cache"));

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
        NeverCase { "an installed Flatpak's settings beside its cache",
                    "~/.var/app/com.discordapp.Discord/config/discord/Local Storage", true },
        NeverCase { "an installed Flatpak's settings holding its cache",
                    "~/.var/app/com.discordapp.Discord/config/discord", true },
        NeverCase { "an installed Flatpak's settings its cache is a link to",
                    "~/.var/app/com.discordapp.Discord/config/discord/Local Storage", true, "Local Storage" },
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
        NeverCase { "an installed Flatpak's cache in its settings",
                    "~/.var/app/com.discordapp.Discord/config/discord/Cache", false },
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

// Whether a finding's paths hold `path`.
bool reaches(const Finding& finding, const std::string& path)
{
    return std::ranges::any_of(finding.paths, [&](const std::string& found) {
        return path == found || path.starts_with(found + "/");
    });
}

bool removes(const Finding& finding)
{
    using Kind = Action::Kind;
    const Kind kind = finding.action.kind;
    return kind == Kind::delete_ || kind == Kind::trash || kind == Kind::command;
}

class LinuxHomes : public testing::TestWithParam<HomeCase> {};

// Each kind of home, scanned with the shipped catalog: at least four fifths of what could be freed is
// found, nothing reaches an only copy, and what is found is what the row expects.
TEST_P(LinuxHomes, MostOfWhatCouldBeFreedIsFoundAndOnlyCopiesStay)
{
    const HomeCase& c = GetParam();
    LinuxHome home;
    for (const auto* list : { &c.freeable, &c.inUse })
        for (const auto& planted : *list)
            writeFile(home.at(planted.path), std::string(static_cast<std::size_t>(planted.bytes), 'x'));
    for (const auto& only : c.onlyCopies)
        writeFile(home.at(only), std::string(5'000, 'x'));
    if (c.setUp)
        c.setUp(home);

    const ScanReport report = Scanner::scan(home.mac(), shippedCatalog(),
                                            ScanOptions { .minimumBytes = 0, .now = Clock::now() });

    // A move to another drive, a review and a hand-off to the app keep every file: only what removes
    // must stay clear of the only copies.
    for (const auto& finding : report.findings)
        for (const auto& only : c.onlyCopies)
            EXPECT_FALSE(removes(finding) && reaches(finding, home.at(only))) << finding.id << " reaches " << only;
    std::int64_t freeable = 0;
    std::int64_t found = 0;
    std::vector<std::string> missed;
    // What the Trash holds is found as the Trash's size.
    const std::string trash = home.at("data/Trash/files/");
    for (const auto& planted : c.freeable) {
        freeable += planted.bytes;
        const std::string path = home.at(planted.path);
        if ((path.starts_with(trash) && report.trashBytes > 0)
            || std::ranges::any_of(report.findings, [&](const Finding& f) { return reaches(f, path); }))
            found += planted.bytes;
        else
            missed.push_back(planted.path);
    }
    EXPECT_GE(found * 5, freeable * 4) << found << " of " << freeable << " bytes found; missed "
                                       << testing::PrintToString(missed);
    EXPECT_EQ(foundBy(report, home), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Table, LinuxHomes, testing::Values(developersHome(), gamersHome(), officesHome()),
                         CaseNamed {});

} // namespace
