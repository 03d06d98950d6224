// An office user's home on Ubuntu: Firefox, Thunderbird and Chromium as snaps, Evolution beside
// them, the meeting and chat apps from their makers' packages, and a French desktop whose
// user-dirs.dirs names its Downloads folder "Téléchargements".

#include "Support/LinuxHomes.h"

#include <filesystem>
#include <string>

namespace Quandril::Testing {

namespace {

const std::string downloads = "~/T\u00e9l\u00e9chargements";

} // namespace

HomeCase officesHome()
{
    return {
        .name = "office",
        .freeable = {
            { "~/snap/firefox/common/.cache/mozilla/firefox/x1y2.default/cache2/entries/0A1B", 900 * realMB },
            { "~/snap/firefox/common/.cache/mozilla/firefox/x1y2.default/startupCache/scriptCache.bin", 20 * realMB },
            { "~/snap/chromium/common/.cache/chromium/Default/Cache/Cache_Data/data_1", 450 * realMB },
            { "~/snap/chromium/common/.cache/chromium/Default/Code Cache/js/index", 60 * realMB },
            { "~/snap/thunderbird/common/.cache/thunderbird/q9w8.default/cache2/entries/0F", 350 * realMB },
            { "cache/evolution/mail/1a2b3c/folders/INBOX/cur/1700000000.1", 600 * realMB },
            { "cache/evolution/addressbook/1a2b3c/photos/a.jpg", 15 * realMB },
            { "config/Slack/Cache/Cache_Data/f_000001", 700 * realMB },
            { "config/Slack/Service Worker/CacheStorage/0a/0", 300 * realMB },
            { "config/teams-for-linux/Cache/Cache_Data/f_000001", 250 * realMB },
            { "config/teams-for-linux/Code Cache/js/index", 40 * realMB },
            { "~/.zoom/logs/zoom_stdout_stderr.log", 60 * realMB },
            { "cache/tracker3/files/meta.db", 300 * realMB },
            { "cache/gnome-software/icons/64x64/org.gnome.Boxes.png", 90 * realMB },
            { "cache/gnome-software/odrs/ratings.json", 12 * realMB },
            { "~/snap/snap-store/common/.cache/gnome-software/appstream/components.xmlb", 45 * realMB },
            { "cache/thumbnails/large/0a1b2c.png", 220 * realMB },
            { "cache/thumbnails/normal/3d4e5f.png", 60 * realMB },
            { "cache/fontconfig/9b8c-le64.cache-9", 15 * realMB },
            { "cache/mesa_shader_cache/index", 60 * realMB },
            { downloads + "/ubuntu-24.04.1-desktop-amd64.iso", 5'800 * realMB },
            { downloads + "/zoom_amd64.deb", 200 * realMB },
            { downloads + "/slack-desktop-4.41.105-amd64.deb", 80 * realMB },
            { downloads + "/balenaEtcher-1.18.11-x64.AppImage", 100 * realMB },
            { "data/Trash/files/Ancien rapport.odt", 30 * realMB },
        },
        .inUse = {
            // Each revision snapd keeps holds the data as it was when it was refreshed, so that snap
            // revert can go back to it; removing the revision (the old-revisions place) removes it.
            { "~/snap/firefox/4793/.config/ibus/bus/a-unix-0", 1'000 },
            { "~/snap/chromium/2870/.local/share/applications/mimeapps.list", 1'000 },
            // Downloaded this week: still to be installed.
            { downloads + "/libreoffice-help-fr.deb", 30 * realMB },
            // LibreOffice's settings and the running Joplin, started from Downloads by the menu.
            { "config/libreoffice/4/user/registrymodifications.xcu", 1 * realMB },
            { downloads + "/Joplin-2.14.20.AppImage", 200 * realMB },
        },
        .onlyCopies = {
            "~/snap/firefox/common/.mozilla/firefox/x1y2.default/places.sqlite",
            "~/snap/firefox/4874/.config/user-dirs.locale",
            "~/snap/chromium/common/chromium/Default/Login Data",
            "~/snap/chromium/2889/.config/chromium-flags.conf",
            "~/snap/thunderbird/common/.thunderbird/q9w8.default/ImapMail/imap.example.org/INBOX.msf",
            "~/snap/thunderbird/common/.thunderbird/q9w8.default/Mail/Local Folders/Archives",
            "~/snap/thunderbird/512/.config/mimeapps.list",
            "data/evolution/mail/local/cur/1700000000.2",
            "config/evolution/sources/1a2b3c.source",
            "data/keyrings/login.keyring",
            "config/libreoffice/4/user/backup/Budget 2024_0.odt",
            "config/Slack/storage/root-state.json",
            "~/.zoom/data/zoomus.enc.db",
            "~/Documents/Budget 2024.ods",
            "~/Documents/Zoom/2024-03-05 R\u00e9union d'\u00e9quipe/video1234.mp4",
            "~/Images/Vacances 2023/IMG_0421.jpg",
            downloads + "/Factures 2023.zip",
            downloads + "/Contrat sign\u00e9.pdf",
        },
        .setUp = [](const LinuxHome& home) {
            writeFile(home.at("config/user-dirs.dirs"),
                      "XDG_DESKTOP_DIR=\"$HOME/Bureau\"\nXDG_DOWNLOAD_DIR=\"$HOME/T\u00e9l\u00e9chargements\"\n"
                      "XDG_DOCUMENTS_DIR=\"$HOME/Documents\"\nXDG_PICTURES_DIR=\"$HOME/Images\"\n");
            home.link("~/snap/firefox/current", "~/snap/firefox/4874");
            home.link("~/snap/chromium/current", "~/snap/chromium/2889");
            home.link("~/snap/thunderbird/current", "~/snap/thunderbird/512");
            const std::string joplin = home.at(downloads + "/Joplin-2.14.20.AppImage");
            std::filesystem::permissions(joplin, std::filesystem::perms::owner_exec, std::filesystem::perm_options::add);
            writeFile(home.at("data/applications/appimagekit-joplin.desktop"),
                      "[Desktop Entry]\nType=Application\nName=Joplin\nExec=\"" + joplin + "\" %U\n");
            for (const char* name : { "/ubuntu-24.04.1-desktop-amd64.iso", "/zoom_amd64.deb",
                                      "/slack-desktop-4.41.105-amd64.deb", "/balenaEtcher-1.18.11-x64.AppImage",
                                      "/Factures 2023.zip", "/Contrat sign\u00e9.pdf", "/Joplin-2.14.20.AppImage" })
                home.aged(downloads + name, 200);
            home.aged(downloads + "/libreoffice-help-fr.deb", 3);
        },
        .expected = {
            "app-caches delete xdg/cache/fontconfig",
            "chromium-cache-desktop delete home/snap/chromium/common/.cache/chromium",
            "firefox-cache-desktop delete home/snap/firefox/common/.cache/mozilla/firefox",
            "installer-balenaetcher11811x64appimage trash home" + downloads.substr(1)
                + "/balenaEtcher-1.18.11-x64.AppImage",
            "installer-slackdesktop441105amd64deb trash home" + downloads.substr(1)
                + "/slack-desktop-4.41.105-amd64.deb",
            "installer-ubuntu24041desktopamd64iso trash home" + downloads.substr(1)
                + "/ubuntu-24.04.1-desktop-amd64.iso",
            "installer-zoomamd64deb trash home" + downloads.substr(1) + "/zoom_amd64.deb",
            "mail-caches-desktop delete xdg/cache/evolution home/snap/thunderbird/common/.cache/thunderbird",
            "search-index-gnome delete xdg/cache/tracker3",
            "shader-caches-desktop delete xdg/cache/mesa_shader_cache",
            "slack-cache-desktop delete xdg/config/Slack/Cache xdg/config/Slack/Service Worker/CacheStorage",
            "software-center-cache-desktop delete xdg/cache/gnome-software "
            "home/snap/snap-store/common/.cache/gnome-software",
            "teams-cache-desktop delete xdg/config/teams-for-linux/Cache xdg/config/teams-for-linux/Code Cache",
            "thumbnails-desktop delete xdg/cache/thumbnails",
            "zoom-logs-desktop delete home/.zoom/logs",
        },
    };
}

} // namespace Quandril::Testing
