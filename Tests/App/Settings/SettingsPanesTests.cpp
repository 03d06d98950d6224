// The settings panes as a person sees and uses them: every pane's texts, pickers and notes in the
// states that change them; nothing written on showing or on programmatic changes; each user action
// writing its one key with its type; launch at login; the watched drives; the goal rows.

#include <QtTest>

#include <QAccessible>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QRadioButton>

#include "QuandrilApp/Look/Toggles.h"
#include "QuandrilApp/Model/Autopilot.h"
#include "QuandrilApp/Model/Model.h"
#include "QuandrilApp/Platform/LoginItem.h"
#include "QuandrilApp/Platform/PreferenceKeys.h"
#include "QuandrilApp/Platform/Preferences.h"
#include "QuandrilApp/Settings/DrivesSettings.h"
#include "QuandrilApp/Settings/GeneralSettings.h"
#include "QuandrilApp/Settings/GoalsSettings.h"
#include "QuandrilApp/Settings/NotificationsSettings.h"
#include "QuandrilApp/Settings/SettingsScene.h"
#include "Support/AccessibleTree.h"
#include "Support/LayoutFit.h"
#include "Support/ServicesFixture.h"
#include "Support/SettingsStates.h"
#include "Support/WidgetTranscript.h"

using namespace Quandril;
using namespace Quandril::App;
using AppTesting::prepare;
using AppTesting::ServicesFixture;
using AppTesting::showAndSettle;
using AppTesting::transcript;

namespace {

// An Autopilot whose last-run note a test sets directly, so autopilotFollowsItsSwitchAndNote can
// make a note appear without any real run. It is built on the fixture's model and notifier.
class NotedAutopilot : public Autopilot {
public:
    explicit NotedAutopilot(ServicesFixture& f)
        : Autopilot(f.services().model, f.notifier, nullptr, nullptr)
    {
    }
    // Stores the note in the base class's field first and only then emits changed, so anything
    // that reacts to the signal already reads the new note; passing nullopt clears it the same
    // way.
    void publish(std::optional<QString> note)
    {
        lastRunNote_ = std::move(note);
        emit changed();
    }
};

// A decimal gigabyte (10^9 bytes), matching the decimal units the panes show by default. Sizes
// such as 500 * GB exceed 32 bits, hence the 64-bit type.
const std::int64_t GB = 1'000'000'000;

// The fake machine's drives lie under its root folder; tests write that folder as "<root>".
QString shownRoot(ServicesFixture& f, QString text)
{
    // The replacement works on a copy, since text is taken by value. Every occurrence is replaced,
    // so if the root were /r, "/r/Volumes/Backup" reads "<root>/Volumes/Backup". Expected texts
    // therefore never depend on the temporary folder the fixture uses.
    return text.replace(QString::fromStdString(f.machine().root()), "<root>");
}

// Finds a picker or field by the text of the label that names it, which is how a person reads the
// form.
QWidget* labelledControl(QWidget& pane, const QString& name)
{
    // Only labels with a buddy count, so a header or caption whose text happens to equal the name
    // never matches. The first match in findChildren order wins.
    for (QLabel* label : pane.findChildren<QLabel*>())
        if (label->text() == name && label->buddy())
            return label->buddy();
    // Callers cast this result and QVERIFY it, so a missing or renamed label fails the test
    // instead of acting on nothing.
    return nullptr;
}

// Looks a button up by its exact text, as the person sees it.
template <typename Button>
Button* button(QWidget& pane, const QString& text)
{
    // isVisibleTo skips hidden buttons that share a text. Where two visible buttons share a text,
    // as the two "Backup" drives do, the first in findChildren order is returned; the
    // "click:Backup" rows rely on that being the drive at /Volumes/Backup.
    for (Button* b : pane.findChildren<Button*>())
        if (b->text() == text && b->isVisibleTo(&pane))
            return b;
    return nullptr;
}

// An assistive tool's "Toggle": the state changes and no click is sent.
void toggleAsAssistiveTool(QAbstractButton& target)
{
    // The toggle goes through the button's accessibility action, so no mouse events reach it. A
    // pane that wrote only on clicked would miss this change, and the assistive test rows catch
    // that.
    QAccessible::queryAccessibleInterface(&target)->actionInterface()->doAction(
        QAccessibleActionInterface::toggleAction());
}

// Turns the spy's record into the list of keys written, one per changed emission and in order. A
// key written twice appears twice, so "exactly one write" can be checked with a plain comparison.
QStringList keys(const QSignalSpy& spy)
{
    QStringList out;
    for (const auto& call : spy)
        out << call.at(0).toString();
    return out;
}

} // namespace

