// The desktop's key files: what reads as an app entry, and what gives nothing.

#include "QuandrilCore/Platform/FileSystem/DesktopEntry.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "Support/CaseName.h"
#include "Support/FakeMachine.h"

using namespace Quandril;
using namespace Quandril::Platform;
using namespace std::string_literals;

namespace {

// One parse case. The name becomes the test's name through CaseNamed, and a nullopt entry means
// the text must not parse at all.
struct EntryCase {
    std::string name;
    std::string text;
    std::optional<DesktopEntry> entry;
};

// Builds the expected result for an application: only type, name and exec are set. Every other
// field keeps its default, so a flag the parser set by mistake makes the comparison fail.
DesktopEntry app(std::string name, std::string exec)
{
    DesktopEntry entry;
    entry.type = "Application";
    entry.name = std::move(name);
    entry.exec = std::move(exec);
    return entry;
}

// Takes a plain function pointer, so only lambdas without captures fit. It edits a copy of the
// entry and returns it, letting a case add its flags inline.
DesktopEntry with(DesktopEntry entry, void (*change)(DesktopEntry&))
{
    change(entry);
    return entry;
}

class Entries : public testing::TestWithParam<EntryCase> {};

TEST_P(Entries, ReadAsTheDesktopReadsThem)
{
    // Compares whole optionals, so a parse that succeeds when it should fail (or the reverse)
    // fails here, as does any field that differs.
    EXPECT_EQ(parseDesktopEntry(GetParam().text), GetParam().entry);
}

// The cases show the parser's rules. Exec from a later group such as "Desktop Action new" is not
// taken, which leaves exec empty. A Link entry still parses, with an empty exec. A single bad
// line, a NUL byte or invalid UTF-8 rejects the whole file.
INSTANTIATE_TEST_SUITE_P(
    DesktopEntry, Entries,
    testing::Values(
        EntryCase { "plain", "[Desktop Entry]\nType=Application\nName=Editor\nExec=editor %F\n",
                    app("Editor", "editor %F") },
        EntryCase { "comments, blanks, spaces around the equals sign and CRLF lines",
                    "# top\r\n\r\n[Desktop Entry]\r\nType = Application\r\nName= Editor \r\nExec =editor\r\n",
                    app("Editor", "editor") },
        EntryCase { "localized names are not the name",
                    "[Desktop Entry]\nName[fr]=Editeur\nType=Application\nName=Editor\nName[de]=Bearbeiter\nExec=e\n",
                    app("Editor", "e") },
        EntryCase { "other groups' keys are not the entry's",
                    "[Desktop Entry]\nType=Application\nName=Editor\n[Desktop Action new]\nName=New\nExec=e --new\n",
                    app("Editor", "") },
        EntryCase { "escapes undone",
                    "[Desktop Entry]\nType=Application\nName=A\\sB\nExec=\"/opt/my app/run\" \\\\%u\n",
                    app("A B", "\"/opt/my app/run\" \\%u") },
        EntryCase { "the first of a key given twice counts",
                    "[Desktop Entry]\nType=Application\nName=First\nName=Second\nExec=x\n", app("First", "x") },
        EntryCase { "flags",
                    "[Desktop Entry]\nType=Application\nName=A\nExec=a\nNoDisplay=true\nHidden=true\nTryExec=/usr/bin/"
                    "a\nStartupWMClass=A-app\n",
                    with(app("A", "a"),
                         [](DesktopEntry& e) {
                             // Chained assignment sets both noDisplay and hidden to true.
                             e.noDisplay = e.hidden = true;
                             e.tryExec = "/usr/bin/a";
                             e.startupWMClass = "A-app";
                         }) },
        EntryCase { "a link entry is no app, but an entry", "[Desktop Entry]\nType=Link\nName=Site\nURL=x\n",
                    with(app("Site", ""), [](DesktopEntry& e) { e.type = "Link"; }) },
        EntryCase { "no name", "[Desktop Entry]\nType=Application\nExec=a\n", std::nullopt },
        EntryCase { "no type", "[Desktop Entry]\nName=A\nExec=a\n", std::nullopt },
        EntryCase { "no entry group", "[Something Else]\nType=Application\nName=A\n", std::nullopt },
        EntryCase { "a key before any group", "Name=A\n[Desktop Entry]\nType=Application\nName=A\n", std::nullopt },
        EntryCase { "a line that is no key", "[Desktop Entry]\nType=Application\nName=A\nrubbish\n", std::nullopt },
        EntryCase { "an unclosed group", "[Desktop Entry\nType=Application\nName=A\n", std::nullopt },
        EntryCase { "a NUL byte", "[Desktop Entry]\nType=Application\nName=A\0B\n"s, std::nullopt },
        EntryCase { "invalid UTF-8", "[Desktop Entry]\nType=Application\nName=\xff\xfe\n", std::nullopt },
        EntryCase { "binary",
                    "\x7f"
                    "ELF\x02\x01\x01\n\n\x03\x00>\x00"s,
                    std::nullopt },
        EntryCase { "empty", "", std::nullopt }),
    Testing::CaseNamed {});

// execProgram returns the first word of an Exec line with its quotes removed. Inside quotes, \"
// becomes ". It gives nullopt for an unclosed quote, for blank text and for an empty quoted
// program such as "" x.
TEST(DesktopEntry, ExecSplitsAsTheDesktopSplitsIt)
{
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases {
        { "editor %F", "editor" },
        { "  /usr/bin/editor --new", "/usr/bin/editor" },
        { "\"/opt/My App/run\" %u", "/opt/My App/run" },
        { "\"/opt/a \\\"quoted\\\" name\"", "/opt/a \"quoted\" name" },
        { "\"/opt/unclosed", std::nullopt },
        { "", std::nullopt },
        { "   ", std::nullopt },
        { "\"\" x", std::nullopt },
    };
    for (const auto& [exec, program] : cases)
        EXPECT_EQ(execProgram(exec), program) << exec;
}

TEST(DesktopEntry, ReadsThroughALinkButNotPastTheCap)
{
    Testing::TempDir dir;
    const std::string entry = "[Desktop Entry]\nType=Application\nName=A\nExec=a\n";
    Testing::writeFile(dir.path() + "/a.desktop", entry);
    // The link's target is relative, so it resolves against the link's own folder to a.desktop.
    ASSERT_EQ(::symlink("a.desktop", (dir.path() + "/link.desktop").c_str()), 0);
    // The file's size is entry.size() + 1 + keyFileMaxBytes + 1, which exceeds the cap by
    // entry.size() + 2 bytes. The valid entry at its start must therefore not be returned.
    Testing::writeFile(dir.path() + "/huge.desktop", entry + "#" + std::string(keyFileMaxBytes, 'x') + "\n");
    Testing::makeFolders(dir.path() + "/folder.desktop");
    EXPECT_EQ(readDesktopEntry(dir.path() + "/link.desktop"), app("A", "a"));
    EXPECT_FALSE(readDesktopEntry(dir.path() + "/huge.desktop"));
    // A folder named like a desktop file, and a missing path below, both read as no entry.
    EXPECT_FALSE(readDesktopEntry(dir.path() + "/folder.desktop"));
    EXPECT_FALSE(readDesktopEntry(dir.path() + "/missing.desktop"));
}

} // namespace
