#pragma once

// The engine's texts speak of a Mac, as the machine they were written for. On a Linux desktop,
// which has no Mac, no Finder and no Terminal app, the live machine's texts name what it has
// instead: "this computer", "Files", "a terminal". Nothing else in a text changes. The fake machine is a
// Mac and keeps its words.

#include <string>
#include <string_view>

namespace Quandril::Platform {

std::string desktopWords(std::string_view text);

} // namespace Quandril::Platform
