#include "QuandrilCore/Platform/Basics/DesktopWords.h"

#include <array>
#include <utility>

namespace Quandril::Platform {

namespace {

// Whole phrases only, longest first where one holds another: "Mac OS Extended" (a file system's
// name), "a Mac mini" and an app's name that holds "Mac" stay as they are.
constexpr std::array<std::pair<std::string_view, std::string_view>, 13> phrases { {
    { "this Mac's", "this computer's" },
    { "this Mac", "this computer" },
    { "your Mac's", "your computer's" },
    { "your Mac", "your computer" },
    { "the Mac's", "the computer's" },
    { "the Mac", "the computer" },
    { "The Mac's", "The computer's" },
    { "The Mac", "The computer" },
    { "in the Finder", "in Files" },
    { "In the Finder", "In Files" },
    { "the Finder", "Files" },
    { "In Terminal", "In a terminal" },
    { "in Terminal", "in a terminal" },
} };

bool wordCharacter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

} // namespace

std::string desktopWords(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    while (at < text.size()) {
        bool replaced = false;
        if (at == 0 || !wordCharacter(text[at - 1])) {
            for (const auto& [mac, here] : phrases) {
                const std::size_t end = at + mac.size();
                if (text.substr(at, mac.size()) == mac && (end == text.size() || !wordCharacter(text[end]))) {
                    out += here;
                    at = end;
                    replaced = true;
                    break;
                }
            }
        }
        if (!replaced)
            out += text[at++];
    }
    return out;
}

} // namespace Quandril::Platform
