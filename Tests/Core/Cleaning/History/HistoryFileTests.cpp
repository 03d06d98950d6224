// The history file itself: only the user's own file is read and written, a file that can't take a
// line is left as it is and says why beforehand, and writers at once keep every line whole.

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "QuandrilCore/Cleaning/Cleaner.h"
#include "QuandrilCore/Platform/Basics/IsoDate.h"
#include "QuandrilCore/Platform/FileSystem/AtPath.h"
#include "Support/CaseName.h"
#include "Support/FakeMachine.h"
#include "Support/HistoryLines.h"
#include "Support/OwnMounts.h"
#include "Support/SystemState.h"
#include "Support/Unprivileged.h"

using namespace Quandril;
using Quandril::Testing::at;
using Quandril::Testing::CaseNamed;
using Quandril::Testing::entry;
using Quandril::Testing::FakeMachine;
using Quandril::Testing::ids;
using Quandril::Testing::line;
using Quandril::Testing::readFile;
using Quandril::Testing::writeFile;

namespace {

// History's folder on a small tmpfs of its own (gone with the child that mounted it) holding `text`
// as the file, and a filler that takes every block left.
void fillDiskAround(const std::string& file, const std::string& text)
{
    const std::string folder = std::filesystem::path(file).parent_path().string();
    new Testing::Mounted(folder, {}, "size=64k");
    writeFile(file, text);
    const Platform::Descriptor filler(::open((folder + "/filler").c_str(), O_WRONLY | O_CREAT, 0600));
    const std::string block(4096, 'x');
    while (::write(filler.get(), block.data(), block.size()) > 0) {}
}

struct UnwritableCase {
    const char* name;
    bool needsNonRoot;
    void (*prepare)(const std::string& file);
};

class HistoryUnwritable : public ::testing::TestWithParam<UnwritableCase> {};

TEST_P(HistoryUnwritable, LeavesWhatIsThereAlone)
{
    const auto check = [] {
        FakeMachine machine;
        const Mac mac = machine.mac();
        const std::string file = History::path(mac);
        GetParam().prepare(file);
        const auto before = std::filesystem::exists(file) && !std::filesystem::is_directory(file) ? readFile(file) : "";
        EXPECT_FALSE(History::append(entry("b"), mac));
        if (!before.empty()) {
            EXPECT_EQ(readFile(file), before);
        }
    };
    // Root writes to read-only files.
    if (GetParam().needsNonRoot)
        Testing::asOrdinaryUser(check);
    else
        check();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HistoryUnwritable,
    ::testing::Values(UnwritableCase { "read-only file", true,
                                       [](const std::string& file) {
                                           writeFile(file, line(entry("a")));
                                           ::chmod(file.c_str(), 0444);
                                       } },
                      UnwritableCase { "folder in its place", false,
                                       [](const std::string& file) { Testing::makeFolders(file); } },
                      UnwritableCase { "parent is a file", false,
                                       [](const std::string& file) {
                                           writeFile(std::filesystem::path(file).parent_path().string(),
                                                     "not a folder");
                                       } }),
    CaseNamed {});

// A history file another user made could hold lines planted for Put Back to follow: it gives no
// entries and takes no line, and both say why. The user's own file is the user's whatever its mode:
// one an earlier version or a loose umask left open to others is read, and made private.
TEST(HistoryTrust, OnlyTheUsersOwnFileIsReadAndWritten)
{
    const struct {
        mode_t mode;
        bool foreign;
        std::string why; // empty: read, written, and then 0600
    } rows[] = {
        { 0664, false, "" },
        { 0666, false, "" },
        { 0620, false, "" },
        { 0640, false, "" },
        { 0644, true, "belongs to another user" },
        { 0600, true, "belongs to another user" },
    };
    for (const auto& row : rows) {
        if (row.foreign && !Testing::runningAsRoot())
            GTEST_SKIP() << "only root can give a file to another user";
        SCOPED_TRACE(std::to_string(row.mode) + (row.foreign ? " foreign" : ""));
        FakeMachine machine;
        const Mac mac = machine.mac();
        const std::string file = History::path(mac);
        machine.text("~/.Trash/tool", "#!/bin/sh\n");
        const std::string planted = line(entry("a", { { "/etc/cron.d/tool", machine.at("~/.Trash/tool"), {}, {} } }));
        writeFile(file, planted);
        ASSERT_EQ(::chmod(file.c_str(), row.mode), 0);
        if (row.foreign) {
            ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
        }
        const auto modeNow = [&] {
            struct stat info {};
            ::stat(file.c_str(), &info);
            return info.st_mode & 07777;
        };
        if (row.why.empty()) {
            const History::Loaded loaded = History::read(mac);
            EXPECT_EQ(ids(loaded.entries), std::vector<std::string> { "a" });
            EXPECT_EQ(loaded.whyNot, "");
            EXPECT_EQ(modeNow(), 0600u);
            ASSERT_EQ(::chmod(file.c_str(), row.mode), 0);
            EXPECT_TRUE(History::append(entry("b"), mac));
            EXPECT_EQ(modeNow(), 0600u);
            EXPECT_EQ(ids(History::load(mac)), (std::vector<std::string> { "a", "b" }));
            continue;
        }
        const std::string why = "the History file " + row.why + ", so Gorrin won't use it";
        const History::Loaded loaded = History::read(mac);
        EXPECT_EQ(loaded.entries, std::vector<HistoryEntry> {});
        EXPECT_EQ(loaded.whyNot, why);
        EXPECT_EQ(History::load(mac), std::vector<HistoryEntry> {});
        EXPECT_EQ(History::append(entry("b"), mac).whyNot, why);
        EXPECT_EQ(readFile(file), planted);
        EXPECT_EQ(modeNow(), row.mode);
        const CleanResult undone = Cleaner::undo("a", mac, false);
        EXPECT_EQ(undone.status, CleanResult::Status::refused);
        EXPECT_EQ(undone.detail, "Nothing in the history to undo for this: " + why + ".");
        EXPECT_TRUE(std::filesystem::exists(machine.at("~/.Trash/tool")));
    }
}

// A file made here is the user's alone whatever the mask, and takes the next line.
TEST(HistoryTrust, ANewFileIsOursAloneWhateverTheMask)
{
    for (const mode_t mask : { 002, 022, 0277 }) {
        SCOPED_TRACE(mask);
        FakeMachine machine;
        const Mac mac = machine.mac();
        const mode_t before = ::umask(mask);
        const bool first = static_cast<bool>(History::append(entry("a"), mac));
        ::umask(before);
        EXPECT_TRUE(first);
        struct stat info {};
        ASSERT_EQ(::stat(History::path(mac).c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0600u);
        EXPECT_TRUE(History::append(entry("b"), mac));
        EXPECT_EQ(ids(History::load(mac)), (std::vector<std::string> { "a", "b" }));
    }
}

// A file that is there but gives nothing to read says why, as one it distrusts does, for the app to
// show instead of an empty History.
TEST(HistoryTrust, AFileThatCantBeReadSaysWhy)
{
    const Testing::TempDir elsewhere; // root's own folder, outside the tree given away
    ASSERT_EQ(::chmod(elsewhere.path().c_str(), 0755), 0);
    const struct {
        const char* label;
        std::function<void(const std::string& file)> prepare;
        std::string why;
    } rows[] = {
        { "root's, left by sudo",
          [&](const std::string& file) {
              // The folder is reached by a link, so that the file stays root's when the tree is given away.
              writeFile(elsewhere.path() + "/Quandril/history.jsonl", line(entry("a")));
              ::chmod((elsewhere.path() + "/Quandril").c_str(), 0755);
              ::chmod((elsewhere.path() + "/Quandril/history.jsonl").c_str(), 0600);
              std::filesystem::remove_all(std::filesystem::path(file).parent_path());
              std::filesystem::create_directory_symlink(elsewhere.path() + "/Quandril",
                                                        std::filesystem::path(file).parent_path());
          },
          "the History file belongs to another user, so Gorrin won't use it" },
        { "mode 000",
          [](const std::string& file) {
              writeFile(file, line(entry("a")));
              ::chmod(file.c_str(), 0);
          },
          "you don't have permission to read the History file" },
        { "a named pipe", [](const std::string& file) { ::mkfifo(file.c_str(), 0600); },
          "the History file is a named pipe" },
        { "a folder", [](const std::string& file) { Testing::makeFolders(file); }, "the History file is a folder" },
        { "a link",
          [](const std::string& file) {
              writeFile(file + ".real", line(entry("a")));
              ::symlink((file + ".real").c_str(), file.c_str());
          },
          "the History file is a link, so Gorrin won't follow it" },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        if (row.label == rows[0].label && !Testing::runningAsRoot()) {
            std::cout << "skipped \"" << row.label << "\": only root can leave a file of root's\n";
            continue;
        }
        FakeMachine machine;
        const Mac mac = machine.mac();
        const std::string file = History::path(mac);
        Testing::makeFolders(std::filesystem::path(file).parent_path().string());
        row.prepare(file);
        Testing::withoutPrivileges(machine.root(), [&] {
            const History::Loaded loaded = History::read(mac);
            const CleanResult undone = Cleaner::undo("a", mac, false);
            const std::string told = "Nothing in the history to undo for this: " + row.why + ".";
            if (loaded.entries.empty() && loaded.whyNot == row.why && undone.detail == told)
                return true;
            std::cerr << loaded.entries.size() << " entries, \"" << loaded.whyNot << "\", " << undone.detail << "\n";
            return false;
        });
    }
}

// Whether a line would fit is asked beforehand, so the user can be told before anything is done.
// The answer is the one append then meets, it is given at once whatever stands at the name, and
// asking writes nothing.
TEST(HistoryAppend, SaysBeforehandWhetherALineWouldFit)
{
    enum class Needs { nothing, ordinaryUser, ownMounts };
    const struct {
        const char* label;
        Needs needs;
        std::function<void(const std::string& file)> prepare;
        std::string why;
    } rows[] = {
        { "no folder or file yet", Needs::nothing, [](const std::string&) {}, "" },
        { "the user's own file", Needs::nothing, [](const std::string& file) { writeFile(file, line(entry("a"))); },
          "" },
        { "a read-only file", Needs::ordinaryUser,
          [](const std::string& file) {
              writeFile(file, line(entry("a")));
              ::chmod(file.c_str(), 0444);
          },
          "you don't have permission to write the History file" },
        { "a folder that takes no new file", Needs::ordinaryUser,
          [](const std::string& file) {
              Testing::makeFolders(std::filesystem::path(file).parent_path().string());
              ::chmod(std::filesystem::path(file).parent_path().c_str(), 0555);
          },
          "you don't have permission to write the History file" },
        { "a named pipe", Needs::nothing,
          [](const std::string& file) {
              Testing::makeFolders(std::filesystem::path(file).parent_path().string());
              ::mkfifo(file.c_str(), 0600);
          },
          "the History file is a named pipe" },
        { "a link", Needs::nothing,
          [](const std::string& file) {
              writeFile(file + ".real", line(entry("a")));
              ::symlink((file + ".real").c_str(), file.c_str());
          },
          "the History file is a link, so Gorrin won't follow it" },
        { "a folder", Needs::nothing, [](const std::string& file) { Testing::makeFolders(file); },
          "the History file is a folder" },
        { "a read-only disk", Needs::ownMounts,
          [](const std::string& file) {
              const std::string folder = std::filesystem::path(file).parent_path().string();
              new Testing::Mounted(folder); // gone with the child that mounted it
              writeFile(file, line(entry("a")));
              ::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr);
          },
          "the History file is on a read-only disk" },
        { "a full disk", Needs::ownMounts, [](const std::string& file) { fillDiskAround(file, ""); },
          "the disk is full" },
        // A disk that has no block free still takes a line in the room left in the file's last one.
        { "a full disk, the last block half empty", Needs::ownMounts,
          [](const std::string& file) { fillDiskAround(file, line(entry("a"))); }, "" },
        { "a full disk, the last block full", Needs::ownMounts,
          [](const std::string& file) {
              const std::string first = line(entry("a"));
              fillDiskAround(file, first + std::string(4096 - first.size() - 1, ' ') + "\n");
          },
          "the disk is full" },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        FakeMachine machine;
        const Mac mac = machine.mac();
        const std::string file = History::path(mac);
        const auto check = [&] {
            row.prepare(file);
            std::error_code ignored;
            const auto before = std::filesystem::is_regular_file(file, ignored) ? readFile(file) : "";
            const std::string why = History::whyNoLineFits(mac);
            const auto after = std::filesystem::is_regular_file(file, ignored) ? readFile(file) : "";
            // A line that then isn't written is told of in the same words.
            const History::Appended appended = History::append(entry("b"), mac);
            if (why == row.why && after == before && appended.whyNot == why)
                return true;
            std::cerr << "\"" << why << "\", " << (after == before ? "unchanged" : "changed") << ", "
                      << (appended ? "appended" : "not appended: " + appended.whyNot) << "\n";
            return false;
        };
        if (row.needs == Needs::ordinaryUser && Testing::runningAsRoot())
            Testing::withoutPrivileges(machine.root(), check);
        else if (row.needs == Needs::ownMounts && !Testing::runningAsRoot())
            std::cout << "skipped \"" << row.label << "\": mounting needs root\n";
        else if (row.needs == Needs::ownMounts)
            Testing::withOwnMounts(check);
        else
            EXPECT_TRUE(check());
    }
}

// Run under ThreadSanitizer too (make tsan).
TEST(HistoryAppend, ConcurrentWritersKeepEveryLineWhole)
{
    FakeMachine machine;
    const Mac mac = machine.mac();
    constexpr int writers = 8, perWriter = 500;
    std::vector<std::thread> threads;
    for (int w = 0; w < writers; ++w) {
        threads.emplace_back([&mac, w] {
            for (int n = 0; n < perWriter; ++n)
                History::append(entry(std::to_string(w) + "-" + std::to_string(n),
                                      { { mac.path("~/Music/a long name/" + std::to_string(n)),
                                          mac.path("~/.Trash/" + std::to_string(n)), std::nullopt, std::nullopt } }),
                                mac);
        });
    }
    for (auto& thread : threads)
        thread.join();
    const auto loaded = History::load(mac);
    ASSERT_EQ(loaded.size(), static_cast<std::size_t>(writers * perWriter));
    std::set<std::string> seen;
    for (const auto& value : loaded)
        seen.insert(value.id);
    EXPECT_EQ(seen.size(), loaded.size());
    const auto text = readFile(History::path(mac));
    EXPECT_EQ(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')), loaded.size());
}

} // namespace
