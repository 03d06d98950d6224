#include "QuandrilCore/Rules/ToolSizes.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "QuandrilCore/Platform/Basics/Saturating.h"

using namespace Quandril;

namespace {

TEST(ToolSizes, ReadsSizesAsToolsPrintThem)
{
    const struct {
        std::string text;
        std::optional<std::int64_t> bytes;
    } rows[] = {
        { "0B", 0 },
        { "512", 512 },
        { "1.5kB", 1'500 }, // container engines count in thousands
        { "2.25GB", 2'250'000'000 },
        { "1.2 GB", 1'200'000'000 },
        { " 7MB\n", 7'000'000 },
        { "3.5G", 3'758'096'384 }, // journalctl counts in 1024s
        { "12KiB", 12'288 },
        { "2T", 2'199'023'255'552 },
        { "9999999999EB", Saturating::most },
        { "", std::nullopt },
        { "GB", std::nullopt },
        { "-1GB", std::nullopt },
        { "1.5XB", std::nullopt },
        { "1.2.3GB", std::nullopt },
        { "5 GBs", std::nullopt },
        { "N/A", std::nullopt },
    };
    for (const auto& row : rows)
        EXPECT_EQ(parseToolSize(row.text), row.bytes) << '"' << row.text << '"';
}

TEST(ToolSizes, TakesTheReclaimablePartOfTheLineOfItsKind)
{
    const std::string printed = "WARNING: no swap limit\n"
                                R"j({"Type":"Images","Size":"2.5GB","Reclaimable":"1.5GB (60%)"})j"
                                "\n"
                                R"({"Type":"Build Cache","Reclaimable":7})"
                                "\n"
                                R"(["Type","Containers"])"
                                "\n"
                                R"({"Type":"Local Volumes","Reclaimable":"9GB"})";
    EXPECT_EQ(reclaimableOf("Images", printed), 1'500'000'000);
    EXPECT_EQ(reclaimableOf("Local Volumes", printed), 9'000'000'000);
    EXPECT_EQ(reclaimableOf("Build Cache", printed), std::nullopt);
    EXPECT_EQ(reclaimableOf("Containers", printed), std::nullopt);
    EXPECT_EQ(reclaimableOf("images", printed), std::nullopt);
}

TEST(ToolSizes, ListsTheDisabledSnapRevisionsAsSnapdSpellsThem)
{
    const std::string printed = "Name      Version   Rev    Tracking       Publisher   Notes\n"
                                "core22    20230801  864    latest/stable  canonical\u2713  base,disabled\n"
                                "core22    20231123  1033   latest/stable  canonical\u2713  base\n"
                                "firefox   120.0     3358   latest/stable  mozilla\u2713    disabled\n"
                                "mine_two  0.1       x2     -              -           disabled\n"
                                "../etc    1         1      -              -           disabled\n"
                                "Bad       1         2      -              -           disabled\n"
                                "odd       1         12a    -              -           disabled\n"
                                "short     1         3      disabled\n"
                                "notes     1         4      -              -           undisabled\n";
    EXPECT_EQ(disabledSnapRevisions(printed),
              (std::vector<ListedItem> { { "core22", "864" }, { "firefox", "3358" }, { "mine_two", "x2" } }));
    EXPECT_TRUE(disabledSnapRevisions("").empty());
}

} // namespace
