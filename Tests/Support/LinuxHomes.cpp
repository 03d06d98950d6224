#include "Support/LinuxHomes.h"

#include <chrono>
#include <filesystem>

namespace Quandril::Testing {

LinuxHome::LinuxHome()
{
    for (const char* folder : { "/home", "/xdg/cache", "/xdg/config", "/xdg/data" })
        makeFolders(dir.path() + folder);
}

std::string LinuxHome::at(const std::string& where) const
{
    if (where.starts_with("~/"))
        return dir.path() + "/home" + where.substr(1);
    if (where.starts_with("/"))
        return where;
    if (where.starts_with("mnt/"))
        return dir.path() + "/" + where;
    return dir.path() + "/xdg/" + where;
}

void LinuxHome::link(const std::string& where, const std::string& target) const
{
    makeFolders(std::filesystem::path(at(where)).parent_path());
    std::filesystem::create_symlink(at(target), at(where));
}

void LinuxHome::aged(const std::string& where, int days) const
{
    std::filesystem::last_write_time(at(where),
                                     std::filesystem::file_time_type::clock::now() - std::chrono::hours(24 * days));
}

// A developer's home: tools' caches, browsers' caches of each kind of install, a project's
// environment, Steam with a second library, a disc image in Downloads, and the only copies of keys,
// mail and edit history beside them.
HomeCase developersHome()
{
    return {
        .name = "developer",
        .freeable = {
            { "cache/pip/http-v2/a/b/wheel", 2 * realGB },
            { "cache/go-build/00/a1-d", 3 * realGB },
            { "cache/yarn/v6/npm-left-pad.tgz", 1 * realGB },
            { "cache/thumbnails/large/0a1b.png", 150 * realMB },
            { "cache/mesa_shader_cache/index", 200 * realMB },
            { "cache/mozilla/firefox/ab.default-release/cache2/entries/0A1B", 400 * realMB },
            { "cache/google-chrome/Default/Cache/Cache_Data/data_1", 500 * realMB },
            { "~/snap/chromium/common/.cache/chromium/Default/Cache/data_1", 300 * realMB },
            { "~/.var/app/org.mozilla.firefox/cache/mozilla/firefox/ab.default/cache2/entries/0C", 250 * realMB },
            { "cache/gimp/fonts.cache", 5 * realMB },
            { "cache/JetBrains/IntelliJIdea2024.1/caches/content.dat", 1500 * realMB },
            { "config/Code/CachedData/1a2b/chrome/js/index.code", 100 * realMB },
            { "~/Projects/api/.venv/pyvenv.cfg", 1'000 },
            { "~/Projects/api/.venv/lib/python3.11/site-packages/flask/app.py", 350 * realMB },
            { "data/Steam/steamapps/shadercache/440/mesa.foz", 800 * realMB },
            { "data/Steam/steamapps/downloading/570/chunk.bin", 2 * realGB },
            { "mnt/games/steamapps/shadercache/570/mesa.foz", 600 * realMB },
            { "~/Downloads/debian-12.5.0-amd64-netinst.iso", 630 * realMB },
        },
        .inUse = {},
        .onlyCopies = {
            "~/.ssh/id_ed25519",
            "~/.mozilla/firefox/ab.default-release/key4.db",
            "~/.thunderbird/ab.default-release/ImapMail/INBOX",
            "config/Code/User/History/-1a2b/entries.json",
            "cache/JetBrains/IntelliJIdea2024.1/LocalHistory/changes.storageData",
            "data/Steam/userdata/123/remote/save.dat",
            "data/Steam/steamapps/compatdata/440/pfx/user.reg",
            "~/Projects/api/src/app.py",
        },
        .setUp = [](const LinuxHome& home) {
            home.link("~/.steam/steam", "data/Steam");
            writeFile(home.at("data/Steam/steamapps/libraryfolders.vdf"),
                      "\"libraryfolders\" { \"1\" { \"path\" \"" + home.at("mnt/games") + "\" } }");
            home.aged("~/Downloads/debian-12.5.0-amd64-netinst.iso", 400);
        },
        .expected = {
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
        },
    };
}

} // namespace Quandril::Testing
