#include "Support/SteamFixtures.h"

#include <functional>

namespace Quandril::Testing {

std::string steamPath(std::string_view rest)
{
    return std::string(steamFolder) + std::string(rest);
}

std::string vdfEscaped(std::string_view text)
{
    std::string out;
    for (char c : text) {
        if (c == '\\' || c == '"')
            out += '\\';
        out += c;
    }
    return out;
}

std::string manifest(const std::string& appID, const std::string& name, const std::string& installDir)
{
    return "\"AppState\"\n{\n\t\"appid\"\t\t\"" + appID + "\"\n\t\"name\"\t\t\"" + name + "\"\n\t\"installdir\"\t\t\""
        + installDir + "\"\n}\n";
}

std::string libraryList(const std::vector<ListedLibrary>& libraries)
{
    std::string text = "\"libraryfolders\"\n{\n";
    for (std::size_t index = 0; index < libraries.size(); ++index) {
        text += "\t\"" + std::to_string(index) + "\"\n\t{\n\t\t\"path\"\t\t\"" + vdfEscaped(libraries[index].path)
            + "\"\n\t\t\"apps\"\n\t\t{\n";
        for (const std::string& app : libraries[index].apps)
            text += "\t\t\t\"" + vdfEscaped(app) + "\"\t\t\"1000\"\n";
        text += "\t\t}\n\t}\n";
    }
    return text + "}\n";
}

void writeLibraryList(FakeMachine& machine, const std::vector<ListedLibrary>& libraries)
{
    machine.text(steamPath("/steamapps/libraryfolders.vdf"), libraryList(libraries));
}

void installGame(FakeMachine& machine, std::string_view library, const std::string& appID, const std::string& name,
                 const std::string& installDir, std::int64_t bytes)
{
    const std::string steamapps = std::string(library) + "/steamapps/";
    machine.text(steamapps + "appmanifest_" + appID + ".acf",
                 manifest(appID, vdfEscaped(name), vdfEscaped(installDir)));
    if (bytes >= 0)
        machine.file(steamapps + "common/" + installDir + "/game.bin", bytes);
}

std::string toolSettings(const std::vector<std::pair<std::string, std::string>>& toolOf)
{
    std::string text
        = "\"InstallConfigStore\"\n{\n\t\"Software\"\n\t{\n\t\t\"Valve\"\n\t\t{\n\t\t\t\"Steam\"\n\t\t\t{\n"
          "\t\t\t\t\"CompatToolMapping\"\n\t\t\t\t{\n";
    for (const auto& [appID, tool] : toolOf)
        text += "\t\t\t\t\t\"" + appID + "\"\n\t\t\t\t\t{\n\t\t\t\t\t\t\"name\"\t\t\"" + vdfEscaped(tool)
            + "\"\n\t\t\t\t\t\t\"config\"\t\t\"\"\n\t\t\t\t\t\t\"priority\"\t\t\"250\"\n\t\t\t\t\t}\n";
    return text + "\t\t\t\t}\n\t\t\t}\n\t\t}\n\t}\n}\n";
}

void writeToolSettings(FakeMachine& machine, std::string_view steam,
                       const std::vector<std::pair<std::string, std::string>>& toolOf)
{
    machine.text(std::string(steam) + "/config/config.vdf", toolSettings(toolOf));
}

void installProton(FakeMachine& machine, std::string_view library, const std::string& name, std::int64_t bytes,
                   const std::string& build, bool byHand)
{
    const std::string folder = std::string(library) + "/steamapps/common/" + name;
    machine.file(folder + "/files/lib/wine.so", bytes);
    if (!byHand)
        installGame(machine, library, std::to_string(std::hash<std::string> {}(name) % 10'000'000), name, name, -1);
    if (!build.empty())
        machine.text(folder + "/version", build + "\n");
}

void protonPrefix(FakeMachine& machine, std::string_view library, const std::string& appID, const std::string& build,
                  const std::string& proton, const std::string& version)
{
    const std::string prefix = std::string(library) + "/steamapps/compatdata/" + appID;
    machine.file(prefix + "/pfx/user.reg", 10);
    if (!proton.empty())
        machine.text(prefix + "/config_info",
                     build + "\n" + machine.at(std::string(library)) + "/steamapps/common/" + proton
                         + "/files/share/fonts/\n");
    if (!version.empty())
        machine.text(prefix + "/version", version + "\n");
}

} // namespace Quandril::Testing
