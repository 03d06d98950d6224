// A gamer's home on KDE Plasma: Steam installed natively with a second library on another disk and
// a Flatpak Steam tried beside it, several Proton versions, Lutris and Wine, Discord native and from
// Flathub, and the caches of KDE, the graphics drivers and a browser.

#include <string>

#include "Support/LinuxHomes.h"
#include "Support/SteamFixtures.h"

namespace Quandril::Testing {

namespace {

const std::string flatpakSteam = "~/.var/app/com.valvesoftware.Steam/.local/share/Steam";

// Steam set to run Cyberpunk 2077 with Proton 8.0 and every other game with Experimental; the
// Flatpak's set to nothing.
void setUpSteam(const LinuxHome& home)
{
    home.link("~/.steam/steam", "data/Steam");
    home.link("~/.steam/root", "data/Steam");
    writeFile(home.at("data/Steam/steamapps/libraryfolders.vdf"),
              libraryList(
                  { { home.at("data/Steam"), { "1091500", "255710" } }, { home.at("mnt/games"), { "1245620" } } }));
    writeFile(home.at("data/Steam/config/config.vdf"),
              toolSettings({ { "1091500", "proton_8" }, { "0", "proton_experimental" } }));
    writeFile(home.at(flatpakSteam + "/config/config.vdf"), toolSettings({}));
    const struct {
        const char* library;
        const char* appID;
        const char* name;
    } installed[] = {
        { "data/Steam", "1091500", "Cyberpunk 2077" },
        { "data/Steam", "255710", "Cities: Skylines" },
        { "data/Steam", "2348590", "Proton 8.0" },
        { "data/Steam", "2805730", "Proton 9.0" },
        { "data/Steam", "1493710", "Proton - Experimental" },
        { "data/Steam", "1887720", "Proton 7.0" },
        { "data/Steam", "1628350", "SteamLinuxRuntime_sniper" },
        { "mnt/games", "1245620", "ELDEN RING" },
        { "mnt/games", "1580130", "Proton 6.3" },
    };
    for (const auto& game : installed)
        writeFile(home.at(std::string(game.library) + "/steamapps/appmanifest_" + game.appID + ".acf"),
                  manifest(game.appID, game.name, game.name));
    const struct {
        const char* folder;
        const char* build;
    } protons[] = {
        { "data/Steam/steamapps/common/Proton 7.0", "1690000000 proton-7.0-6" },
        { "data/Steam/steamapps/common/Proton 8.0", "1700000000 proton-8.0-5" },
        { "data/Steam/steamapps/common/Proton 9.0", "1720000000 proton-9.0-4" },
        { "data/Steam/steamapps/common/Proton - Experimental", "1730000000 experimental-9.0-20241015" },
        { "mnt/games/steamapps/common/Proton 6.3", "1640000000 proton-6.3-8" },
    };
    for (const auto& proton : protons)
        writeFile(home.at(std::string(proton.folder) + "/version"), std::string(proton.build) + "\n");
    // Cyberpunk's prefix was made and last run with 8.0, ELDEN RING's with Experimental.
    writeFile(home.at("data/Steam/steamapps/compatdata/1091500/config_info"),
              "1700000000 proton-8.0-5\n" + home.at("data/Steam/steamapps/common/Proton 8.0")
                  + "/files/share/fonts/\n");
    writeFile(home.at("data/Steam/steamapps/compatdata/1091500/version"), "8.0-104\n");
    writeFile(home.at("mnt/games/steamapps/compatdata/1245620/config_info"),
              "1730000000 experimental-9.0-20241015\n" + home.at("data/Steam/steamapps/common/Proton - Experimental")
                  + "/files/share/fonts/\n");
    writeFile(home.at("mnt/games/steamapps/compatdata/1245620/version"), "9.0-103\n");
}

void setUpGamersHome(const LinuxHome& home)
{
    setUpSteam(home);
    // Discord and Steam are installed from Flathub beside the native ones.
    for (const char* id : { "com.discordapp.Discord", "com.valvesoftware.Steam" })
        makeFolders(home.at(std::string("data/flatpak/app/") + id + "/current/active/files"));
    home.aged("~/Downloads/lutris_0.5.17_all.deb", 400);
}

} // namespace

HomeCase gamersHome()
{
    return {
        .name = "gamer",
        .freeable = {
            // Steam's own caches, downloads and leftovers in its folder.
            { "data/Steam/appcache/httpcache/3f/3f2a", 400 * realMB },
            { "data/Steam/depotcache/1091501_manifest", 50 * realMB },
            { "data/Steam/logs/content_log.txt", 30 * realMB },
            { "data/Steam/steamapps/shadercache/1091500/fozpipelinesv6/steamapp_pipeline_cache.foz", 2500 * realMB },
            { "data/Steam/steamapps/shadercache/1091500/DXVK_state_cache/Cyberpunk2077.dxvk-cache", 60 * realMB },
            { "data/Steam/steamapps/downloading/1245620/chunk_1", 3 * realGB },
            { "data/Steam/steamapps/temp/1245620/chunk_2", 500 * realMB },
            { "data/Steam/steamapps/workshop/content/4000/1234567/gma.bin", 800 * realMB },
            { "data/Steam/steamapps/common/Proton 7.0/files/lib/wine.so", 1100 * realMB },
            // The second library's caches and a Proton version no game uses.
            { "mnt/games/steamapps/shadercache/1245620/fozpipelinesv6/pipeline.foz", 1500 * realMB },
            { "mnt/games/steamapps/common/Proton 6.3/files/lib/wine.so", 900 * realMB },
            // The Flatpak Steam tried once.
            { flatpakSteam + "/appcache/httpcache/a1", 100 * realMB },
            { flatpakSteam + "/steamapps/shadercache/570/mesa.foz", 300 * realMB },
            { "~/.var/app/com.valvesoftware.Steam/cache/mesa_shader_cache/index", 150 * realMB },
            // Lutris, Wine and winetricks.
            { "cache/lutris/installer/battlenet/Battle.net-Setup.exe", 2 * realGB },
            { "cache/wine/wine-mono-8.1.0-x86.msi", 80 * realMB },
            { "cache/winetricks/vcrun2019/vc_redist.x64.exe", 100 * realMB },
            // An old Wine runner no Lutris game is set to any more: missed, as Lutris's settings of its
            // games aren't read.
            { "data/lutris/runners/wine/wine-ge-8-12-x86_64/bin/wine", 700 * realMB },
            // Discord, native and from Flathub.
            { "config/discord/Cache/Cache_Data/data_1", 600 * realMB },
            { "config/discord/Code Cache/js/index", 100 * realMB },
            { "config/discord/GPUCache/data_0", 20 * realMB },
            { "~/.var/app/com.discordapp.Discord/config/discord/Cache/Cache_Data/data_1", 300 * realMB },
            { "~/.var/app/com.discordapp.Discord/config/discord/Code Cache/js/index", 50 * realMB },
            // KDE's caches.
            { "data/baloo/index", 1500 * realMB },
            { "cache/ksycoca6_en_Ym9Gx3Tg8aUu", 15 * realMB },
            { "cache/icon-cache.kcache", 30 * realMB },
            { "cache/plasmashell/qmlcache/a1b2.qmlc", 80 * realMB },
            { "cache/plasma_theme_default.kcache", 5 * realMB },
            // The graphics drivers' shader caches.
            { "cache/mesa_shader_cache_db/part0/mesa_cache.db", 800 * realMB },
            { "cache/mesa_shader_cache/index", 200 * realMB },
            { "cache/nvidia/GLCache/a1/b2", 300 * realMB },
            { "~/.nv/ComputeCache/index", 100 * realMB },
            // Thumbnails, a browser's cache, an old installer and the Trash.
            { "cache/thumbnails/large/0a1b.png", 400 * realMB },
            { "cache/mozilla/firefox/ab.default-release/cache2/entries/0A1B", 500 * realMB },
            { "~/Downloads/lutris_0.5.17_all.deb", 50 * realMB },
            { "data/Trash/files/old-recording.mkv", 2 * realGB },
        },
        // Games, and what they run with, are scaled down further: only their being there matters.
        .inUse = {
            { "data/Steam/steamapps/common/Cyberpunk 2077/bin/x64/Cyberpunk2077.exe", 5 * realGB },
            { "data/Steam/steamapps/common/Cities: Skylines/Cities.x64", 1 * realGB },
            { "data/Steam/steamapps/workshop/content/255710/2040656402/mod.crp", 1500 * realMB },
            { "data/Steam/steamapps/common/Proton 8.0/files/lib/wine.so", 1200 * realMB },
            { "data/Steam/steamapps/common/Proton 9.0/files/lib/wine.so", 1200 * realMB },
            { "data/Steam/steamapps/common/Proton - Experimental/files/lib/wine.so", 1300 * realMB },
            { "data/Steam/steamapps/common/SteamLinuxRuntime_sniper/sniper_platform/files", 600 * realMB },
            { "data/Steam/steamapps/common/Proton EasyAntiCheat Runtime/v2/lib64/easyanticheat.so", 50 * realMB },
            { "mnt/games/steamapps/common/ELDEN RING/Game/eldenring.exe", 5 * realGB },
            { "data/lutris/runners/wine/lutris-GE-Proton8-26-x86_64/bin/wine", 800 * realMB },
        },
        .onlyCopies = {
            "data/Steam/userdata/12345678/1091500/remote/save.dat",
            "data/Steam/config/config.vdf",
            "data/Steam/steamapps/compatdata/1091500/pfx/drive_c/users/steamuser/Saved Games/CD Projekt Red/save.dat",
            "mnt/games/steamapps/compatdata/1245620/pfx/drive_c/users/steamuser/AppData/Roaming/EldenRing/ER0000.sl2",
            flatpakSteam + "/userdata/12345678/570/remote/cfg.vcfg",
            "~/Games/battlenet/drive_c/users/me/Documents/Overwatch/Settings_v0.ini",
            "~/.wine/drive_c/users/me/Documents/save.sav",
            "data/lutris/pga.db",
            "config/discord/Local Storage/leveldb/000003.log",
            "~/.var/app/com.discordapp.Discord/config/discord/settings.json",
            "data/kwalletd/kdewallet.kwl",
            "config/kdeglobals",
            "~/.ssh/id_ed25519",
        },
        .setUp = setUpGamersHome,
        .expected = {
            "app-caches delete home/.var/app/com.valvesoftware.Steam/cache",
            "discord-cache-desktop delete xdg/config/discord/Cache xdg/config/discord/Code Cache "
            "xdg/config/discord/GPUCache",
            "discord-cache-flatpak delete home/.var/app/com.discordapp.Discord/config/discord/Cache "
            "home/.var/app/com.discordapp.Discord/config/discord/Code Cache",
            "firefox-cache-desktop delete xdg/cache/mozilla/firefox",
            "installer-lutris0517alldeb trash home/Downloads/lutris_0.5.17_all.deb",
            "kde-caches delete xdg/cache/ksycoca6_en_Ym9Gx3Tg8aUu xdg/cache/icon-cache.kcache "
            "xdg/cache/plasma_theme_default.kcache xdg/cache/plasmashell/qmlcache",
            "proton-versions-proton63 handOff mnt/games/steamapps/common/Proton 6.3",
            "proton-versions-proton70 handOff xdg/data/Steam/steamapps/common/Proton 7.0",
            "search-index-kde delete xdg/data/baloo",
            "shader-caches-desktop delete xdg/cache/mesa_shader_cache xdg/cache/mesa_shader_cache_db "
            "xdg/cache/nvidia/GLCache home/.nv/ComputeCache",
            "steam-caches-desktop delete xdg/data/Steam/appcache xdg/data/Steam/depotcache xdg/data/Steam/logs "
            "xdg/data/Steam/steamapps/shadercache home/.var/app/com.valvesoftware.Steam/.local/share/Steam/appcache "
            "home/.var/app/com.valvesoftware.Steam/.local/share/Steam/steamapps/shadercache",
            "steam-downloads-desktop delete xdg/data/Steam/steamapps/downloading xdg/data/Steam/steamapps/temp",
            "steam-library-caches delete mnt/games/steamapps/shadercache",
            "steam-workshop-4000 trash xdg/data/Steam/steamapps/workshop/content/4000",
            "thumbnails-desktop delete xdg/cache/thumbnails",
            "wine-caches delete xdg/cache/wine xdg/cache/winetricks xdg/cache/lutris",
        },
    };
}

} // namespace Quandril::Testing
