/*
 * Builds the Advanced page of Settings, with three sections. The first shows the command-line
 * tool's path with a button that reveals it in the file manager. The second has a button that
 * reveals the history logs, and the third a reset button. The tool path is derived from the folder
 * above the program's own folder unless one is given; with no folder the label reads "not found"
 * and revealing is disabled. Reset always goes through a confirmation box, and only that box's
 * Reset button calls reset(), which clears the preferences and brings the model in line with them.
 */
#include "QuandrilApp/Settings/AdvancedSettings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFontDatabase>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

#include "QuandrilApp/Model/Model.h"
#include "QuandrilApp/Platform/Preferences.h"
#include "QuandrilApp/Platform/Reveal.h"
#include "QuandrilApp/Platform/Symbols.h"
#include "QuandrilCore/Cleaning/Cleaner.h"

namespace Quandril::App {

using namespace SettingsUi;

namespace {

// Shown as the tool's path when no folder is known, and compared against later to tell that there
// is no path to reveal.
const QString notFound = QStringLiteral("not found");

} // namespace

// Delegates with the folder found from the running program.
AdvancedSettings::AdvancedSettings(AppServices& services, QWidget* parent)
    : AdvancedSettings(services, resourceFolder(), parent)
{
}

AdvancedSettings::AdvancedSettings(AppServices& services, const QString& folder, QWidget* parent)
    : SettingsForm(parent)
    , services_(services)
    , cliPath_(cliPath(folder))
{
    SettingsSection* tool = addSection(QStringLiteral("The command-line tool"));
    QLabel* path = label(cliPath_, TextStyle::body);
    // A fixed-width font, so the path reads character for character; it can also be selected for
    // copying.
    path->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    path->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    tool->addRow(path);
    QPushButton* revealTool = Look::linkButton(QStringLiteral("Reveal in Files"));
    // "not found" is no place: nothing to show.
    revealTool->setEnabled(cliPath_ != notFound);
    connect(revealTool, &QPushButton::clicked, this, [this] {
        // A relative path, possible when a relative folder was given, is not revealed either.
        if (cliPath_ != notFound && QDir::isAbsolutePath(cliPath_))
            services_.reveal.reveal(cliPath_);
    });
    tool->addRow(revealTool);
    QLabel* about = note(QStringLiteral("Everything the app can do, `quandril` can do from a terminal — scan, plan, "
                                        "clean, undo — with --json for scripting."));
    // Markdown renders the backticked name as code.
    about->setTextFormat(Qt::MarkdownText);
    tool->addRow(about);

    SettingsSection* history = addSection(QStringLiteral("History"));
    QPushButton* revealLogs = Look::linkButton(QStringLiteral("Reveal logs"));
    connect(revealLogs, &QPushButton::clicked, this, [this] {
        // The logs' path is asked of the model on each click, not fixed when the page is built.
        services_.reveal.reveal(QString::fromStdString(services_.model.mac().path(History::displayPath)));
    });
    history->addRow(revealLogs);

    SettingsSection* reset = addSection(QStringLiteral("Reset"));
    auto* resetButton = new QPushButton(QStringLiteral("Reset all settings…"));
    resetButton->setProperty("role", QStringLiteral("destructive"));
    QPalette red = resetButton->palette();
    // The red is taken from the tone colour for the button's own palette.
    red.setColor(QPalette::ButtonText, Symbols::toneColor(Tone::red, red));
    resetButton->setPalette(red);
    // Keeps the button at its natural width instead of stretching across the row.
    resetButton->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    connect(resetButton, &QPushButton::clicked, this, &AdvancedSettings::confirmReset);
    reset->addRow(resetButton);
    reset->addRow(note(QStringLiteral("Goals, the never-touch additions, autopilot, notifications — everything in "
                                      "Settings goes back to its defaults. History stays as it is.")));
}

QString AdvancedSettings::resourceFolder()
{
    // Without an application object the program's folder can't be asked for; the empty folder
    // leads to "not found".
    if (!QCoreApplication::instance())
        return {};
    const QString programFolder = QCoreApplication::applicationDirPath();
    // For example, a program in /opt/quandril/bin gives /opt/quandril, and the tool path
    // /opt/quandril/engine/bin/quandril.
    return programFolder.isEmpty() ? QString() : QDir::cleanPath(programFolder + QStringLiteral("/.."));
}

QString AdvancedSettings::cliPath(const QString& folder)
{
    return folder.isEmpty() ? notFound : folder + QStringLiteral("/engine/bin/quandril");
}

void AdvancedSettings::confirmReset()
{
    // While confirmation_ still holds a box, another click opens no second one.
    if (confirmation_)
        return;
    auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Reset all settings?"),
                                QStringLiteral("Reset all settings?"), QMessageBox::NoButton, this);
    box->setInformativeText(QStringLiteral("This clears everything in Settings and goes back to the defaults. It "
                                           "doesn't touch your computer or anything already in History."));
    // The texts are shown as written, never read as markup.
    box->setTextFormat(Qt::PlainText);
    QPushButton* resetButton = box->addButton(QStringLiteral("Reset"), QMessageBox::DestructiveRole);
    QPushButton* cancelButton = box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    // Return and Escape must never wipe the settings: only a click on "Reset" does.
    box->setDefaultButton(cancelButton);
    box->setEscapeButton(cancelButton);
    // Each box is deleted when it closes, so nothing piles up across clicks.
    box->setAttribute(Qt::WA_DeleteOnClose);
    connect(resetButton, &QPushButton::clicked, this, &AdvancedSettings::reset);
    confirmation_ = box;
    // open() returns at once; the reset happens later, from the Reset button's click.
    box->open();
}

void AdvancedSettings::reset()
{
    Model& model = services_.model;
    // Preferences are reset first, so the change announced below already sees the defaults.
    services_.preferences.reset();
    // The model reads its never-touch list only at start; its key is gone already.
    model.setExtraProtected({});
    // Goals and the other preferences the model derives from have gone back to their defaults.
    model.announceChange();
}

} // namespace Quandril::App
