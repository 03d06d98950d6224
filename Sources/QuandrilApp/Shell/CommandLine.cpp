/*
 * Handles the command line in two steps. answer runs before any application object exists: for
 * help or version it makes a short-lived QCoreApplication, prints, and returns exit code 0.
 * Otherwise it returns nothing so startup goes on. refuseOthers checks the arguments it is given:
 * it returns 1 on options it doesn't know or on any positional argument, and returns nothing when
 * all is well. Each builds its own Options, a fresh parser with the same set of options.
 */
#include "QuandrilApp/Shell/CommandLine.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>

namespace Quandril::App::CommandLine {

namespace {

const QString helpAll = QStringLiteral("help-all");

// The options gorrin takes; -h/--help, --help-all and -v/--version.
struct Options {
    Options()
        : help(parser.addHelpOption())
        , version(parser.addVersionOption())
    {
        parser.setApplicationDescription(
            QStringLiteral("Keeps enough free space on this computer's drives, from the system tray."));
    }

    QCommandLineParser parser;
    QCommandLineOption help, version;
};

void print(std::FILE* stream, const QString& text)
{
    // Converted to the local encoding for the terminal, and flushed because the process may end
    // right after.
    std::fputs(text.toLocal8Bit().constData(), stream);
    std::fflush(stream);
}

} // namespace

std::optional<int> answer(int argc, char** argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    Options options;
    // Qt's own options are unknown here, and left for QApplication to take.
    options.parser.parse(arguments);
    const bool help = options.parser.isSet(options.help);
    if (!help && !options.parser.isSet(options.version))
        return std::nullopt;
    // Without an application object the usage line would not name the program.
    int count = argc;
    // QCoreApplication keeps a reference to the count, so a local copy that outlives it is passed.
    // The object only lets helpText and applicationName report the program.
    const QCoreApplication core(count, argv);
    if (help)
        print(stdout, options.parser.helpText());
    else
        print(stdout, QCoreApplication::applicationName() + ' ' + QCoreApplication::applicationVersion() + '\n');
    return 0;
}

std::optional<int> refuseOthers(const QStringList& arguments)
{
    Options options;
    // An unknown option or a missing value prints the parser's error and exits with 1.
    if (!options.parser.parse(arguments)) {
        print(stderr,
              QStringLiteral("gorrin: %1\nRun 'gorrin --help' to see the options.\n").arg(options.parser.errorText()));
        return 1;
    }
    // process handles --help-all itself: it prints the full help, Qt's options included, and ends
    // the process.
    if (options.parser.isSet(helpAll))
        options.parser.process(arguments);
    if (!options.parser.positionalArguments().isEmpty()) {
        print(stderr,
              QStringLiteral("gorrin takes no arguments, but was given '%1'.\n"
                             "Run 'gorrin --help' to see the options.\n")
                  .arg(options.parser.positionalArguments().join(QStringLiteral("' '"))));
        return 1;
    }
    return std::nullopt;
}

} // namespace Quandril::App::CommandLine
