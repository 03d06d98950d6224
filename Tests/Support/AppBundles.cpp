/*
 * Writes a minimal fake .app bundle for tests. It holds an executable named after the bundle and
 * an Info.plist in the format the spec asks for, binary, XML, unreadable or absent. It can also
 * hold an App Store receipt. addApp places the bundle at a display path on a FakeMachine.
 */
#include "AppBundles.h"

#include <map>

#include "QuandrilCore/Platform/FileSystem/Plist.h"

namespace Quandril::Testing {

std::string writeAppBundle(const std::string& path, const AppSpec& spec)
{
    // The last path component without ".app", e.g. "/Applications/Notes.app" gives "Notes".
    std::string executable = path.substr(path.rfind('/') + 1);
    if (executable.ends_with(".app"))
        executable.resize(executable.size() - 4);
    writeFile(path + "/Contents/MacOS/" + executable, "#!/bin/sh\n");

    std::map<std::string, std::string> info { { "CFBundleName", executable } };
    if (spec.bundleID)
        info["CFBundleIdentifier"] = *spec.bundleID;
    if (spec.teamID)
        info["QuandrilTeamID"] = *spec.teamID;
    const std::string plist = path + "/Contents/Info.plist";
    switch (spec.infoPlist) {
    case InfoPlist::binary:
        writeFile(plist, Platform::plistData(info, Platform::PlistFormat::binary));
        break;
    case InfoPlist::xml:
        writeFile(plist, Platform::plistData(info, Platform::PlistFormat::xml));
        break;
    case InfoPlist::broken:
        // Begins like a binary plist but cannot be parsed, so a reader meets a plist it cannot
        // read.
        writeFile(plist, "bplist00\x01\x02 not really");
        break;
    case InfoPlist::none:
        // No Info.plist is written at all.
        break;
    }
    if (spec.appStoreReceipt)
        writeFile(path + "/Contents/_MASReceipt/receipt", "receipt");
    // The bundle's real path, which callers use to inspect or change the bundle.
    return path;
}

std::string addApp(FakeMachine& machine, std::string_view display, const AppSpec& spec)
{
    return writeAppBundle(machine.at(display), spec);
}

} // namespace Quandril::Testing
