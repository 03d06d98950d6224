// The settings advisor (what it reads from the settings tool and Steam's library list, and that a
// tool which hangs never holds up the window) and the first-run sheet (its two states, the
// once-a-second access check, and that it is shown once).

#include <QtTest>

#include <condition_variable>
#include <map>
#include <mutex>

#include <QMimeData>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include "QuandrilApp/Look/Look.h"
#include "QuandrilApp/Look/Mascot.h"
#include "QuandrilApp/MainWindow/Advisor.h"
#include "QuandrilApp/MainWindow/FirstRun.h"
#include "QuandrilApp/MainWindow/MainWindow.h"
#include "QuandrilApp/Model/Model.h"
#include "QuandrilApp/Platform/PreferenceKeys.h"
#include "QuandrilApp/Platform/Preferences.h"
#include "Support/LayoutFit.h"
#include "Support/ServicesFixture.h"
#include "Support/ViewText.h"

using namespace Quandril;
using namespace Quandril::App;
using namespace Quandril::AppTesting;

namespace {

using Output = std::optional<std::string>;

// A settings tool that answers `output` (or, for a command whose last word is a key of `outputs`,
// that answer), or, while held, waits until let go.
struct FakeTool {
    std::mutex lock;
    std::condition_variable changed;
    Output output;
    std::map<std::string, Output> outputs;
    bool held = false;
    int calls = 0;
    std::vector<std::vector<std::string>> commands;

    void letGo()
    {
        std::lock_guard guard(lock);
        held = false;
        changed.notify_all();
    }
};

Advisor::Runner runnerOf(const std::shared_ptr<FakeTool>& tool)
{
    return [tool](const std::vector<std::string>& command) {
        std::unique_lock guard(tool->lock);
        ++tool->calls;
        tool->commands.push_back(command);
        tool->changed.wait(guard, [&] { return !tool->held; });
        const auto given = command.empty() ? tool->outputs.end() : tool->outputs.find(command.back());
        return given == tool->outputs.end() ? tool->output : given->second;
    };
}

// A desktop in a temporary folder: its name, its applications and config folders, and the files
// written into them.
struct FakeDesktop {
    QTemporaryDir dir;
    Advisor::Desktop desktop;

    explicit FakeDesktop(const QString& name)
    {
        desktop = { name.isEmpty() ? QStringList {} : QStringList { name },
                    { dir.filePath("config") },
                    { dir.filePath("applications") },
                    dir.filePath("data/Trash") };
        QDir(dir.path()).mkpath("config");
        QDir(dir.path()).mkpath("applications");
    }
    void write(const QString& relative, const QByteArray& text)
    {
        QFile file(dir.filePath(relative));
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(text) == text.size());
    }
    // An application entry that can start (its program is /bin/true).
    void app(const QString& id, const QString& name)
    {
        write("applications/" + id + ".desktop",
              "[Desktop Entry]\nType=Application\nName=" + name.toUtf8() + "\nExec=/bin/true\n");
    }
};

const QString advisorHead = "@presenting | " + Advisor::headline + " | ";
const QString accessGranted = "(checkmark.circle.fill green) | Full Disk Access | Granted. "
                              "Gorrin can see everything, including what's tucked inside other apps' folders. | ";
const QString trashOff = "(circle secondary) | Empty the Trash automatically | [Open Settings] | Off: the Trash "
                         "only empties when you empty it. Gorrin's own \"last run\" bar tells you what's in there. | ";
const QString trashOn = "(checkmark.circle.fill green) | Empty the Trash automatically | [Open Settings] | On: "
                        "items older than 30 days are removed on their own. | ";
const QString trashNone = "Empty the Trash automatically | This desktop has no setting for it: the Trash only empties "
                          "when you empty it. Gorrin's own \"last run\" bar tells you what's in there. | ";
const QString steamOne = "(circle secondary) | Steam's default library | [Open Steam] | Only one Steam library is set "
                         "up. If you have an external drive, Steam → Settings → Storage can add it. | ";