// Each private slot is one test, and a slot ending in _data supplies the named rows its partner
// runs once per row. Every test builds its own ServicesFixture, so no state carries over between
// rows.
class SettingsPanesTests : public QObject {
    Q_OBJECT

private slots:
    // Columns: the pane's raw id, a setup name understood by prepare, and the expected transcript
    // joined with newlines, with the fixture's root written as "<root>". In the pickers, brackets
    // mark the current entry.
    void panesShowTheirTexts_data()
    {
        QTest::addColumn<QString>("pane");
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("shown");

        // Shared middle of the General pane. Each row puts "[ ]" or "[x]" in front of it, which is
        // why the text starts with a blank.
        const QString general
            = " Launch Gorrin at login\nheader: Menu bar gauge\nShows\n(*) A bar, filling as space is "
              "used\n( ) A percentage\n( ) Just the icon (plain until space is short)\nheader: Free "
              "space\n";
        // The "Count it as" picker appears only when a drive reports two different free figures,
        // as in the "two counts" setups.
        const QString countAs = "Count it as\npicker: [The file manager's number (counts space the system can "
                                "reclaim)] | df's strict number (only what's truly empty)\n";
        // Where every drive gives one free figure, as Linux's file systems do, there is no count to choose.
        QTest::newRow("general") << "general"
                                 << ""
                                 << "[ ]" + general
                + "Units\npicker: [Decimal (GB, as Files shows them)] | Binary (GiB, "
                  "1024-based)";
        QTest::newRow("general, a drive's two counts differ") << "general"
                                                              << "two counts"
                                                              << "[ ]" + general + countAs
                + "Units\npicker: [Decimal (GB, as Files shows them)] | Binary (GiB, 1024-based)";
        // Unknown texts (a different case, another type) show the default option.
        QTest::newRow("general, stored oddities") << "general"
                                                  << "two counts, stored oddities"
                                                  << "[x]" + general + countAs
                + "Units\npicker: Decimal (GB, as Files shows them) | [Binary (GiB, 1024-based)]";

        // Each drive gets a header and a goal control. Only the startup drive carries the
        // default-goal caption. Two externals both named Backup keep separate rows, told apart by
        // their paths.
        QTest::newRow("goals, externals with a goal")
            << "goals"
            << "externals, goals"
            << "header: Macintosh HD (this computer)\ngoal control: <root>\ncaption/secondary: Defaults to 50 GB free.\n"
               "header: Backup\ngoal control: <root>/Volumes/Backup\nheader: Backup\ngoal control: <root>/Volumes/Backup 1";
        // With no drives, the pane shows a single note and no rows.
        QTest::newRow("goals, no drives") << "goals"
                                          << "no drives"
                                          << "secondary: No drives found yet.";

        const QString autopilotNote = "caption/secondary: Only the \"rebuilds itself\" tier — developer caches, dead "
                                      "simulators and the like, from apps that aren't open. Everything else always "
                                      "waits for your click.";
        const QString checksNote
            = "caption/secondary: Also right after a drive mounts or the computer wakes. After a run, it "
              "waits 6 hours before trying again, and a weekly note says what grew.";
        // Autopilot is off by default. The picker line ends in "(disabled)" because the interval
        // can only be picked while autopilot is on, and 10 minutes is the entry shown.
        QTest::newRow("autopilot") << "autopilot"
                                   << ""
                                   << "[ ] Clean up on its own\n" + autopilotNote
                + "\nheader: Checks\nCheck every\npicker: 5 minutes | [10 minutes] | 15 minutes | 30 minutes (disabled)\n"
                + checksNote;
        // A stored 7 matches none of the entries, so none is bracketed. With autopilot on, the
        // picker is no longer disabled.
        QTest::newRow("autopilot, odd interval") << "autopilot"
                                                 << "on, every 7 minutes"
                                                 << "[x] Clean up on its own\n" + autopilotNote
                + "\nheader: Checks\nCheck every\npicker: 5 minutes | 10 minutes | 15 minutes | 30 minutes\n"
                + checksNote;

        // Notifications are on by default, so every notifications row starts with a ticked box.
        const QString toggle = "[x] Let Gorrin notify me\n";
        const QString notifyNote = "caption/secondary: Used for autopilot's results, a low-space warning, and the "
                                   "weekly \"what grew\" note. Nothing else.";
        // Only the denied state uses orange for its symbol and caption; the allowed and quiet
        // states use secondary.
        QTest::newRow("notifications, denied") << "notifications"
                                               << "denied"
                                               << toggle
                + "symbol: bell.slash/orange\ncaption/orange: The desktop's notifications are off for Gorrin. Turn them on in "
                  "Settings → Notifications.\n"
                + notifyNote;
        QTest::newRow("notifications, authorized")
            << "notifications"
            << "authorized"
            << toggle + "symbol: bell.badge/secondary\ncaption/secondary: The desktop's notifications are allowed.\n"
                + notifyNote;
        QTest::newRow("notifications, provisional") << "notifications"
                                                    << "provisional"
                                                    << toggle
                + "symbol: bell/secondary\ncaption/secondary: Delivered quietly to the notification list. For banners, "
                  "choose Allow in Settings → Notifications.\n"
                + notifyNote;
        // While permission is undetermined, the pane shows no symbol and no status caption, only
        // the general note.
        QTest::newRow("notifications, not determined") << "notifications"
                                                       << "not determined" << toggle + notifyNote;

        const QString watchNote
            = "caption/secondary: The computer is always watched. Unticking a drive just leaves it out "
              "of the gauge and autopilot; scanning it by hand still works.";
        const QString moveNote = "caption/secondary: Pre-fills the drive picker when you free up space or move "
                                 "something; you can always change it there.";
        // The startup drive is always ticked and cannot be unticked, hence "(disabled)". With
        // nothing stored, every external is watched and "Ask each time" is picked.
        QTest::newRow("drives, nothing chosen")
            << "drives"
            << "externals"
            << "header: Watch\n[x] Macintosh HD (this computer) (disabled)\n[x] Backup\n[x] Backup\n" + watchNote
                + "\nheader: Moving your files\nMove to, by default\npicker: [Ask each time] | Backup | Backup\n"
                + moveNote;
        // A path with a blank before it matches no drive; a drive not mounted names no entry.
        QTest::newRow("drives, choices made")
            << "drives"
            << "externals, choices made"
            << "header: Watch\n[x] Macintosh HD (this computer) (disabled)\n[ ] Backup\n[x] Backup\n" + watchNote
                + "\nheader: Moving your files\nMove to, by default\npicker: Ask each time | Backup | Backup\n"
                + moveNote;

        // With the path field empty, the Add button is shown disabled.
        const QString addRow
            = "header: Add a protected path\nfield: e.g. ~/Documents/Taxes or a path you drag in|\n"
              "button: Choose…\nbutton: Add (disabled)\ncaption/secondary: Gorrin will never touch it, "
              "or anything inside it. You can remove what you add here; the built-in list below can't "
              "be changed.\n";
        const QString byYou
            = "header: Protected by you\n~/Documents/Taxes\nlink: Remove\n/Volumes/Backup/Photos\nlink: Remove\n";
        // The built-in list and the catalog places come from the catalog setup. Each header counts
        // its entries, 2 here.
        QTest::newRow("never touch") << "rules"
                                     << "catalog"
                                     << addRow + byYou
                + "header: Never touched, built in (2)\n/System\nsecondary: macOS itself\n~/.ssh\nsecondary: your SSH keys\n"
                  "header: What the catalog knows (2 places)\nPlace old-caches\n"
                  "caption/secondary: Can be downloaded or installed again\nPlace build-caches\ncaption/secondary: Rebuilds itself";
        // Without a catalog, the built-in header counts 0 and the catalog section is left out
        // entirely. The user's own paths still show.
        QTest::newRow("never touch, no catalog")
            << "rules"
            << "no catalog" << addRow + byYou + "header: Never touched, built in (0)";

        const QString cloud
            = "\ncaption/secondary: Off by default. On, Gorrin reads iCloud's own list of files — names, "
              "sizes, whether each is only in the cloud — without downloading anything to look. Nothing "
              "leaves iCloud except files you choose, and each is checked and parked on a drive before "
              "it's removed. See the iCloud tab for the rest.";
        // iCloud is off by default; only the box and its note show.
        QTest::newRow("icloud") << "icloud"
                                << ""
                                << "[ ] Let Gorrin look into iCloud" + cloud;

        QTest::newRow("privacy")
            << "privacy"
            << ""
            << "symbol: network.slash/primary\nheadline: No network\ncallout: Gorrin reads your drives and acts on them "
               "entirely on this computer. Nothing it finds, and nothing you do with it, is ever sent anywhere.\n"
               "header: The one exception\n[ ] Check gorrin.example for a newer version\ncaption/secondary: Off by "
               "default. On, it asks once a day at most for a small file naming the latest version — nothing about "
               "you or your computer is sent with that request. See Settings → Updates.";
        QTest::newRow("updates")
            << "updates"
            << ""
            << "[ ] Check for updates once a day\ncaption/secondary: Off by default, as part of Gorrin's no-network rule "
               "(Settings → Privacy). Checking only ever reads one small file; it never sends anything about you or "
               "your computer.\nbutton: Check Now\ncaption/secondary: This version: 0.1.0";
    }

