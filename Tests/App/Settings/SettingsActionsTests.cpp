// What the settings panes do beyond storing a choice: the update check run by hand, the user's
// never-touch paths (typed, chosen, dropped), revealing files, and resetting every setting.

#include <QtTest>

#include <QFileDialog>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>

#include "QuandrilApp/Model/Model.h"
#include "QuandrilApp/Platform/PreferenceKeys.h"
#include "QuandrilApp/Platform/Preferences.h"
#include "QuandrilApp/Platform/Reveal.h"
#include "QuandrilApp/Settings/AdvancedSettings.h"
#include "QuandrilApp/Settings/RulesSettings.h"
#include "QuandrilApp/Settings/UpdatesSettings.h"
#include "QuandrilCore/Cleaning/Cleaner.h"
#include "Support/AccessibleTree.h"
#include "Support/LayoutFit.h"
#include "Support/ServicesFixture.h"
#include "Support/WidgetTranscript.h"

using namespace Quandril;
using namespace Quandril::App;
using AppTesting::ServicesFixture;
using AppTesting::transcript;
using Outcome = UpdateFetcher::Outcome;

Q_DECLARE_METATYPE(Quandril::App::UpdateFetcher::Outcome)

namespace {

void showAndSettle(QWidget& widget, ServicesFixture& f)
{
    // A fixed 530×1200 size gives every pane the same wrapping, so transcripts are stable; the
    // pane is then shown, and the test waits first for the fixture to settle and then for the
    // layout to come to rest.
    widget.resize(530, 1200);
    widget.show();
    QVERIFY(f.settle());
    QVERIFY(AppTesting::waitForLayout(&widget));
}

// The match is on the exact label. isVisibleTo is relative to the pane, so a button hidden inside
// it is skipped even when the pane itself was never shown. Returns null when nothing matches.
QPushButton* button(QWidget& pane, const QString& text)
{
    for (QPushButton* b : pane.findChildren<QPushButton*>())
        if (b->text() == text && b->isVisibleTo(&pane))
            return b;
    return nullptr;
}

// What the pane shows once widgets added to it meanwhile have been shown.
QStringList seen(QWidget& pane)
{
    // A layout that never settles yields a single marker line instead of a partial transcript, so
    // a comparison fails with a readable reason.
    if (!AppTesting::waitForLayout(&pane))
        return { QStringLiteral("(never came to rest)") };
    return transcript(&pane);
}

// The lines below the running version: the check's result.
QStringList resultLines(QWidget& pane)
{
    // Everything after the version caption. Before any check nothing follows it, so the list is
    // empty. If the caption were missing, indexOf gives -1 and mid(0) returns the whole
    // transcript, so the mismatch shows every line.
    const QStringList all = seen(pane);
    return all.mid(all.indexOf("caption/secondary: This version: 0.1.0") + 1);
}

// The user's entries as stored: "path" per entry, each "why" checked to be the model's.
QStringList storedPaths(const Model& model, const QString& home)
{
    // Paths under the home folder become "<home>" plus the rest, so expectations don't depend on
    // the fixture's home. With home "/Users/a", "/Users/a/Music" gives "<home>/Music". The added
    // "/" keeps "/Users/ab" from counting as inside home.
    QStringList out;
    for (const ProtectedPath& entry : model.extraProtected()) {
        // Any other reason is listed as an extra line, so the comparison fails with that reason in
        // view.
        if (entry.why != "a path you added")
            out << "unexpected why: " + QString::fromStdString(entry.why);
        const QString path = QString::fromStdString(entry.path);
        out << (path.startsWith(home + "/") ? "<home>" + path.mid(home.size()) : path);
    }
    return out;
}

// Records every path it is asked to show, absolute or not.
class AskedReveal final : public Reveal {
public:
    QStringList asked;
    // Reports success for every path, so the pane never takes a failure branch in these tests.
    bool reveal(const QString& path) override
    {
        asked << path;
        return true;
    }
};

void dropOn(QWidget* target, QMimeData& data)
{
    // The drop lands at the widget's centre.
    const QPoint at(target->width() / 2, target->height() / 2);
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &enter);
    // As in a real drag, the drop follows only an accepted enter. A refused enter leaves the
    // target as it was.
    if (!enter.isAccepted())
        return;
    QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &drop);
}

} // namespace

