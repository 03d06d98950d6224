/*
 * Tests how archives are read. zipEntryNames lists a zip's entries in the zip's own order, with
 * folders keeping their trailing slash, and stops at the count it is given. It gives nullopt for
 * anything that is not a zip: plain text, an empty file, a FIFO, a folder or a missing path.
 * isEncryptedDiskImage accepts a file holding just the 8-byte header text and rejects anything
 * shorter or unreadable.
 */
#include "QuandrilCore/Platform/FileSystem/Archive.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "Support/Archives.h"
#include "Support/FakeMachine.h"

using namespace Quandril;
using namespace Quandril::Testing;

namespace {

using Names = std::optional<std::vector<std::string>>;

TEST(ZipEntryNames, DirectoryOrderFoldersMarkedCappedAndNothingForNonArchives)
{
    TempDir dir;
    const std::string zip = dir.path() + "/a.zip";
    writeZip(zip, { { "App.app/", "" }, { "App.app/Contents/Info.plist", "<plist/>" }, { "Read me.txt", "hi" } });
    EXPECT_EQ(Platform::zipEntryNames(zip, 100), Names({ "App.app/", "App.app/Contents/Info.plist", "Read me.txt" }));
    // With a cap of 2, only the first two entries in the zip's order come back, and the third is
    // dropped.
    EXPECT_EQ(Platform::zipEntryNames(zip, 2), Names({ "App.app/", "App.app/Contents/Info.plist" }));

    writeFile(dir.path() + "/text.zip", std::string(4'000, 'z'));
    writeFile(dir.path() + "/empty.zip", "");
    // The FIFO gives no entry list, so the call must return nullopt rather than treat it as an
    // archive.
    ASSERT_EQ(::mkfifo((dir.path() + "/pipe.zip").c_str(), 0600), 0);
    makeFolders(dir.path() + "/folder.zip");
    for (const char* name : { "text.zip", "empty.zip", "pipe.zip", "folder.zip", "missing.zip" })
        EXPECT_EQ(Platform::zipEntryNames(dir.path() + "/" + name, 100), std::nullopt) << name;
}

TEST(EncryptedDiskImage, NothingForWhatIsTooShortOrNoFile)
{
    // Headers at either end are checked through the installers finder; these are the edges.
    TempDir dir;
    // Exactly the 8 header bytes and nothing more is enough for a match.
    writeFile(dir.path() + "/header only.dmg", "encrcdsa");
    // One byte short of the header, so the check must fail.
    writeFile(dir.path() + "/short.dmg", "encrcds");
    writeFile(dir.path() + "/empty.dmg", "");
    ASSERT_EQ(::mkfifo((dir.path() + "/pipe.dmg").c_str(), 0600), 0);
    EXPECT_TRUE(Platform::isEncryptedDiskImage(dir.path() + "/header only.dmg"));
    for (const char* name : { "short.dmg", "empty.dmg", "pipe.dmg", "missing.dmg" })
        EXPECT_FALSE(Platform::isEncryptedDiskImage(dir.path() + "/" + name)) << name;
}

} // namespace