    // Each pane as a person sees it; showing it writes nothing, and it leaves odd stored texts as
    // they were.
    void panesShowTheirTexts()
    {
        // The pane id and setup come from the row. prepare applies the setup before the spy
        // exists, so writes made while preparing are not counted.
        QFETCH(QString, pane);
        QFETCH(QString, setup);
        QFETCH(QString, shown);
        ServicesFixture f;
        prepare(setup, f);
        AppServices& services = f.services();
        // Captured before the pane is made, so the final comparison proves that showing leaves an
        // odd stored gauge style exactly as it was, rather than rewriting it to the default it
        // displays.
        const auto before = services.preferences.stored(QString(Keys::gaugeStyle));
        QSignalSpy writes(&services.preferences, &Preferences::changed);
        // settingsPaneFromRaw returns an optional, which is dereferenced here. Every row uses a
        // valid pane id.
        std::unique_ptr<QWidget> view(SettingsScene::makePane(*settingsPaneFromRaw(pane), services));
        showAndSettle(*view, f);
        QCOMPARE(shownRoot(f, transcript(view.get()).join('\n')), shown);
        QCOMPARE(keys(writes), QStringList());
        QCOMPARE(services.preferences.stored(QString(Keys::gaugeStyle)), before);
    }

    // Each stop reads "role name", as AppTesting::tabStops reports it. Paths show with the
    // fixture's root written as "<root>".
    void panesReadInTabOrder_data()
    {
        QTest::addColumn<QString>("pane");
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QStringList>("stops");
        QTest::newRow("general") << "general"
                                 << "two counts"
                                 << QStringList { "CheckBox Launch Gorrin at login",
                                                  "RadioButton A bar, filling as space is used",
                                                  "RadioButton A percentage",
                                                  "RadioButton Just the icon (plain until space is short)",
                                                  "ComboBox Count it as",
                                                  "ComboBox Units" };
        // Each drive's goal row gives two stops: the preset button, named with the drive and its
        // current goal, then the field for a custom goal.
        const auto goal = [](const QString& drive, const QString& goal) {
            return QStringList { "Button Keep free on " + drive + " (" + goal + ")",
                                 "EditableText Custom goal on " + drive + " (Custom, e.g. 60GB)" };
        };
        QTest::newRow("goals") << "goals"
                               << "externals"
                               << goal("Macintosh HD", "50 GB") + goal("Backup", "No goal") + goal("Backup", "No goal");
        // A startup drive mounted at "/" without a label is named "this computer" in its stops.
        QTest::newRow("goals, a root without a label") << "goals"
                                                       << "root named /" << goal("this computer", "50 GB");
        // The startup drive's box is not a stop because it is disabled; only the externals and the
        // picker are.
        QTest::newRow("drives") << "drives"
                                << "externals"
                                << QStringList { "CheckBox Backup (<root>/Volumes/Backup)",
                                                 "CheckBox Backup (<root>/Volumes/Backup 1)",
                                                 "ComboBox Move to, by default" };
        QTest::newRow("never touch") << "rules"
                                     << "catalog"
                                     << QStringList { "EditableText Add a protected path (e.g. ~/Documents/Taxes or a "
                                                      "path you drag in)",
                                                      "Button Choose…", "Button Remove ~/Documents/Taxes",
                                                      "Button Remove /Volumes/Backup/Photos" };
        QTest::newRow("updates") << "updates"
                                 << "" << QStringList { "CheckBox Check for updates once a day", "Button Check Now" };
    }