class SettingsActionsTests : public QObject {
    Q_OBJECT

private slots:
    void updateCheckShowsItsOutcome_data()
    {
        QTest::addColumn<Outcome>("outcome");
        QTest::addColumn<QString>("shown");
        // Wraps a JSON text as a successfully received version file.
        const auto file = [](const char* json) { return Outcome::received(QByteArray(json)); };
        const QString link = "link: Open the download page";
        // The notes appear as given, markup included, between the accent line and the link.
        QTest::newRow("newer, with notes")
            << file(
                   "{\"version\":\"0.2\",\"url\":\"https:\\/\\/gorrin.example\\/get\",\"notes\":\"Faster <b>scans</b>.\"}")
            << "symbol: arrow.up.circle.fill/accent\naccent: Gorrin 0.2 is out.\ncaption/secondary: Faster <b>scans</b>.\n"
                + link;
        QTest::newRow("newer, no notes") << file(
            "{\"version\":\"1\",\"url\":\"https:\\/\\/gorrin.example\\/get\",\"notes\":null}")
                                         << "symbol: arrow.up.circle.fill/accent\naccent: Gorrin 1 is out.\n" + link;
        // A version equal to the running 0.1.0 counts as up to date, and no link row is shown.
        QTest::newRow("up to date") << file("{\"version\":\"0.1.0\",\"url\":\"https:\\/\\/gorrin.example\\/get\"}")
                                    << "symbol: checkmark.circle/secondary\nsecondary: You're up to date.";
        QTest::newRow("download failed") << Outcome::failed("Host gorrin.example not found")
                                         << "symbol: exclamationmark.triangle/orange\n"
                                            "caption/orange: Couldn't check: Host gorrin.example not found";
        // A link that isn't https is refused. The error caption replaces the whole offer, so no
        // download button appears.
        QTest::newRow("a script for a link") << file("{\"version\":\"9\",\"url\":\"javascript:alert(1)\"}")
                                             << "symbol: exclamationmark.triangle/orange\n"
                                                "caption/orange: The version file didn't have a usable link.";
    }

