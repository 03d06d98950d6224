#pragma once

// A run's token, the one key its History lines share: minted afresh for each clean-up of a finding
// and each iCloud parking (sixteen lowercase hexadecimal digits), and written on each line with
// the line's number in its run ("token.part"), which is how readers tell its lines apart.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace Quandril::RunToken {

inline constexpr std::size_t length = 16;

// A fresh random token.
std::string mint();
// Whether `text` is a token as mint() makes one (any case of hexadecimal digit).
bool isToken(std::string_view text);

// One line's place in its run.
struct Mark {
    std::string token;
    std::uint64_t part = 0; // 1 on a run's first line
};

// "token.part"
std::string text(std::string_view token, std::uint64_t part);
// The token and part a line's `run` holds; absent when it holds none: no dot, nothing before the
// last one, or no whole number from 1 on after it.
std::optional<Mark> parse(std::string_view run);

} // namespace Quandril::RunToken
