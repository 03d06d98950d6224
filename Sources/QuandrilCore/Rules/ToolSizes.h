#pragma once

// What a tool says it would give back: container engines print their disk use, one JSON object per
// kind of thing they keep ("Images", "Build Cache"), each with the part that can go ("Reclaimable").
// The engine asks them rather than measuring their folders, which only root may read.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Quandril {

// A size as tools print it: "0B", "512", "1.5kB", "2.25GB" (powers of 1000), "3.9G", "12KiB" (powers
// of 1024), a blank allowed before the unit. Absent for anything else, or a negative amount.
std::optional<std::int64_t> parseToolSize(std::string_view text);

// The reclaimable bytes of the line whose "Type" is `type` in what `docker system df --format
// '{{json .}}'` (or podman's) printed: "1.2GB (45%)" reads as its size. Absent when no line is of
// that type or its size doesn't read; a line that isn't JSON is passed over.
std::optional<std::int64_t> reclaimableOf(std::string_view type, std::string_view printed);

// One item a tool lists, each of which a place stands for on its own.
struct ListedItem {
    std::string name;
    std::string revision;

    friend bool operator==(const ListedItem&, const ListedItem&) = default;
};

// The revisions `snap list --all` marks "disabled": those kept from before an update, which the
// snap in use doesn't need. Only names and revisions as snapd spells them are taken, so neither can
// reach further than its own file when it names one.
std::vector<ListedItem> disabledSnapRevisions(std::string_view printed);

} // namespace Quandril
