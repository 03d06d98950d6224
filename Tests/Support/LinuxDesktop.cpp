#include "Support/LinuxDesktop.h"

#include <filesystem>

namespace Quandril::Testing {

void executable(FakeMachine& fake, std::string_view display)
{
    fake.text(display, "#!/bin/sh\n");
    std::filesystem::permissions(fake.at(display), std::filesystem::perms::owner_all);
}

void desktopEntry(FakeMachine& fake, std::string_view display, std::string_view name, std::string_view exec,
                  std::string_view more)
{
    std::string text = "# made by a test\n[Desktop Entry]\nType=Application\nName=" + std::string(name)
        + "\nName[de]=Anderer Name\nExec=" + std::string(exec) + "\n" + std::string(more)
        + "\n[Desktop Action new-window]\nName=Other\nExec=/nowhere\n";
    fake.text(display, text);
}

void flatpak(FakeMachine& fake, std::string_view installation, std::string_view id)
{
    const std::string app = std::string(installation) + "/app/" + std::string(id);
    fake.folder(app + "/x86_64/stable/active/files");
    fake.link(app + "/current", "x86_64/stable");
}

std::string flatpakDeployment(FakeMachine& fake, std::string_view installation, std::string_view ref,
                              std::string_view metadata, std::int64_t bytes)
{
    const std::string branch = std::string(installation) + "/" + std::string(ref);
    const std::string checkout = branch + "/0a1b2c3d";
    fake.text(checkout + "/metadata", metadata).file(checkout + "/files/lib/data.bin", bytes);
    fake.link(branch + "/active", "0a1b2c3d");
    return checkout;
}

void snap(FakeMachine& fake, std::string_view name)
{
    const std::string folder = "/snap/" + std::string(name);
    fake.folder(folder + "/42/meta");
    fake.link(folder + "/current", "42");
}

std::string dpkgStatusText(const std::vector<Package>& packages)
{
    std::string text;
    for (const Package& package : packages)
        text += "Package: " + package.name + "\nStatus: " + package.status
            + "\nPriority: optional\nSection: misc\nInstalled-Size: 1234\nArchitecture: amd64\nVersion: 1.0-1\n"
              "Description: a package\n a longer description of it\n .\n and more\n\n";
    return text;
}

void dpkgStatus(FakeMachine& fake, const std::vector<Package>& packages)
{
    fake.text("/var/lib/dpkg/status", dpkgStatusText(packages));
}

} // namespace Quandril::Testing
