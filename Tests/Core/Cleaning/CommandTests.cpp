// A finding cleared by its own tool, on the live machine: the tools are stand-ins on a PATH of the
// test's own, and root's commands go to a recording stand-in for the password prompt.

#include "QuandrilCore/Cleaning/Cleaner.h"
#include "QuandrilCore/Cleaning/CleanerInternal.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "QuandrilCore/Machine/FileHelpers.h"
#include "Support/CaseName.h"
#include "Support/CleanPrinting.h"
#include "Support/CleanerFixtures.h"
#include "Support/LiveHome.h"
#include "Support/MiniCatalog.h"

using namespace Quandril;
using namespace Quandril::Testing;
using Status = CleanResult::Status;

namespace {

// Hands root's commands to nobody: records them and answers as told.
class RecordingPrompt : public LiveFileOps {
public:
    explicit RecordingPrompt(bool answer)
        : answer_(answer)
    {
    }
    bool runToolAsAdmin(const Mac&, const std::vector<std::string>& command) override
    {
        asked.push_back(command);
        return answer_;
    }
    // One entry per call, in call order; the test compares the whole list with the row's asRoot.
    std::vector<std::vector<std::string>> asked;

private:
    bool answer_;
};

struct CommandCase {
    const char* name;
    std::vector<std::string> command;
    int exitStatus;     // the stand-in tool's
    bool promptAnswers; // the password prompt's
    bool dryRun;
    Status status;
    std::string detail;
    // Empty when the tool never ran, since the log file is then never created.
    std::string toolRan; // the arguments the tool was run with, one line a run
    // What the prompt received: the table expects root's command without its leading pkexec, and
    // no call at all for plain commands or dry runs.
    std::vector<std::vector<std::string>> asRoot;
};

class ActCommands : public ::testing::TestWithParam<CommandCase> {};

TEST_P(ActCommands, RunsTheToolOrHandsItToThePrompt)
{
    const CommandCase& row = GetParam();
    LiveHome home;
    const std::string bin = home.dir.path() + "/bin", log = home.dir.path() + "/ran";
    makeFolders(bin);
    // The script appends its arguments to the log and exits with the row's status, so one run of
    // quandril-tidy --all leaves "--all\n".
    writeFile(bin + "/quandril-tidy",
              "#!/bin/sh\necho \"$*\" >> '" + log + "'\nexit " + std::to_string(row.exitStatus) + "\n");
    ASSERT_EQ(::chmod((bin + "/quandril-tidy").c_str(), 0755), 0);
    ScopedEnv path("PATH", bin);
    makeFolders(home.at(".cache/tidy"));

    // The test keeps its own handle on the prompt so that it can read asked after act returns.
    auto prompt = std::make_shared<RecordingPrompt>(row.promptAnswers);
    const Finding finding = makeFinding("tidy", Tier::reinstallable, Action(Action::Kind::command, row.command),
                                        { home.at(".cache/tidy") });
    const CleanResult result = Cleaner::act(finding, reportOf(home.mac), home.mac,
                                            PathGuard(guardedCatalog(), home.mac), optionsWith(prompt, row.dryRun));

    EXPECT_EQ(result.status, row.status);
    EXPECT_EQ(result.detail, row.detail);
    // A command moves nothing, whatever its outcome.
    EXPECT_TRUE(result.relocated.empty());
    // A missing log stands for "never ran" and is compared as an empty string.
    EXPECT_EQ(exists(log) ? readFile(log) : "", row.toolRan);
    EXPECT_EQ(prompt->asked, row.asRoot);
}

const std::vector<std::string> plain { "quandril-tidy", "--all" };
// The quote and semicolon must reach both the detail and the prompt as one unchanged word, never
// split into separate arguments.
const std::vector<std::string> root { "pkexec", "quandril-tidy", "--all", "it's; rm -rf ~" };

const CommandCase commandCases[] = {
    { "the tool runs as the user", plain, 0, true, false, Status::done, "Ran quandril-tidy --all.", "--all\n", {} },
    { "the tool fails",
      plain,
      3,
      true,
      false,
      Status::failed,
      "quandril-tidy --all didn't succeed; nothing else was tried.",
      "--all\n",
      {} },
    { "root's command goes to the prompt as its words",
      root,
      0,
      true,
      false,
      Status::done,
      "Ran pkexec quandril-tidy --all it's; rm -rf ~.",
      "",
      { { "quandril-tidy", "--all", "it's; rm -rf ~" } } },
    { "the prompt refused or the command failed",
      root,
      0,
      false,
      false,
      Status::failed,
      "pkexec quandril-tidy --all it's; rm -rf ~ didn't succeed; nothing else was tried.",
      "",
      { { "quandril-tidy", "--all", "it's; rm -rf ~" } } },
    { "a dry run asks for no password",
      root,
      0,
      true,
      true,
      Status::wouldDo,
      "Would run: pkexec quandril-tidy --all it's; rm -rf ~",
      "",
      {} },
};

INSTANTIATE_TEST_SUITE_P(Cleaner, ActCommands, ::testing::ValuesIn(commandCases), CaseNamed {});

} // namespace
