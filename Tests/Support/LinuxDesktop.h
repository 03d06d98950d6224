#pragma once

// A Linux desktop laid out in a fake machine: app entries, Flatpaks, snaps and dpkg's packages,
// where the inventory looks for them below the fake root and home.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Support/FakeMachine.h"

namespace Quandril::Testing {

// An executable file at the display path.
void executable(FakeMachine& fake, std::string_view display);

// An entry of type Application at the display path; `more` holds further "key=value" lines.
void desktopEntry(FakeMachine& fake, std::string_view display, std::string_view name, std::string_view exec,
                  std::string_view more = {});

// A Flatpak deployed in an installation ("~/.local/share/flatpak" or "/var/lib/flatpak").
void flatpak(FakeMachine& fake, std::string_view installation, std::string_view id);
// A Flatpak ref ("runtime/ID/ARCH/BRANCH" or "app/…") deployed as flatpak deploys one: a checkout
// holding `metadata` and a file of `bytes` bytes, with the branch's "active" link naming it.
// Returns the checkout's display path.
std::string flatpakDeployment(FakeMachine& fake, std::string_view installation, std::string_view ref,
                              std::string_view metadata, std::int64_t bytes = 0);
// A snap mounted at /snap/NAME.
void snap(FakeMachine& fake, std::string_view name);

struct Package {
    std::string name;
    std::string status = "install ok installed";
};
// dpkg's status file with one stanza per package, written as dpkg writes it.
std::string dpkgStatusText(const std::vector<Package>& packages);
void dpkgStatus(FakeMachine& fake, const std::vector<Package>& packages);

} // namespace Quandril::Testing