    // What Tab stops at in each pane, in order, as a screen reader names it: every stop named by
    // what it acts on, pickers by their labels, no stop at the form that only holds the others.
    void panesReadInTabOrder()
    {
        QFETCH(QString, pane);
        QFETCH(QString, setup);
        QFETCH(QStringList, stops);
        ServicesFixture f;
        prepare(setup, f);
        std::unique_ptr<QWidget> view(SettingsScene::makePane(*settingsPaneFromRaw(pane), f.services()));
        showAndSettle(*view, f);
        // The stops are joined before "<root>" is substituted and split again afterwards, so one
        // replace covers every stop.
        QCOMPARE(shownRoot(f, AppTesting::tabStops(view.get()).join('\n')).split('\n'), stops);
    }

    // Each row performs one user action on a freshly shown pane and names the single key it must
    // write.
    void userActionsWriteTheirKey_data()
    {
        QTest::addColumn<QString>("pane");
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("action");  // "click:<text>", "toggle:<text>" or "pick:<label>:<index>"
        // The value is written as AppTesting::storedValue renders it, "type:value", with the root
        // written as "<root>".
        QTest::addColumn<QString>("written"); // key=typed value

        QTest::newRow("gauge style") << "general"
                                     << ""
                                     << "click:A percentage"
                                     << "gaugeStyle=text:percent";
        QTest::newRow("free space count") << "general"
                                          << "two counts"
                                          << "pick:Count it as:1"
                                          << "freeSpaceSource=text:strict";
        QTest::newRow("units") << "general"
                               << ""
                               << "pick:Units:1"
                               << "sizeUnits=text:binary";
        QTest::newRow("autopilot on") << "autopilot"
                                      << ""
                                      << "click:Clean up on its own"
                                      << "autopilotEnabled=bool:true";
        // Index 3 is "30 minutes", so the key is written as the integer 30, not as the entry's
        // text.
        QTest::newRow("interval") << "autopilot"
                                  << "on, every 7 minutes"
                                  << "pick:Check every:3"
                                  << "autopilotIntervalMinutes=int:30";
        QTest::newRow("notifications off") << "notifications"
                                           << ""
                                           << "click:Let Gorrin notify me"
                                           << "notificationsEnabled=bool:false";
        // Index 2 is the second Backup entry; the stored text is the drive's name, Backup.
        QTest::newRow("move to") << "drives"
                                 << "externals"
                                 << "pick:Move to, by default:2"
                                 << "defaultMoveToDrive=text:Backup";
        // Unticking leaves the startup drive in the stored set, never the empty text.
        QTest::newRow("untick with nothing stored") << "drives"
                                                    << "externals"
                                                    << "click:Backup"
                                                    << "watchedDrives=text:<root>,<root>/Volumes/Backup 1";
        QTest::newRow("icloud on") << "icloud"
                                   << ""
                                   << "click:Let Gorrin look into iCloud"
                                   << "icloudEnabled=bool:true";
        // The privacy pane's update box writes the same key as the update check on the updates
        // pane.
        QTest::newRow("daily check, privacy") << "privacy"
                                              << ""
                                              << "click:Check gorrin.example for a newer version"
                                              << "autoCheckForUpdates=bool:true";
        // Each kind of box and the radios through an assistive tool, as through a click.
        QTest::newRow("gauge style, assistive") << "general"
                                                << ""
                                                << "toggle:A percentage"
                                                << "gaugeStyle=text:percent";
        QTest::newRow("notifications off, assistive") << "notifications"
                                                      << ""
                                                      << "toggle:Let Gorrin notify me"
                                                      << "notificationsEnabled=bool:false";
        QTest::newRow("untick, assistive") << "drives"
                                           << "externals"
                                           << "toggle:Backup"
                                           << "watchedDrives=text:<root>,<root>/Volumes/Backup 1";
        QTest::newRow("icloud on, assistive") << "icloud"
                                              << ""
                                              << "toggle:Let Gorrin look into iCloud"
                                              << "icloudEnabled=bool:true";
    }