    // While a check runs the button is off and the last result stays; the new one replaces it,
    // and takes the focus, so that a screen reader reads it. Only an https page with a host is
    // ever opened, and nothing is stored.
    void updateCheckShowsItsOutcome()
    {
        QFETCH(Outcome, outcome);
        QFETCH(QString, shown);
        ServicesFixture f;
        // Counts every preference change during the test; the check must store nothing, so the
        // count must end at zero.
        QSignalSpy writes(&f.services().preferences, &Preferences::changed);
        UpdatesSettings pane(f.services());
        showAndSettle(pane, f);
        // Focus changes are only announced for an active window, and heardFocus reads what
        // accessibility reports.
        pane.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&pane));
        QCOMPARE(resultLines(pane), QStringList());

        button(pane, "Check Now")->click();
        // One click makes exactly one request, to the fixed version-file URL.
        QCOMPARE(f.updates.requested, QList<QUrl> { QUrl("https://gorrin.example/version.json") });
        QVERIFY(seen(pane).contains("button: Check Now (disabled)"));
        QVERIFY(seen(pane).contains("busy"));
        // The expected 1 is the one pending request from this pane, answered with the row's
        // outcome.
        QCOMPARE(f.updates.answer(outcome), 1);
        QCOMPARE(resultLines(pane).join('\n'), shown);
        // The announced text is the second expected line without its role prefix. For "up to
        // date", "secondary: You're up to date." becomes "StaticText You're up to date."
        QCOMPARE(AppTesting::heardFocus(), "StaticText " + shown.section('\n', 1, 1).section(": ", 1));
        // Only outcomes with a usable link have this button. The other rows skip the opening
        // check.
        if (QPushButton* open = button(pane, "Open the download page")) {
            open->click();
            QCOMPARE(f.urls.opened, QList<QUrl> { QUrl("https://gorrin.example/get") });
        }

        button(pane, "Check Now")->click();
        // While the second check runs the button is off, and the previous result stays on screen
        // until the new answer replaces it.
        QVERIFY(!button(pane, "Check Now")->isEnabled());
        QCOMPARE(resultLines(pane).join('\n'), shown);
        QCOMPARE(f.updates.answer(Outcome::failed("Timed out")), 1);
        // mid(1) skips the symbol line, so only the caption is compared.
        QCOMPARE(resultLines(pane).mid(1), QStringList { "caption/orange: Couldn't check: Timed out" });
        QCOMPARE(AppTesting::heardFocus(), "StaticText Couldn't check: Timed out");
        QVERIFY(!seen(pane).contains("busy"));
        QCOMPARE(writes.count(), 0);
    }

    // A pane closed while its check runs takes the answer with it.
    void aClosedPaneDropsItsCheck()
    {
        ServicesFixture f;
        auto pane = std::make_unique<UpdatesSettings>(f.services());
        // The pane is never shown; the button is still found because visibility is judged relative
        // to the pane.
        button(*pane, "Check Now")->click();
        QCOMPARE(f.updates.waiting(), 1);
        pane.reset();
        // After the pane is destroyed, the answer reaches no waiting request (0), and no
        // available-update key is written.
        QCOMPARE(f.updates.answer(Outcome::received("{\"version\":\"9\",\"url\":\"https:\\/\\/gorrin.example\"}")), 0);
        QVERIFY(!f.services().preferences.contains(QString(Keys::availableUpdate)));
    }

    void addingNeverTouchPaths_data()
    {
        // Each column lists its texts with "|" between them: the texts "Add" is pressed with, the
        // paths stored, the rows shown, where each press leaves the focus (a new row's path, else
        // the field).
        QTest::addColumn<QString>("typed");
        // The stored column uses "<home>" for the fixture's home folder. The typed column uses it
        // too, and it is replaced before typing.
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("heard");
        // A relative text is placed under the home folder, and shown with "~".
        QTest::newRow("under the home folder") << "Documents/Taxes"
                                               << "<home>/Documents/Taxes"
                                               << "~/Documents/Taxes"
                                               << "~/Documents/Taxes";
        QTest::newRow("blanks and tabs at the ends") << " \t~/Music \t"
                                                     << "~/Music"
                                                     << "~/Music"
                                                     << "~/Music";
        // The second identical press stores nothing and adds no row, so focus stays in the field.
        QTest::newRow("the same text twice") << "~/Music|~/Music"
                                             << "~/Music"
                                             << "~/Music"
                                             << "~/Music|(the field)";
        // The same folder spelled two ways is kept as two entries; both display as "~/Music".
        QTest::newRow("one place, two spellings") << "~/Music|<home>/Music"
                                                  << "~/Music|<home>/Music"
                                                  << "~/Music|~/Music"
                                                  << "~/Music|~/Music";
        QTest::newRow("outside the home folder") << "/Volumes/Backup/Photos"
                                                 << "/Volumes/Backup/Photos"
                                                 << "/Volumes/Backup/Photos"
                                                 << "/Volumes/Backup/Photos";
        // The text is not read as a URL: like any relative text it lands under the home folder.
        QTest::newRow("a file URL typed stays as typed") << "file:///tmp/x"
                                                         << "<home>/file:///tmp/x"
                                                         << "~/file:///tmp/x"
                                                         << "~/file:///tmp/x";
    }

    // "Add" stores the trimmed text through the model and empties the field, also for a duplicate.
    void addingNeverTouchPaths()
    {
        QFETCH(QString, typed);
        QFETCH(QString, stored);
        QFETCH(QString, shown);
        QFETCH(QString, heard);
        ServicesFixture f;
        // Real home path, used both to substitute "<home>" in typed text and to shorten stored
        // paths.
        const QString home = QString::fromStdString(f.machine().home());
        RulesSettings pane(f.services());
        showAndSettle(pane, f);
        pane.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&pane));
        auto* field = pane.findChild<QLineEdit*>();
        QStringList focused;
        for (QString text : typed.split('|')) {
            // Typed: a tab key would move the focus, so the text goes in as one insertion.
            field->insert(text.replace("<home>", home));
            button(pane, "Add")->setFocus();
            // Space on the focused button presses it the way a keyboard user would.
            QTest::keyClick(button(pane, "Add"), Qt::Key_Space);
            QCOMPARE(field->text(), QString());
            // Keeps the accessible name after its role word, e.g. "StaticText ~/Music" gives
            // "~/Music".
            focused << (field->hasFocus() ? "(the field)" : AppTesting::heardFocus().section(' ', 1));
        }
        QCOMPARE(focused.join('|'), heard);
        QCOMPARE(storedPaths(f.services().model, home).join('|'), stored);
        QStringList rows = seen(pane);
        // Keeps only the rows between the user's section header and the built-in section header,
        // then drops the Remove links, leaving one path per entry.
        rows = rows.mid(rows.indexOf("header: Protected by you") + 1);
        rows = rows.mid(0, rows.indexOf("header: Never touched, built in (0)"));
        rows.removeAll("link: Remove");
        QCOMPARE(rows.join('|'), shown);
    }

    // Blanks alone leave "Add" off; "Remove" takes exactly one path and the list is stored.
    void removingNeverTouchPaths()
    {
        ServicesFixture f;
        Model& model = f.services().model;
        const QString home = QString::fromStdString(f.machine().home());
        // Two spellings of the same place give two entries and two Remove links.
        model.addProtectedPath("~/Music");
        model.addProtectedPath(home.toStdString() + "/Music");
        RulesSettings pane(f.services());
        showAndSettle(pane, f);
        pane.findChild<QLineEdit*>()->insert(" \t ");
        // Text of only blanks and tabs leaves Add disabled.
        QVERIFY(!button(pane, "Add")->isEnabled());

        button(pane, "Remove")->click();
        // The first Remove found belongs to "~/Music"; only the absolute spelling remains.
        QCOMPARE(storedPaths(model, home), QStringList { "<home>/Music" });
        // Rows are rebuilt after the model changes, so the test waits for the new count.
        QVERIFY(AppTesting::waitUntil([&] { return seen(pane).count("link: Remove") == 1; }));
        button(pane, "Remove")->click();
        // With no entries left, the whole section and its header disappear.
        QVERIFY(AppTesting::waitUntil([&] { return !seen(pane).contains("header: Protected by you"); }));
        // The empty list is stored as a value. This differs from the reset test, where the key
        // ends up with nothing stored.
        QCOMPARE(AppTesting::storedValue(model.preferences(), QString(Keys::extraProtected)), "data:[]");
    }

    // A file or folder dragged in arrives as its local path; other drops leave the field alone.
    // "Choose…" fills the field and adds nothing.
    void pathsDroppedOrChosen()
    {
        ServicesFixture f;
        RulesSettings pane(f.services());
        showAndSettle(pane, f);
        auto* field = pane.findChild<QLineEdit*>();

        QMimeData file;
        file.setUrls({ QUrl::fromLocalFile("/home/me/My Taxes/Ümlaut 100%.pdf") });
        // The URL list wins over the text. The path comes out decoded, with its space, umlaut and
        // percent sign intact, not in the percent-encoded form of the text.
        file.setText("file:///home/me/My%20Taxes/%C3%9Cmlaut%20100%25.pdf");
        dropOn(field, file);
        QCOMPARE(field->text(), QString("/home/me/My Taxes/Ümlaut 100%.pdf"));

        QMimeData web;
        web.setUrls({ QUrl("https://example.org/a") });
        dropOn(field, web);
        QMimeData two;
        two.setUrls({ QUrl::fromLocalFile("/a"), QUrl::fromLocalFile("/b") });
        dropOn(field, two);
        // A web URL and a two-file drop both leave the earlier text in place.
        QCOMPARE(field->text(), QString("/home/me/My Taxes/Ümlaut 100%.pdf"));
        button(pane, "Add")->click();
        QCOMPARE(storedPaths(f.services().model, QString::fromStdString(f.machine().home())),
                 QStringList { "/home/me/My Taxes/Ümlaut 100%.pdf" });

        std::optional<QString> answer = "/Volumes/Backup/Keep";
        // Replaces the file dialog with a lambda returning whatever answer holds at the time of
        // the click.
        pane.setChooser([&answer](QWidget*) { return answer; });
        button(pane, "Choose…")->click();
        QCOMPARE(field->text(), QString("/Volumes/Backup/Keep"));
        answer.reset();
        // An empty answer, as from a cancelled dialog, leaves the field unchanged.
        button(pane, "Choose…")->click();
        QCOMPARE(field->text(), QString("/Volumes/Backup/Keep"));
        // Choosing only fills the field, so the single entry from the earlier Add is all that is
        // stored.
        QCOMPARE(f.services().model.extraProtected().size(), std::size_t(1));
    }

    // The dialog takes a folder picked with its button instead of opening it, and a file as well.
    void theDialogTakesFilesAndFolders()
    {
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkdir("Taxes"));
        QFile notes(dir.filePath("notes.txt"));
        QVERIFY(notes.open(QIODevice::WriteOnly));
        notes.close();
        for (const QString name : { "Taxes", "notes.txt" }) {
            // A zero-delay timer fires once the dialog's modal loop is running. It then finds the
            // dialog, selects the name and accepts, all while chooseFileOrFolder is still waiting.
            QTimer::singleShot(0, [&] {
                auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
                QVERIFY(dialog);
                dialog->setDirectory(dir.path());
                dialog->selectFile(name);
                QMetaObject::invokeMethod(dialog, "accept");
            });
            // For "Taxes", accepting returns the folder itself rather than entering it; for
            // "notes.txt" it returns the file.
            QCOMPARE(RulesSettings::chooseFileOrFolder(nullptr), std::optional(dir.filePath(name)));
        }
    }

    void advancedRevealsItsFiles_data()
    {
        // folder is handed to AdvancedSettings. shown is the tool line it displays, and revealed
        // is what a click on Reveal in Files must ask for.
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QStringList>("revealed");
        QTest::newRow("in the app's folder")
            << "/Applications/X.app/Contents/Resources"
            << "/Applications/X.app/Contents/Resources/engine/bin/quandril"
            << QStringList { "/Applications/X.app/Contents/Resources/engine/bin/quandril" };
        // The placeholder is no path: nothing is handed to the file manager.
        QTest::newRow("no folder") << ""
                                   << "not found" << QStringList();
    }

    void advancedRevealsItsFiles()
    {
        QFETCH(QString, folder);
        QFETCH(QString, shown);
        QFETCH(QStringList, revealed);
        ServicesFixture f;
        AskedReveal reveal;
        AppServices& s = f.services();
        // A copy of the fixture's services with only reveal swapped for the recorder. The order
        // follows the aggregate members of AppServices.
        AppServices services { s.model, s.preferences, s.urls, reveal, s.apps, s.notifier, s.loginItem, s.updates };
        AdvancedSettings pane(services, folder);
        showAndSettle(pane, f);
        // With an empty folder the reveal link is shown disabled.
        QCOMPARE(
            transcript(&pane).join('\n'),
            "header: The command-line tool\n" + shown + "\nlink: Reveal in Files"
                + (folder.isEmpty() ? " (disabled)" : "")
                + "\ncaption/secondary: Everything the app can do, `quandril` can do from a terminal — scan, plan, "
                  "clean, undo — with --json for scripting.\n"
                  "header: History\nlink: Reveal logs\n"
                  "header: Reset\nbutton: Reset all settings…\ncaption/secondary: Goals, the never-touch "
                  "additions, autopilot, notifications — everything in Settings goes back to its defaults. "
                  "History stays as it is.");
        // Clicking a disabled button does nothing in Qt, so the "no folder" row expects an empty
        // list.
        button(pane, "Reveal in Files")->click();
        QCOMPARE(reveal.asked, revealed);
        reveal.asked.clear();
        button(pane, "Reveal logs")->click();
        // The logs link always reveals the history file under the home folder's Application
        // Support, whatever the folder.
        QCOMPARE(reveal.asked,
                 QStringList { QString::fromStdString(f.machine().home())
                               + "/Library/Application Support/Quandril/history.jsonl" });
    }

    // Return, Escape and Cancel change nothing: Cancel is the default button. Only a click on Reset
    // removes every stored setting (registered defaults stay in force) and the user's never-touch
    // paths, and leaves History alone.
    void resetClearsEverySetting()
    {
        ServicesFixture f;
        // Writes a history line whose file contents are compared after the reset.
        f.machine().text("~/Library/Application Support/Quandril/history.jsonl", "a line the reset must not touch\n");
        AppServices& services = f.services();
        Preferences& preferences = services.preferences;
        Model& model = services.model;
        // As the app does at launch.
        for (const Keys::Default& entry : Keys::registeredAtLaunch)
            preferences.registerDefault(entry);
        const std::vector<std::pair<QString, QVariant>> settings {
            { QString(Keys::notificationsEnabled), false }, { QString(Keys::settingsPane), "advanced" },
            { QString(Keys::gaugeStyle), "percent" },       { QString(Keys::autopilotEnabled), true },
            { QString(Keys::autoCheckForUpdates), true },   { Keys::goal(f.machine().root()), QString() }
        };
        for (const auto& [key, value] : settings)
            QVERIFY(preferences.set(key, value));
        model.addProtectedPath("~/Music");
        // History entry count before the dialog, compared at the end.
        const auto history = model.history().size();
        // Renders each key as key=stored value, with the machine root shortened to "<root>" so the
        // expected text is fixed. In the expected reset line, "-" marks a key with nothing stored.
        const auto stored = [&] {
            QStringList out;
            for (const auto& [key, value] : settings)
                out << key + "=" + AppTesting::storedValue(preferences, key);
            out << "extraProtected=" + AppTesting::storedValue(preferences, QString(Keys::extraProtected));
            return out.join(' ').replace(QString::fromStdString(f.machine().root()), "<root>");
        };
        const QString before = stored();

        AdvancedSettings pane(services, {});
        showAndSettle(pane, f);
        // Four passes through the same dialog. The first three must leave the stored values
        // exactly as before; Reset comes last.
        for (const QString answer : { "Return", "Escape", "Cancel", "Reset" }) {
            button(pane, "Reset all settings…")->click();
            QMessageBox* box = pane.confirmation();
            QVERIFY(box);
            QCOMPARE(box->text() + " | " + box->informativeText(),
                     "Reset all settings? | This clears everything in Settings and goes back to the defaults. It "
                     "doesn't touch your computer or anything already in History.");
            if (answer == "Return" || answer == "Escape") {
                QVERIFY(QTest::qWaitForWindowExposed(box));
                // The key goes to the focused widget. Return triggers the default button, Cancel,
                // and Escape cancels.
                QTest::keyClick(box->focusWidget() ? box->focusWidget() : box,
                                answer == "Return" ? Qt::Key_Return : Qt::Key_Escape);
            }
            // No button is labelled "Return" or "Escape", so after a key this loop clicks nothing.
            // For "Cancel" and "Reset" it presses the button of that name.
            for (QAbstractButton* b : box->buttons())
                if (b->text() == answer)
                    b->click();
            // Reads storage only after the confirmation is gone.
            QVERIFY(AppTesting::waitUntil([&] { return !pane.confirmation(); }));
            QCOMPARE(stored(),
                     answer != "Reset" ? before
                                       : "notificationsEnabled=- settingsPane=- gaugeStyle=- autopilotEnabled=- "
                                         "autoCheckForUpdates=- goal:<root>=- extraProtected=-");
        }
        QCOMPARE(preferences.boolean(QString(Keys::notificationsEnabled)), std::optional(true));
        QCOMPARE(preferences.boolean(QString(Keys::autoCheckForUpdates)), std::nullopt);
        QVERIFY(model.extraProtected().empty());
        // The first drive's goal returns to its default, "50 GB".
        QCOMPARE(model.goal(model.status().drives.front())->description(), "50 GB");
        QCOMPARE(model.history().size(), history);
        // The history file's contents are byte for byte what was written before the reset.
        QCOMPARE(QString::fromStdString(Testing::readFile(f.machine().at(std::string(History::displayPath)))),
                 "a line the reset must not touch\n");
    }
};

QTEST_MAIN(SettingsActionsTests)
#include "SettingsActionsTests.moc"
