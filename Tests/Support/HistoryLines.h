#pragma once

// History entries and lines as the History tests write them by hand.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "QuandrilCore/Cleaning/Cleaner.h"
#include "QuandrilCore/Platform/Basics/IsoDate.h"

namespace Quandril::Testing {

inline TimePoint at(const char* text)
{
    return *Platform::parseIso8601(text);
}

// A trash of `id` at a fixed time, 1234 bytes.
inline HistoryEntry entry(std::string id, std::vector<Relocation> relocated = {},
                          std::optional<bool> undone = std::nullopt)
{
    return HistoryEntry { at("2025-03-04T05:06:07Z"), std::move(id), "Some title", Action::Kind::trash, 1234,
                          std::move(relocated),       undone };
}

// The entry's line in the file, with its line feed.
inline std::string line(const HistoryEntry& value)
{
    return *History::encodeLine(value) + "\n";
}

// The entries' ids in order, each undone one marked with "*".
inline std::vector<std::string> ids(const std::vector<HistoryEntry>& entries)
{
    std::vector<std::string> out;
    for (const auto& value : entries)
        out.push_back(value.id + (value.isUndone() ? "*" : ""));
    return out;
}

} // namespace Quandril::Testing