    // Code showing a state on a control writes nothing; the user's click, toggle or pick writes
    // exactly its key.
    void userActionsWriteTheirKey()
    {
        // The spy is created after the pane is shown, so anything written while making or showing
        // the pane would already be excluded; the checks below cover only the simulated code and
        // the user's action.
        QFETCH(QString, pane);
        QFETCH(QString, setup);
        QFETCH(QString, action);
        QFETCH(QString, written);
        ServicesFixture f;
        prepare(setup, f);
        AppServices& services = f.services();
        std::unique_ptr<QWidget> view(SettingsScene::makePane(*settingsPaneFromRaw(pane), services));
        showAndSettle(*view, f);
        QSignalSpy writes(&services.preferences, &Preferences::changed);

        // The action is split on ':' into the verb, the text or label, and for picks the index.
        // This only works while no button text or label contains a colon.
        const QStringList parts = action.split(':');
        if (parts[0] == "click" || parts[0] == "toggle") {
            QAbstractButton* target = button<QAbstractButton>(*view, parts[1]);
            QVERIFY(target);
            // Non-checkable buttons have no shown state to round-trip, so they skip straight to
            // the action.
            if (target->isCheckable()) {
                // Code shows the other state and back, as a pane does; a radio's group shows its own
                // radio again, and the radios it switches off write nothing either.
                QAbstractButton* shown = target->group() ? target->group()->checkedButton() : target;
                // The state of the radio that is checked before the round trip, so the second show
                // puts the group back exactly as it was.
                const bool was = shown->isChecked();
                // Toggles::show sets a state the way pane code does. Flipping and then restoring
                // means the user's action below starts from the original state, and any write so
                // far would be blamed on code rather than the user.
                Toggles::show(*target, !target->isChecked());
                Toggles::show(*shown, was);
                QCOMPARE(keys(writes), QStringList());
            }
            if (parts[0] == "toggle")
                toggleAsAssistiveTool(*target);
            else
                QTest::mouseClick(target, Qt::LeftButton, {}, QPoint(8, target->height() / 2));
        } else {
            auto* picker = qobject_cast<QComboBox*>(labelledControl(*view, parts[1]));
            QVERIFY(picker);
            const int index = parts[2].toInt();
            // setCurrentIndex is a programmatic change: it emits currentIndexChanged but not
            // activated. The empty write list right after it shows the pane does not store on
            // programmatic changes.
            picker->setCurrentIndex(index);
            QCOMPARE(keys(writes), QStringList());
            // activated is the signal a combo box emits for a user's choice. Emitting it directly
            // plays the part of that choice without driving the popup.
            emit picker->activated(index);
        }
        // The key is the text before the first '='.
        const QString key = written.section('=', 0, 0);
        // Exactly one write, of the expected key. A second key, or the same key twice, would fail
        // here.
        QCOMPARE(keys(writes), QStringList { key });
        QCOMPARE(shownRoot(f, key + "=" + AppTesting::storedValue(services.preferences, key)), written);
        // Switching iCloud on also starts its scan.
        QVERIFY(f.settle());
        QCOMPARE(f.modelFixture.engine->count(AppTesting::EngineCall::scanCloud), pane == "icloud" ? 1 : 0);
    }

