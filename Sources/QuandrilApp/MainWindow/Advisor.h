#pragma once

// The computer settings advisor: up to four settings, of the desktop and of other apps, that decide
// how much space piles up. For those whose state can be read it shows that state; each row explains
// the setting in one sentence and, where the desktop has a place for it, has a button that opens
// that place. It only reads: it changes no setting.
//
// Here the Trash's own emptying is GNOME's (its privacy settings, read through `gsettings`) or KDE's
// (the Trash's settings in ktrashrc), as the desktop in use says; mail is whatever app the desktop
// opens "mailto:" links with. A row whose setting this desktop doesn't have says so, and no button
// is offered that would open nothing.
//
// The state is read when the view is made and again each time it comes on screen, off the GUI
// thread: the settings tool runs a few seconds at most and then counts as "no result", so a tool
// that hangs never holds up the window. Until a reading is in, the view shows the one before (at
// first: access as the probe says, no Trash setting, no Steam row).

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QString>
#include <QStringList>
#include <QWidget>

#include "QuandrilApp/Model/AppServices.h"
#include "QuandrilApp/Platform/DefaultApps.h"
#include "QuandrilCore/Machine/Mac.h"

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace Quandril::App {

class AccessProbe;

namespace Advisor {

// Runs a settings tool (the program first, then its arguments) and answers what it printed when
// it ended well; absent when it can't be started, ends otherwise or runs too long. Called off the GUI
// thread.
using Runner = std::function<std::optional<std::string>(const std::vector<std::string>& command)>;

// How long the tool may run before it counts as "no result".
inline constexpr std::chrono::milliseconds toolLimit = std::chrono::seconds(3);

// Runs the command, standard input and error on /dev/null, killed after `limit`.
Runner processRunner(std::chrono::milliseconds limit = toolLimit);

// The tool's output trimmed of white space and line breaks at both ends (invalid UTF-8 replaced);
// absent without a result.
std::optional<QString> runTool(const Runner& run, const std::vector<std::string>& command);

// The number of Steam libraries in the text of its library list: the entries "path" "<value>" with a
// value of at least one character, and never less than 1.
int steamLibraries(const QString& text);
// Steam's library list on a Mac; the advisor reads the first list of Steam's folders that can be read.
inline constexpr const char* steamLibraryFile = "~/Library/Application Support/Steam/steamapps/libraryfolders.vdf";

// Where the desktop in use keeps its settings, and which desktop that is.
struct Desktop {
    QStringList names;              // $XDG_CURRENT_DESKTOP's, as "GNOME", "KDE"
    QStringList configFolders;      // DefaultApps::configFolders()
    QStringList applicationFolders; // DesktopAppLauncher::applicationFolders()
    QString trashFolder;            // the user's Trash ($XDG_DATA_HOME/Trash)

    static Desktop current();
    bool is(const QString& name) const;
};

// Whose setting empties the Trash on its own here.
enum class TrashSetting { none, gnome, kde };

// What the advisor shows.
struct State {
    bool fullDiskAccess = false;
    std::optional<int> trashAutoDelete; // days; 0: GNOME's shortest, an hour
    std::optional<int> steamLibraries;  // absent while the library list can't be read
    TrashSetting trashSetting = TrashSetting::none;
    QString trashSettingsApp; // the desktop entry that opens it; empty: none found
    std::optional<DefaultApps::App> mail;

    bool operator==(const State&) const = default;
};

// Reads the state: the access probe, the desktop's Trash setting, Steam's library list of `mac`'s
// user, the mail app. Safe on any thread; takes as long as the tool (bounded by the runner).
State load(const Mac& mac, const AccessProbe& access, const Runner& run, const Desktop& desktop = Desktop::current());

// One row: its title, its state (absent: no state shown), the explaining sentence, and the title
// of its button with the app it opens (both empty: no button).
struct Row {
    QString title;
    std::optional<bool> on;
    QString detail;
    QString buttonTitle;
    QString opens;

    bool operator==(const Row&) const = default;
};
std::vector<Row> rows(const State& state);

inline const QString headline = QStringLiteral(
    "A few computer settings quietly cause most of what I find. Here's where each one lives.");
// Where the system keeps its Full Disk Access list; no such place exists here, so nothing opens.
inline const QString privacySettingsLink = QStringLiteral(
    "x-apple.systempreferences:com.apple.preference.security?Privacy_AllFiles");

} // namespace Advisor

class AdvisorView : public QWidget {
    Q_OBJECT
public:
    explicit AdvisorView(AppServices& services, Advisor::Runner runner = Advisor::processRunner(),
                         Advisor::Desktop desktop = Advisor::Desktop::current(), QWidget* parent = nullptr);

    const Advisor::State& state() const { return state_; }
    // Readings asked for and not yet in.
    int pendingReadings() const { return pending_; }
    // The row buttons, in row order.
    std::vector<QPushButton*> buttons() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void load();
    void present(const Advisor::State& state);

    AppServices& services_;
    Advisor::Runner runner_;
    Advisor::Desktop desktop_;
    Advisor::State state_;
    std::uint64_t asked_ = 0; // the latest reading asked for; older answers are dropped
    int pending_ = 0;
    QVBoxLayout* rowsColumn_ = nullptr;
};

} // namespace Quandril::App