const QString steamMore = "(checkmark.circle.fill green) | Steam's default library | [Open Steam] | More than one "
                          "Steam library is set up; make sure new installs default to the one with room. | ";
const QString mail = "Mail attachments | [Open Thunderbird] | Thunderbird's own downloads can grow for years. Gorrin "
                     "leaves Thunderbird's store alone (it's never touched), but Thunderbird's settings may limit how "
                     "long it keeps attachments.";
const QString noMail = "Mail attachments | A mail app's own downloads can grow for years. Gorrin leaves mail stores "
                       "alone (they're never touched). No mail app opens mail links here.";

// The advisor over the fixture's machine once its readings are in.
std::unique_ptr<AdvisorView> advisor(ServicesFixture& f, const std::shared_ptr<FakeTool>& tool,
                                     const Advisor::Desktop& desktop = {})
{
    auto view = std::make_unique<AdvisorView>(f.services(), runnerOf(tool), desktop);
    showAt(*view, 700, 900);
    if (!tool->held)
        (void)waitUntil([&] { return view->pendingReadings() == 0; });
    return view;
}

} // namespace

Q_DECLARE_METATYPE(Output)

class AdvisorTests : public QObject {
    Q_OBJECT

private slots:
    // The desktop's own setting: GNOME's, read through gsettings ("true" and a period in days; no
    // answer: no schema, so no setting), or KDE's, in ktrashrc's group for the user's Trash (off
    // until set); other desktops have none. Its button opens the desktop's page for it where that
    // page is installed, and none is offered otherwise. Steam's list counts its non-empty library
    // paths, at least one; without the list there is no Steam row. Mail is the app the desktop
    // opens mail links with.
    void rowsFromReadings_data()
    {
        QTest::addColumn<QString>("desktop");
        QTest::addColumn<Output>("output");    // gsettings' answer for remove-old-trash-files
        QTest::addColumn<QByteArray>("steam"); // "-": no library list
        QTest::addColumn<QString>("shown");
        const QByteArray two
            = "\"libraryfolders\"\n{\n\t\"0\"\n\t{\n\t\t\"path\"\t\t\"/home/me/.steam\"\n\t}\n\t\"1\"\n"
              "\t{\n\t\t\"path\"\t\t\"/media/games/Steam\"\n\t}\n}\n";
        QTest::newRow("GNOME, on, two libraries") << "GNOME" << Output("true\n") << two << trashOn + steamMore + mail;
        QTest::newRow("GNOME, off, one library")
            << "GNOME" << Output("false") << QByteArray("\"path\" \"/home/me/.steam\"") << trashOff + steamOne + mail;
        QTest::newRow("GNOME without its schema, no path entry")
            << "GNOME" << Output() << QByteArray("\"libraryfolders\" {}") << trashNone + steamOne + mail;
        QTest::newRow("GNOME's settings not installed") << "GNOME, no panel" << Output("true") << QByteArray("-")
                                                        << QString(trashOn).remove("[Open Settings] | ") + mail;
        QTest::newRow("KDE, on for 7 days, no mail app")
            << "KDE" << Output() << QByteArray("-")
            << QString(trashOn).replace("Open Settings", "Open Trash Settings").replace("30", "7") + noMail;
        QTest::newRow("KDE, never set") << "KDE, unset" << Output() << QByteArray("-")
                                        << QString(trashOff).replace("Open Settings", "Open Trash Settings") + noMail;
        QTest::newRow("another desktop, an empty path and a real one")
            << "" << Output("true") << QByteArray("\"path\" \"\"\n\"path\"  \"/x\"") << trashNone + steamOne + mail;
        QTest::newRow("a library list that isn't text")
            << "GNOME" << Output() << QByteArray("\"path\" \"\xff\xfe\"") << trashNone + mail;
    }