    // The autopilot's interval can be picked only while it is on; its last note shows as it comes.
    void autopilotFollowsItsSwitchAndNote()
    {
        ServicesFixture f;
        NotedAutopilot autopilot(f);
        // The autopilot must be in place before the pane is made, so the pane listens to this one
        // rather than the fixture's own.
        f.services().autopilot = &autopilot;
        std::unique_ptr<QWidget> view(SettingsScene::makePane(SettingsPane::autopilot, f.services()));
        showAndSettle(*view, f);
        auto* picker = qobject_cast<QComboBox*>(labelledControl(*view, "Check every"));
        // Autopilot is off by default, so this click switches it on, which enables the interval
        // picker.
        button<QCheckBox>(*view, "Clean up on its own")->click();
        QVERIFY(picker->isEnabled());
        // No "Last check" section exists before any note has been published.
        QVERIFY(!transcript(view.get()).join('\n').contains("Last check"));
        autopilot.publish("Freed 3 GB automatically (a routine check).");
        QVERIFY(transcript(view.get())
                    .join('\n')
                    .endsWith("header: Last check\ncallout: Freed 3 GB automatically (a routine check)."));
        // A second click switches it off, and the picker is disabled again.
        button<QCheckBox>(*view, "Clean up on its own")->click();
        QVERIFY(!picker->isEnabled());
        // Neither switch wrote the interval: the stored value still reads "-", not the interval
        // shown in the picker.
        QCOMPARE(AppTesting::storedValue(f.services().preferences, QString(Keys::autopilotIntervalMinutes)), "-");
    }

