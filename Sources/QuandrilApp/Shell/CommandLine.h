#pragma once

// gorrin's command line. --help and --version answer before anything starts, so they need no
// display and never ask a running Gorrin to open; once Qt has taken its own options (-platform …),
// anything left is refused with a message, before a running Gorrin is looked for.

#include <QStringList>

#include <optional>

namespace Quandril::App::CommandLine {

// When argv asks for the help or the version: prints it and gives the exit code (0).
std::optional<int> answer(int argc, char** argv);

// The arguments QApplication left (the program first). An option or a word the app doesn't take
// is named on the standard error and gives the exit code (1); --help-all prints the options Qt
// takes too and ends the process.
std::optional<int> refuseOthers(const QStringList& arguments);

} // namespace Quandril::App::CommandLine