    void rowsFromReadings()
    {
        QFETCH(QString, desktop);
        QFETCH(Output, output);
        QFETCH(QByteArray, steam);
        QFETCH(QString, shown);
        ServicesFixture f;
        if (steam != "-")
            f.machine().text(Advisor::steamLibraryFile, steam.toStdString());
        FakeDesktop place(desktop.section(',', 0, 0));
        if (!desktop.contains("no panel")) {
            place.app("gnome-usage-panel", "File History & Trash");
            place.app("kcm_trash", "Trash");
        }
        if (!desktop.startsWith("KDE")) {
            place.app("thunderbird", "Thunderbird");
            place.write("config/mimeapps.list",
                        "[Default Applications]\nx-scheme-handler/mailto=gone.desktop;"
                        "thunderbird.desktop;\n");
        }
        if (desktop == "KDE")
            place.write("config/ktrashrc", "[" + place.desktop.trashFolder.toUtf8() + "]\nDays=7\nUseTimeLimit=true\n");
        auto tool = std::make_shared<FakeTool>();
        tool->outputs["remove-old-trash-files"] = output;
        tool->outputs["old-files-age"] = Output("uint32 30");
        auto view = advisor(f, tool, place.desktop);
        QCOMPARE(shownText(view.get()), advisorHead + accessGranted + shown);
        if (desktop.startsWith("GNOME"))
            QCOMPARE(tool->commands.front(),
                     (std::vector<std::string> { "gsettings", "get", "org.gnome.desktop.privacy",
                                                 "remove-old-trash-files" }));
        // Each button opens its app by its entry; there is no Full Disk Access list to open.
        QStringList expected;
        for (const QString app : { "gnome-usage-panel", "kcm_trash", "Steam", "thunderbird" }) {
            const bool offered = (app == QString("gnome-usage-panel") && shown.contains("[Open Settings]"))
                || (app == QString("kcm_trash") && shown.contains("[Open Trash Settings]"))
                || (app == QString("Steam") && shown.contains("[Open Steam]"))
                || (app == QString("thunderbird") && shown.contains("[Open Thunderbird]"));
            if (offered)
                expected.append(app);
        }
        for (QPushButton* button : view->buttons())
            button->click();
        QCOMPARE(f.apps.opened, expected);
        QVERIFY(f.urls.opened.isEmpty());
    }