    // Switching notifications on asks for alerts and sounds, then shows what is now allowed;
    // switching off asks nothing. An answer after the pane has gone is dropped.
    void notificationsAskWhenSwitchedOn()
    {
        ServicesFixture f;
        // Notifications start off and undetermined, so the pane shows no status and asks nothing
        // until switched on.
        f.services().preferences.setBoolean(QString(Keys::notificationsEnabled), false);
        f.notifier.auth = NotificationAuth::notDetermined;
        auto view = std::make_unique<NotificationsSettings>(f.services());
        showAndSettle(*view, f);
        QCOMPARE(view->authStatus(), std::optional(NotificationAuth::notDetermined));
        QVERIFY(f.notifier.requests.isEmpty());

        // The next answer is set before the click, so the request it triggers comes back denied.
        f.notifier.auth = NotificationAuth::denied;
        button<QCheckBox>(*view, "Let Gorrin notify me")->click();
        QCOMPARE(f.notifier.requests, QList<Notifier::Options> { Notifier::Option::alert | Notifier::Option::sound });
        // The answer arrives asynchronously, so the test waits for the pane's status instead of
        // checking at once.
        QVERIFY(AppTesting::waitUntil([&] { return view->authStatus() == NotificationAuth::denied; }));
        QVERIFY(transcript(view.get()).contains("symbol: bell.slash/orange"));

        // Switching off asks nothing; the request count stays at 1.
        button<QCheckBox>(*view, "Let Gorrin notify me")->click();
        QCOMPARE(f.notifier.requests.size(), 1);
        // Switching on again sends a second request. The view is destroyed before events are
        // processed, so its answer arrives after the pane is gone and must be dropped without
        // harm.
        button<QCheckBox>(*view, "Let Gorrin notify me")->click();
        view.reset();
        QCoreApplication::processEvents();
        QCOMPARE(f.notifier.requests.size(), 2);
    }

    // The autostart entry through the pane: written with its program quoted, read back when the
    // pane is made again, removed. A change that fails shows why, the toggle shows what is really
    // registered, and that revert asks for no second change.
    void launchAtLogin()
    {
        ServicesFixture f;
        QTemporaryDir root;
        // A real autostart entry written under a temporary folder. The program path contains a
        // blank, so the entry shows whether the program is quoted.
        AutostartLoginItem item(root.filePath("autostart"), "/opt/My Apps/gorrin");
        AppServices& s = f.services();
        // Services identical to the fixture's except for the login item. The preferences are
        // shared, so the spy below sees writes from either set.
        AppServices services { s.model, s.preferences, f.urls, f.reveal, f.apps, f.notifier, item, f.updates };
        QSignalSpy writes(&s.preferences, &Preferences::changed);
        // Clicks or toggles the launch box, waits for the layout to settle and returns the first
        // two transcript lines: the box and whatever follows it, a failure caption or the next
        // header.
        const auto click = [&f](GeneralSettings& view, bool assistive = false) {
            QCheckBox* toggle = button<QCheckBox>(view, "Launch Gorrin at login");
            if (assistive)
                toggleAsAssistiveTool(*toggle);
            else
                QTest::mouseClick(toggle, Qt::LeftButton, {}, QPoint(8, toggle->height() / 2));
            if (!AppTesting::waitForLayout(&view))
                return QStringLiteral("(never came to rest)");
            return transcript(&view).mid(0, 2).join('\n');
        };

        // The temporary view is made, clicked once and destroyed at the end of the statement. The
        // entry it created remains on disk.
        click(*std::make_unique<GeneralSettings>(services));
        QFile entry(item.entryPath());
        QVERIFY(entry.open(QIODevice::ReadOnly));
        QVERIFY(entry.readAll().contains("\nExec=\"/opt/My Apps/gorrin\"\n"));
        // A new pane reads the registration back from the file, so the box shows ticked.
        GeneralSettings again(services);
        showAndSettle(again, f);
        QCOMPARE(transcript(&again).front(), "[x] Launch Gorrin at login");
        // Switching off through an assistive tool removes the entry file.
        QCOMPARE(click(again, true), "[ ] Launch Gorrin at login\nheader: Menu bar gauge");
        QVERIFY(!QFile::exists(item.entryPath()));

        // From here on, the fixture's own login item is used: it reports being registered and
        // fails every change with the given text.
        f.loginItem.enabled = true;
        f.loginItem.failure = "Permission denied.";
        GeneralSettings failing(s);
        showAndSettle(failing, f);
        // The failed change leaves the box ticked, showing what is really registered, and the
        // caption gives the reason.
        QCOMPARE(click(failing, true),
                 "[x] Launch Gorrin at login\ncaption/orange: Couldn't change that: Permission denied.");
        // One attempt, to disable. Putting the box back to ticked asked for no second change.
        QCOMPARE(f.loginItem.changes, QList<bool> { false });
        f.loginItem.failure.reset();
        // With the failure cleared, a mouse click succeeds. That is a second "false" and no more.
        QCOMPARE(click(failing), "[ ] Launch Gorrin at login\nheader: Menu bar gauge");
        QCOMPARE(f.loginItem.changes, QList<bool>({ false, false }));
        // Launch at login is never stored in preferences; none of the steps above wrote a key.
        QCOMPARE(keys(writes), QStringList());
    }

