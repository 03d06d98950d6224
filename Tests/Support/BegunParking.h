#pragma once

// The History line a parking writes before its file leaves iCloud, as a kill right after it leaves
// it: nothing after it says what happened.

#include <optional>
#include <string>

#include "QuandrilCore/ICloud/ICloud.h"

namespace Quandril::Testing {

inline HistoryEntry begunParking(const std::string& file, const std::string& copy, const std::string& title)
{
    HistoryEntry begin;
    begin.at = Clock::now();
    begin.id = ICloud::itemID(file);
    begin.title = title;
    begin.action = Action::Kind::move;
    begin.relocated = { { file, copy, std::nullopt, true } };
    begin.run = "0123456789abcdef.1";
    begin.step = "begin";
    return begin;
}

} // namespace Quandril::Testing