    // GNOME's setting as the real gsettings reads it, from a settings file of a temporary home.
    void gnomeTrashSettingThroughGsettings_data()
    {
        QTest::addColumn<QByteArray>("keyfile"); // "-": none, so GNOME's defaults
        QTest::addColumn<std::optional<int>>("days");
        QTest::newRow("on, a week") << QByteArray("remove-old-trash-files=true\nold-files-age=uint32 7\n")
                                    << std::optional<int>(7);
        QTest::newRow("on, an hour") << QByteArray("remove-old-trash-files=true\nold-files-age=uint32 0\n")
                                     << std::optional<int>(0);
        QTest::newRow("off") << QByteArray("remove-old-trash-files=false\n") << std::optional<int>();
        QTest::newRow("never set") << QByteArray("-") << std::optional<int>();
    }
    void gnomeTrashSettingThroughGsettings()
    {
        QFETCH(QByteArray, keyfile);
        QFETCH(std::optional<int>, days);
        if (QStandardPaths::findExecutable("gsettings").isEmpty())
            QSKIP("gsettings isn't installed");
        FakeDesktop place("GNOME");
        if (keyfile != "-") {
            QDir(place.dir.path()).mkpath("config/glib-2.0/settings");
            place.write("config/glib-2.0/settings/keyfile", "[org/gnome/desktop/privacy]\n" + keyfile);
        }
        const QByteArray oldBackend = qgetenv("GSETTINGS_BACKEND"), oldConfig = qgetenv("XDG_CONFIG_HOME");
        qputenv("GSETTINGS_BACKEND", "keyfile");
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(place.dir.filePath("config")));
        ServicesFixture f;
        const auto state = Advisor::load(f.services().model.mac(), *f.services().model.accessProbe(),
                                         Advisor::processRunner(std::chrono::seconds(20)), place.desktop);
        qputenv("GSETTINGS_BACKEND", oldBackend);
        qputenv("XDG_CONFIG_HOME", oldConfig);
        QCOMPARE(state.trashSetting, Advisor::TrashSetting::gnome);
        QCOMPARE(state.trashAutoDelete, days);
    }

    // The real runner: what a tool prints when it ends well; nothing when it can't start, fails,
    // or is still running at the limit (then it is killed). Only the hanging tool meets a short
    // limit; a busy machine may take longer than that to start the others.
    void processRunner_data()
    {
        QTest::addColumn<QString>("script"); // run by /bin/sh
        QTest::addColumn<int>("limitMs");
        QTest::addColumn<Output>("output");
        QTest::newRow("prints 1") << "echo 1" << 20'000 << Output("1\n");
        QTest::newRow("key not set") << "echo 1; exit 1" << 20'000 << Output();
        QTest::newRow("hangs") << "echo 1; sleep 600" << 300 << Output();
    }

    void processRunner()
    {
        QFETCH(QString, script);
        QFETCH(int, limitMs);
        QFETCH(Output, output);
        const std::vector<std::string> command { "/bin/sh", "-c", script.toStdString() };
        const auto run = Advisor::processRunner(std::chrono::milliseconds(limitMs));
        QCOMPARE(run(command), output);
        QCOMPARE(Advisor::runTool(run, command), output ? std::optional<QString>("1") : std::nullopt);
    }

    // A tool that hangs: the window shows the Trash row off and answers at once; the answer shows
    // when it comes, and an answer for a view that is gone is dropped.
    void hungToolNeverHoldsTheWindow()
    {
        ServicesFixture f;
        f.modelFixture.access->granted = false;
        auto tool = std::make_shared<FakeTool>();
        tool->held = true;
        tool->output = "true";
        tool->outputs["old-files-age"] = "uint32 30";
        FakeDesktop place("GNOME");
        auto view = advisor(f, tool, place.desktop);
        QVERIFY(view->pendingReadings() > 0);
        QVERIFY(shownText(view.get())
                    .contains("Not granted. Gorrin still works, but some folders will show as "
                              "unreadable. | "
                              + trashNone));
        auto gone = std::make_unique<AdvisorView>(f.services(), runnerOf(tool), place.desktop);
        gone.reset();
        tool->letGo();
        QVERIFY(waitUntil([&] { return view->pendingReadings() == 0; }));
        QCOMPARE(view->state(), (Advisor::State { false, 30, std::nullopt, Advisor::TrashSetting::gnome, {}, {} }));
        QVERIFY(waitUntil([&] { return tool->calls >= 3; }));
        QVERIFY(f.settle());
    }

    // The first-run sheet in its two states; while it is on screen without access it checks once
    // a second, switches to granted the first time access is there and then stops checking; it
    // never switches back, and closing it stops the check.
    void firstRunWatch()
    {
        ServicesFixture f;
        f.modelFixture.access->granted = false;
        QWidget window;
        showAt(window, 700, 500);
        FirstRunSheet sheet(f.services(), true, &window);
        QVERIFY(!sheet.watching());
        sheet.open();
        QVERIFY(sheet.watching());
        const QString never = FirstRunSheet::accessLine
            + " | Never: Photos, Mail, Messages, Keychains, or anything "
              "still running. iCloud only if you switch it on. | ";
        QCOMPARE(
            shownText(&sheet),
            "@concerned | " + never
                + "Full Disk Access | Not granted yet. I'll only look — nothing happens until "
                  "you say so. | [Open Full Disk Access Settings…] | Switch Gorrin on there. Not in the list? Drag this "
                  "icon into it. I'll notice by myself. | [Start]");
        QCOMPARE(sheet.accessLabel()->property("symbol").toString(), QStringLiteral("exclamationmark.circle"));
        QCOMPARE(sheet.watch()->interval(), 1000);
        sheet.settingsButton()->click();
        QVERIFY(f.urls.opened.isEmpty());
        const auto dragged = std::unique_ptr<QMimeData>(AppIconDrag::dragData());
        QCOMPARE(dragged->urls(), QList<QUrl> { QUrl::fromLocalFile(QCoreApplication::applicationFilePath()) });

        f.modelFixture.access->granted = true;
        QVERIFY(waitUntil([&] { return sheet.hasAccess(); }));
        QVERIFY(!sheet.watching());
        f.modelFixture.access->granted = false;
        QCOMPARE(shownText(&sheet), "@idle | " + never + "Full Disk Access | Granted. | [Start]");
        QCOMPARE(sheet.accessLabel()->property("tone").toString(), QStringLiteral("green"));

        sheet.close();
        sheet.open();
        QVERIFY(!sheet.hasAccess() && sheet.watching());
        sheet.reject();
        QVERIFY(!sheet.watching());
    }

    // At common font sizes the sheet grows to its wrapped lines, with or without access.
    void firstRunFitsItsText_data()
    {
        QTest::addColumn<int>("points");
        QTest::addColumn<bool>("granted");
        for (const int points : { 9, 11, 13 })
            for (const bool granted : { false, true })
                QTest::addRow("%d pt, %s", points, granted ? "granted" : "not granted") << points << granted;
    }

    void firstRunFitsItsText()
    {
        QFETCH(int, points);
        QFETCH(bool, granted);
        AppFontSize font(points);
        ServicesFixture f;
        f.modelFixture.access->granted = granted;
        QWidget window;
        showAt(window, 920, 660);
        FirstRunSheet sheet(f.services(), granted, &window);
        sheet.open();
        QVERIFY(QTest::qWaitForWindowExposed(&sheet));
        QCOMPARE(cutOff(&sheet).join('\n'), QString());
        sheet.reject();
    }

    // The main window shows one sheet at a time while first run hasn't been seen; Return starts,
    // and however the sheet closes, first run counts as seen.
    void firstRunShownOnce_data()
    {
        QTest::addColumn<int>("key");
        QTest::newRow("Start by Return") << int(Qt::Key_Return);
        QTest::newRow("Escape") << int(Qt::Key_Escape);
    }

    void firstRunShownOnce()
    {
        QFETCH(int, key);
        ServicesFixture f;
        MainWindow window(f.services());
        showAt(window, 920, 660);
        window.hide();
        window.show();
        const auto sheets = window.findChildren<FirstRunSheet*>();
        QCOMPARE(sheets.size(), 1);
        FirstRunSheet* sheet = sheets.front();
        QVERIFY(sheet->isVisible() && sheet->hasAccess() && !sheet->watching());
        QCOMPARE(sheet->windowModality(), Qt::WindowModal);
        // Centred on the window, also once the window has moved (a window manager places it
        // after it comes on screen).
        const auto centres = [&] { return QList<QPoint> { sheet->geometry().center(), window.geometry().center() }; };
        QCOMPARE(centres().front(), centres().back());
        window.move(window.pos() + QPoint(60, 40));
        QCOMPARE(centres().front(), centres().back());
        QTest::keyClick(sheet, Qt::Key(key));
        QVERIFY(!sheet->isVisible());
        QCOMPARE(f.preferences()->boolean(Keys::hasSeenFirstRun, false), true);
        QVERIFY(waitUntil([&] { return window.findChildren<FirstRunSheet*>().isEmpty(); }));
        window.hide();
        window.show();
        QVERIFY(window.findChildren<FirstRunSheet*>().isEmpty());
        QVERIFY(f.settle());
    }
};

QTEST_MAIN(AdvisorTests)
#include "AdvisorTests.moc"