    // Rows: the stored comma-separated text, the change (path prefixed with + or -), and the text
    // DrivesSettings::toggled must return. Mounted drives are "/", /Volumes/A and /Volumes/B.
    void watchedDrivesKeepTheStartupDrive_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("change"); // "+path" ticks, "-path" unticks
        QTest::addColumn<QString>("written");
        // Nothing stored means every mounted drive is watched, so unticking A writes "/" and B
        // explicitly.
        QTest::newRow("first untick") << ""
                                      << "-/Volumes/A"
                                      << "/,/Volumes/B";
        // Removing the last stored external would leave an empty text; "/" is written instead.
        QTest::newRow("last external, startup not stored") << "/Volumes/A"
                                                           << "-/Volumes/A"
                                                           << "/";
        QTest::newRow("tick keeps what is not mounted") << "/Volumes/Gone"
                                                        << "+/Volumes/A"
                                                        << "/,/Volumes/Gone,/Volumes/A";
        // Empty entries and the repeated A are dropped. Unticking B, which was not stored, changes
        // nothing else.
        QTest::newRow("empty texts and repeats drop") << ",/,,/Volumes/A,/Volumes/A,"
                                                      << "-/Volumes/B"
                                                      << "/,/Volumes/A";
        // " /Volumes/A" does not equal "/Volumes/A", so it is kept as its own entry and the ticked
        // path is appended after it.
        QTest::newRow("a blank before a path stays") << " /Volumes/A"
                                                     << "+/Volumes/A"
                                                     << "/, /Volumes/A,/Volumes/A";
        QTest::newRow("ticking twice adds once") << "/,/Volumes/A"
                                                 << "+/Volumes/A"
                                                 << "/,/Volumes/A";
    }

    void watchedDrivesKeepTheStartupDrive()
    {
        QFETCH(QString, stored);
        QFETCH(QString, change);
        QFETCH(QString, written);
        const std::vector<DriveInfo> drives { { "Mac", "/", true, 100, 10, 10 },
                                              { "A", "/Volumes/A", false, 100, 10, 10 },
                                              { "B", "/Volumes/B", false, 100, 10, 10 } };
        // The first character of the change picks tick or untick; the rest is the path.
        QCOMPARE(DrivesSettings::toggled(stored, drives, change.mid(1), change[0] == '+'), written);
    }

    // The goal rows follow the drives: a status that lists the same drives keeps the rows (and
    // whatever is typed in them); a drive mounted meanwhile gets its row.
    void goalRowsFollowTheDrives()
    {
        ServicesFixture f;
        std::vector<DriveInfo> drives { { "Macintosh HD", "/", true, 500 * GB, 100 * GB, 100 * GB } };
        // The lambda captures drives by reference, so each status reports the list as it is at
        // that moment. Pushing a drive later changes the next refresh without replacing the
        // callback.
        f.modelFixture.engine->onStatus = [&drives](const Mac&) {
            ScanReport status;
            status.drives = drives;
            return status;
        };
        Model& model = f.services().model;
        GoalsSettings view(f.services());
        showAndSettle(view, f);
        // A QPointer becomes null if the widget is deleted, which shows whether a refresh rebuilt
        // the rows.
        QPointer<QWidget> control;
        // Holds the last widget that carries the goalDrive property. With a single drive, that is
        // its goal control.
        for (QWidget* widget : view.findChildren<QWidget*>())
            if (widget->property("goalDrive").isValid())
                control = widget;
        // The refresh reports the same single drive. The control surviving it shows the rows were
        // kept, not rebuilt.
        model.refreshStatus();
        QVERIFY(f.settle());
        QVERIFY(control);
        // Header, goal control and the startup drive's caption.
        QCOMPARE(transcript(&view).size(), 3);

        drives.push_back({ "Stick", "/media/stick", false, 32 * GB, 30 * GB, 30 * GB });
        model.refreshStatus();
        QVERIFY(AppTesting::waitUntil([&] { return transcript(&view).size() == 5; }));
        // The new drive's rows are appended after the existing three. Being external, it gets no
        // default caption.
        QCOMPARE(transcript(&view).mid(3), QStringList({ "header: Stick", "goal control: /media/stick" }));
    }
};

// QTEST_MAIN supplies main, which creates the application object and runs every test slot of the
// class.
QTEST_MAIN(SettingsPanesTests)
#include "SettingsPanesTests.moc"
