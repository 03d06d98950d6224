// The iCloud section over its fake machine (Support/CloudSection.h): the intro and its switch, the
// results list with its headings, the footer's cases and the appear steps.

#include <QtTest>

#include <QAbstractItemView>
#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QLayout>
#include <QPushButton>

#include <filesystem>
#include <future>
#include <stdexcept>

#include "QuandrilApp/ICloud/CloudConfirmSheet.h"
#include "QuandrilApp/ICloud/CloudResultsBar.h"
#include "QuandrilApp/ICloud/ICloudResults.h"
#include "QuandrilApp/ICloud/ICloudRows.h"
#include "QuandrilApp/ICloud/ICloudView.h"
#include "QuandrilApp/Look/Look.h"
#include "QuandrilApp/Look/SelectAllHeader.h"
#include "QuandrilApp/Model/Model.h"
#include "QuandrilApp/Platform/PreferenceKeys.h"
#include "QuandrilApp/Platform/Preferences.h"
#include "Support/AccessibleTree.h"
#include "Support/CloudSection.h"
#include "Support/CommaLocale.h"
#include "Support/LayoutFit.h"
#include "Support/ServicesFixture.h"
#include "Support/SignalRecorder.h"

using namespace Quandril;
using namespace Quandril::App;
using namespace Quandril::AppTesting;

using namespace Quandril::AppTesting::CloudSection;

// Exercises the view and its results pane through the shared Section fixture. The fixture provides
// a fake machine with files and drives, a model, and a fake engine whose scan and clean handlers
// can be replaced, held and released. Tests act as a user or an assistive tool would, with clicks,
// keys, accessibility actions and resizing, and read texts back through summaries such as headerOf
// and footerOf. Holding an engine call keeps the model busy so the busy texts can be read, and
// s.f.settle() is checked before a finished state is read. The locale a test changes is restored
// before it returns.
class ICloudViewTests : public QObject {
    Q_OBJECT

private slots:
    void introTurnsCleanupOnThenScans()
    {
        Section s;
        ICloudView view(s.model());
        view.show();
        view.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&view));
        // Cleanup starts off, so the intro shows and no results pane exists.
        QVERIFY(view.intro() && !view.results());
        QCOMPARE(
            view.intro()->texts(),
            QStringList({
                "icloud.slash iCloud cleanup is off",
                "Gorrin leaves iCloud alone unless you turn this on. With it on:",
                "list.bullet.rectangle It reads iCloud's list of files (names, sizes, and whether each is on this computer). "
                "Nothing is downloaded to look.",
                "square.on.square It finds copies of the same file, and your biggest files. You choose what goes.",
                "arrow.down.circle Chosen files are downloaded a few GB at a time, so your computer never runs low, and checked "
                "byte for byte.",
                "externaldrive Each is copied to your drive and checked again, then removed from iCloud. Nothing is simply "
                "deleted: it waits on the drive in \"Removed from iCloud\" until you delete that folder, and History can "
                "put it back.",
                "Removing a file from iCloud removes it from all your devices, which is why every one waits on your drive "
                "first.",
                "Turn on iCloud cleanup",
            }));

        // Stored before the announcement, announced before the scan: the results view appears at
        // once and its own appear step and the button ask for one scan between them.
        Model& model = s.model();
        // Logs each model signal together with the stored switch, the pane shown and the scanning
        // flag at that moment, which yields the order asserted below.
        SignalRecorder recorder(&model, [&] {
            return QStringLiteral("stored=%1 shows=%2 scanning=%3")
                .arg(model.preferences().boolean(Keys::icloudEnabled, false))
                .arg(view.results() ? "results" : "intro")
                .arg(model.cloudScanning());
        });
        // Held so the scanning state stays put while it is read.
        s.engine().hold(EngineCall::scanCloud);
        // Return on the intro turns cleanup on.
        QTest::keyClick(&view, Qt::Key_Return);
        QCOMPARE(recorder.entries(),
                 QStringList({
                     "preferenceChanged stored=1 shows=intro scanning=0",
                     "settingsChanged stored=1 shows=intro scanning=0",
                     "cloudBusyChanged stored=1 shows=results scanning=1",
                     "changed stored=1 shows=results scanning=1",
                     "changed stored=1 shows=results scanning=1",
                 }));
        // While the scan runs, the reading line stands where the list goes.
        QVERIFY(view.results() && !view.results()->showsList());
        QCOMPARE(view.results()->findChild<QLabel*>("reading")->text(),
                 QStringLiteral("Reading iCloud's list of files and looking for copies on your drives. Nothing is "
                                "downloaded."));
        // The scan button reads "(busy)" and is disabled, while Turn off stays enabled.
        QCOMPARE(headerOf(*view.results()), QStringLiteral("(busy) 0 turnOff=1"));
        s.engine().release(EngineCall::scanCloud);
        QVERIFY(s.f.settle());
        QVERIFY(view.results()->showsList());
        // The appear step and the button both asked for a scan, yet the engine scanned once.
        QCOMPARE(s.engine().count(EngineCall::scanCloud), 1);
    }

    // A scan that throws says why where the reading line was, or over an earlier scan in place of
    // its totals; "Scan again" stays at hand and starts another.
    void aFailedScanSaysWhy()
    {
        Section s;
        // Kept so a working scan can be restored after the first failure.
        const auto working = s.engine().onScanCloud;
        s.engine().onScanCloud = [](const Mac&) -> CloudScan { throw std::runtime_error("iCloud went away"); };
        ICloudResults& results = s.shown();
        const QString failed
            = "The iCloud scan didn't finish. iCloud went away. Press \"Scan again\" to try once more.";
        const auto shown = [&] {
            return QStringList { headerOf(results), results.totalsText(), results.showsList() ? "list" : "no list",
                                 results.findChild<QLabel*>("reading")->text() };
        };
        // With no earlier scan there are no totals and no list; the failure message takes the
        // reading line's place, and Scan again is enabled.
        QCOMPARE(shown(), (QStringList { "Scan again 1 turnOff=1", "", "no list", failed }));
        s.engine().onScanCloud = working;
        results.scanButton()->click();
        QVERIFY(s.f.settle());
        QVERIFY(results.showsList() && !results.totalsText().contains("didn't finish"));
        s.engine().onScanCloud = [](const Mac&) -> CloudScan { throw std::runtime_error("iCloud went away"); };
        results.scanButton()->click();
        QVERIFY(s.f.settle());
        // With an earlier scan the list stays and the failure replaces the totals text; the
        // reading line is not compared here.
        QCOMPARE(shown().mid(0, 3), (QStringList { "Scan again 1 turnOff=1", failed, "list" }));
    }

    void followsTheSwitchWhenTheModelAnnouncesIt()
    {
        Section s({ "Backup@/Volumes/Backup", "Photos@/Volumes/Photos" });
        Model& model = s.model();
        // The stored default picks Photos although Backup is listed first.
        model.preferences().setString(Keys::defaultMoveToDrive, QStringLiteral("Photos"));
        ICloudView view(model);
        view.show();

        // Whoever writes the switch, the model announces it.
        model.preferences().setBoolean(Keys::icloudEnabled, true);
        QVERIFY(view.results());
        QCOMPARE(view.results()->drive(), s.at("/Volumes/Photos"));
        QVERIFY(s.f.settle());

        // Choices made, then off and on again: a new view with the starting values.
        auto& first = *view.results();
        pick(first.parkPicker(), 0);
        // Index 2 of the chunk picker is 10 GB, against the 5 GB default.
        pick(first.chunkPicker(), 2);
        QCOMPARE(first.drive(), s.at("/Volumes/Backup"));
        QCOMPARE(first.chunk(), 10'000'000'000);
        first.turnOffButton()->click();
        // Turning off also drops the model's scan.
        QVERIFY(view.intro() && !model.cloudScan());
        view.intro()->turnOnButton()->click();
        QVERIFY(s.f.settle());
        auto& second = *view.results();
        QCOMPARE(second.drive(), s.at("/Volumes/Photos"));
        QCOMPARE(second.chunk(), 5'000'000'000);
        QVERIFY(!second.confirming());
        // Nothing is chosen, so both Select none and Start are disabled.
        QCOMPARE(footerOf(second), QStringLiteral("park=Photos (400 GB free) chunk=5 GB chosen= selectNone=0 start=0"));
    }

    void appearsWithOneScanAndTheDefaultDrive()
    {
        Section s;
        Model& model = s.model();
        model.preferences().setBoolean(Keys::icloudEnabled, true);
        s.engine().hold(EngineCall::scanCloud);
        ICloudResults results(model);
        // The drive is preset when the pane is shown, not when it is built.
        QCOMPARE(results.drive(), std::string()); // chosen only when shown
        results.show();
        QVERIFY(s.engine().waitForCalls(EngineCall::scanCloud, 1));
        // No default is stored, so the first external drive is taken.
        QCOMPARE(results.drive(), s.at("/Volumes/Backup"));
        results.hide();
        results.show(); // shown again while the scan runs: no second scan
        s.engine().release(EngineCall::scanCloud);
        QVERIFY(s.f.settle());
        QCOMPARE(s.engine().count(EngineCall::scanCloud), 1);
        results.hide();
        results.show(); // shown with a scan: none
        QCOMPARE(s.engine().count(EngineCall::scanCloud), 1);
    }

    void headerGroupsTheFileCountByLocale_data()
    {
        QTest::addColumn<bool>("commaLocale");
        QTest::addColumn<QString>("totals");
        QTest::newRow("English") << false << "12 GB in 12,345 files; 3 GB of it is stored on this computer.";
        QTest::newRow("German") << true << "12 GB in 12.345 files; 3 GB of it is stored on this computer.";
    }

    void headerGroupsTheFileCountByLocale()
    {
        QFETCH(bool, commaLocale);
        QFETCH(QString, totals);
        const QLocale before;
        // Each row starts from US English; the German row then swaps in a locale that groups
        // thousands with dots.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        std::optional<CommaLocale> german;
        if (commaLocale)
            german.emplace();
        Section s;
        s.engine().onScanCloud = [](const Mac&) {
            CloudScan scan = cloudScanWith({ "i1" }, 40'000'000);
            // The totals are set directly: the 12,345 files group by locale, while the sizes stay
            // in decimal GB.
            scan.files = 12'345;
            scan.bytes = 12'000'000'000;
            scan.onMacBytes = 3'000'000'000;
            return scan;
        };
        ICloudResults& results = s.shown();
        QCOMPARE(results.totalsText(), totals);
        std::set<std::string> many;
        for (int i = 0; i < 1234; ++i)
            many.insert("gone-" + std::to_string(i));
        s.model().setCloudSelected(many);
        // None of the 1234 ids is in the scan, so the amount is 0 KB, and the count is printed
        // without a group separator.
        QCOMPARE(results.chosenText(), QStringLiteral("1234 chosen, 0 KB")); // plain digits
        // The comma locale is dropped before the earlier default is restored.
        german.reset();
        QLocale::setDefault(before);
    }

    void listsCopiesAndBigFilesWithTheirHeadings()
    {
        Section s;
        ICloudResults& results = s.shown();
        Model& model = s.model();

        // Collects the headings, then each copy group with its indented item rows, then the
        // big-file rows, in on-screen order.
        QStringList shown;
        for (const auto* header : results.headers())
            shown << header->titleText() + " | " + header->amountText() + " | " + header->button()->text();
        for (const auto* group : results.groupRows()) {
            shown << group->texts().join(" | ");
            for (const auto* row : group->itemRows())
                shown << "  " + row->texts().join(" | ");
        }
        for (const auto* row : results.bigFileRows())
            shown << row->texts().join(" | ");
        const QString onlyHere = "exclamationmark.triangle Afterwards it's no longer in iCloud: the copy moved to your "
                                 "drive is the only one.";
        // The copies heading sums clip at 6 KB and Report copy at 3 KB to 9 KB. The big files, 900
        // + 400 KB, read "up to 1 MB".
        QCOMPARE(
            shown,
            QStringList({
                "Copies of the same file | up to 9 KB | Select all",
                "Biggest files in iCloud (move them to your drive) | up to 1 MB | Select all",
                "other.mov | 1 × 6 KB | Stays: ~/Movies/other.mov (on this Mac) | Same size, different names: the "
                "byte-for-byte check decides.",
                "  iCloud Drive/Photos/Summer/clip.mov | On this computer | exclamationmark.triangle Afterwards it's no longer "
                "in iCloud: the copy on this Mac is the one that stays.",
                "Report.pdf | 1 × 3 KB | Stays: iCloud Drive/Taxes/Report.pdf (in iCloud)",
                "  iCloud Drive/Old/Report copy.pdf | On this computer",
                "Été à la plage.mov | iCloud Drive/Videos/Été à la plage.mov | 900 KB | Only in iCloud: downloaded when "
                "its turn comes | "
                    + onlyHere,
                "Disk image.dmg | iCloud Drive/Backups/Disk image.dmg | 400 KB | Only in iCloud: downloaded when its turn "
                "comes | "
                    + onlyHere,
            }));
        QVERIFY(!results.nothingFoundRow());

        // A big file's box (ticked by an assistive tool, unticked by Space), then the copies' heading
        // twice: only the heading's own ids come and go.
        auto* copies = results.headers()[0];
        auto* big = results.bigFileRows()[0];
        // Ticks the beach video through the accessibility toggle before the heading is used.
        QAccessible::queryAccessibleInterface(big->checkBox())
            ->actionInterface()
            ->doAction(QAccessibleActionInterface::toggleAction());
        // Adds the two copy ids to the already chosen beach video: 6 + 3 + 900 = 909 KB.
        copies->button()->click();
        const std::set<std::string> all { s.id(clip), s.id(reportCopy), s.id(beach) };
        QCOMPARE(model.cloudSelected(), all);
        QCOMPARE(copies->button()->text(), QStringLiteral("Select none"));
        // The big-file heading stays "Select all" because Disk image.dmg is not chosen.
        QCOMPARE(results.headers()[1]->button()->text(), QStringLiteral("Select all"));
        QVERIFY(results.groupRows()[0]->itemRows()[0]->checkBox()->isChecked());
        QCOMPARE(results.chosenText(), QStringLiteral("3 chosen, 909 KB"));
        // The second click removes only clip and Report copy, leaving the big file that the tool
        // ticked.
        copies->button()->click();
        QCOMPARE(model.cloudSelected(), std::set<std::string> { s.id(beach) });
        QTest::keyClick(big->checkBox(), Qt::Key_Space);
        QVERIFY(model.cloudSelected().empty());
        // With nothing chosen, the chosen line is empty rather than reading "0 chosen".
        QCOMPARE(results.chosenText(), QString());

        // A narrow row keeps the path's start and end and the whole text.
        auto* path = big->pathLabel();
        // 90 pixels is too narrow for the path, so its middle is elided with an ellipsis (U+2026).
        path->resize(90, path->height());
        QCOMPARE(path->text(), QStringLiteral("iCloud Drive/Videos/Été à la plage.mov"));
        QVERIFY2(path->shownText().contains(QChar(0x2026)) && path->shownText().startsWith("iC")
                     && path->shownText().endsWith(".mov"),
                 qPrintable(path->shownText()));
        // The accessible name carries the full path, not the elided text.
        QCOMPARE(path->accessibleName(), path->text());
    }

    // Paths show against the iCloud folders the scan read, not against what the disk holds when a
    // row is drawn: here the folder the scan walked is not on disk (any more).
    void pathsShowAgainstTheFoldersTheScanRead()
    {
        Section s({ "Backup@/Volumes/Backup" }, false);
        // The handler reports one root and one 2 MB item under it, with the id derived from the
        // item's path, without creating either on the fake machine.
        s.engine().onScanCloud = [](const Mac& mac) {
            CloudScan scan;
            scan.roots = { mac.path(cloud) };
            CloudItem item;
            item.path = mac.path(cloud + "/Films/a.mov");
            item.id = ICloud::itemID(item.path);
            item.bytes = 2'000'000;
            scan.biggest = { item };
            scan.files = 1;
            scan.bytes = item.bytes;
            return scan;
        };
        ICloudResults& results = s.shown();
        QCOMPARE(results.bigFileRows().size(), std::size_t(1));
        // The path is shown from "iCloud Drive" onward, worked out from the scan's root alone.
        QCOMPARE(results.bigFileRows()[0]->pathLabel()->text(), QStringLiteral("iCloud Drive/Films/a.mov"));
    }

    void listShowsOnlyTheSectionsItHas_data()
    {
        QTest::addColumn<QStringList>("files"); // display paths; "~" ones are on the Mac
        QTest::addColumn<QString>("shown");
        QTest::newRow("copies only") << QStringList { QString::fromStdString(report),
                                                      QString::fromStdString(reportCopy) }
                                     << "Copies of the same file";
        QTest::newRow("big files only") << QStringList { QString::fromStdString(beach) }
                                        << "Biggest files in iCloud (move them to your drive)";
        QTest::newRow("neither") << QStringList {} << "No copies or big files found in iCloud.";
    }

    void listShowsOnlyTheSectionsItHas()
    {
        QFETCH(QStringList, files);
        QFETCH(QString, shown);
        Section s({}, false);
        // .mov files get 900,000 bytes and rank as big files; the two 3000-byte reports form a
        // copy pair.
        for (const auto& file : files)
            s.f.machine().file(file.toStdString(), file.endsWith(".mov") ? 900'000 : 3000);
        ICloudResults& results = s.shown();
        QStringList got;
        for (const auto* header : results.headers())
            got << header->titleText();
        // The "nothing found" row appears only when neither heading does.
        if (results.nothingFoundRow())
            got << results.nothingFoundRow()->text();
        QCOMPARE(got.join(" + "), shown);
    }

    // The footer's pickers and actions share a line while they fit; in a window too narrow for
    // that, the actions move to a line below, still at the trailing edge, and nothing is cut off.
    void footerFlowsOntoTwoLinesWhenNarrow_data()
    {
        QTest::addColumn<bool>("narrow");
        QTest::newRow("wide") << false;
        QTest::newRow("narrow") << true;
    }
    void footerFlowsOntoTwoLinesWhenNarrow()
    {
        QFETCH(bool, narrow);
        Section s;
        ICloudResults& results = s.shown();
        s.model().setCloudSelected({ s.id(beach) });
        QWidget* window = results.window();
        // The narrow case uses the window's smallest allowed width.
        window->resize(narrow ? window->minimumSizeHint().width() : 1400, 700);
        QVERIFY(waitForLayout(window));

        QCOMPARE(results.footerShown(), CloudResultsLogic::Footer::choose);
        const QWidget* pickers = results.parkPicker()->parentWidget();
        const QWidget* actions = results.startButton()->parentWidget();
        const QRect pickersAt(pickers->mapTo(window, QPoint()), pickers->size());
        const QRect actionsAt(actions->mapTo(window, QPoint()), actions->size());
        // The actions drop below the pickers only in the narrow case.
        QCOMPARE(actionsAt.top() > pickersAt.bottom(), narrow);
        // Either way, the actions end at the layout's right content edge.
        QCOMPARE(actions->geometry().right(), actions->parentWidget()->layout()->contentsRect().right());
        // The helpers list clipped or overlapping texts; both must find none.
        QCOMPARE((cutOff(window) + overlappingTexts(window)).join(" | "), QString());
    }

    // The pickers take the room they ask for at any font, however wide the window: what no longer
    // fits on one line moves to the next, and nothing is squeezed below its own width or past the
    // footer's edges.
    void footerGivesEveryControlItsWidth_data()
    {
        QTest::addColumn<int>("points");
        QTest::addColumn<bool>("narrow");
        for (const int points : { 9, 11, 13 }) {
            QTest::addRow("%d pt, narrow", points) << points << true;
            QTest::addRow("%d pt, wide", points) << points << false;
        }
    }
    void footerGivesEveryControlItsWidth()
    {
        QFETCH(int, points);
        QFETCH(bool, narrow);
        // Sets the font size for this row; the rows cover 9, 11 and 13 pt, both narrow and wide.
        const AppFontSize font(points);
        Section s;
        ICloudResults& results = s.shown();
        s.model().setCloudSelected({ s.id(beach) });
        QWidget* window = results.window();
        // The layout settles at the new font first, so the minimum width read next reflects it.
        QVERIFY(waitForLayout(window));
        window->resize(narrow ? window->minimumSizeHint().width() : 1400, 700);
        QVERIFY(waitForLayout(window));

        // Three parents up from the park picker is the footer that holds both the pickers and the
        // actions.
        const QWidget* footer = results.parkPicker()->parentWidget()->parentWidget()->parentWidget();
        QStringList wrong;
        for (const QWidget* widget : footer->findChildren<QWidget*>()) {
            // Hidden widgets and popup windows are skipped, since they are not laid out in the
            // footer.
            if (!widget->isVisibleTo(footer) || widget->isWindow())
                continue;
            const auto* label = qobject_cast<const QLabel*>(widget);
            const auto* button = qobject_cast<const QAbstractButton*>(widget);
            // Names each offender by its class and visible text for the failure message.
            const QString text = label ? label->text() : button ? button->text() : widget->accessibleName();
            const QString name = QStringLiteral("%1 \"%2\"").arg(widget->metaObject()->className(), text);
            // A flowing row is as wide as its lines, not as its one-line hint.
            const bool flows = widget->layout() && widget->layout()->hasHeightForWidth();
            if (!flows && widget->width() < widget->sizeHint().width())
                wrong << name + " narrower than it asks";
            if (!footer->rect().contains(QRect(widget->mapTo(footer, QPoint()), widget->size())))
                wrong << name + " past the footer";
        }
        QCOMPARE(wrong.join(" | "), QString());
    }

    // Assistive tools hear the footer's pickers by their labels, with the item shown as the value,
    // and can still open their lists; Tab reaches the rows, rebuilt after the footer was made, before
    // the footer; the sheet the footer opens has a name.
    void footerPickersAreNamedByTheirLabels()
    {
        Section s;
        ICloudResults& results = s.shown();
        s.model().setCloudSelected({ s.id(beach) });
        // Choosing Backup gives the park picker a value for the tool to report.
        pick(results.parkPicker(), 0);
        QStringList heard;
        for (QComboBox* picker : { results.parkPicker(), results.chunkPicker() }) {
            QAccessibleInterface* access = QAccessible::queryAccessibleInterface(picker);
            QVERIFY(access && access->actionInterface());
            heard << QStringLiteral("%1 = %2 (%3)")
                         .arg(access->text(QAccessible::Name), access->text(QAccessible::Value))
                         .arg(access->role() == QAccessible::ComboBox ? "combo box" : "other");
            // The menu action must open the picker's popup, which is closed again before the next
            // picker.
            access->actionInterface()->doAction(QAccessibleActionInterface::showMenuAction());
            QTRY_VERIFY(picker->view()->isVisible());
            picker->hidePopup();
            QTRY_VERIFY(!picker->view()->isVisible());
        }
        // The rows come before the footer in Tab order, even though they were rebuilt after it.
        QCOMPARE(AppTesting::tabStops(&results),
                 QStringList({ "Button Scan again", "Button Turn off", "Button Select all: Copies of the same file",
                               "CheckBox clip.mov", "CheckBox Report copy.pdf",
                               "Button Select all: Biggest files in iCloud (move them to your drive)",
                               "CheckBox Été à la plage.mov", "CheckBox Disk image.dmg", "ComboBox Park on",
                               "ComboBox A chunk at a time", "Button Select none", "Button Download and clean up…" }));
        // The sheet is read as a dialog named after the action, without the button's ellipsis.
        results.startButton()->click();
        QAccessibleInterface* sheet = QAccessible::queryAccessibleInterface(results.sheet());
        QVERIFY(sheet);
        heard << QStringLiteral("%1 (%2)").arg(sheet->text(QAccessible::Name),
                                               sheet->role() == QAccessible::Dialog ? "dialog" : "other");
        QCOMPARE(heard,
                 QStringList({ "Park on = Backup (400 GB free) (combo box)", "A chunk at a time = 5 GB (combo box)",
                               "Download and clean up (dialog)" }));
    }

    void footerFollowsTheModel()
    {
        Section s;
        Model& model = s.model();
        // A copy of the status that keeps only the startup disk, so no external drive is present.
        ScanReport alone = model.status();
        std::erase_if(alone.drives, [](const DriveInfo& drive) { return !drive.isStartup; });
        const ScanReport withDrive = model.status();
        model.setStatus(alone);
        ICloudResults& results = s.shown();
        QStringList seen { footerOf(results) };

        model.setCloudSelected({ s.id(beach) });
        seen << footerOf(results); // chosen files wait for a drive
        model.setStatus(withDrive);
        // The drive appears but the park picker stays "-", and Start stays off until a drive is
        // picked.
        seen << footerOf(results); // a drive shows up: no choice made for the user
        pick(results.parkPicker(), 0);
        seen << footerOf(results);

        // A run: "Working…" until its first line, then the line; the stop button stays enabled.
        Gate gate;
        ICloud::Progress firstRunsProgress;
        // Reports one progress line, then blocks at the gate. After that, a set stop makes every
        // result refused; otherwise each is done.
        s.engine().onCleanCloud = [&](const std::vector<std::string>& ids, const CloudScan&,
                                      const ICloud::Progress& progress, const ICloud::Stop& stop) {
            // Kept so a line can be sent after the run has finished.
            firstRunsProgress = progress;
            progress("Chunk 1 of 1: downloading 900 KB");
            gate.waited.wait();
            const auto status = stop() ? CleanResult::Status::refused : CleanResult::Status::done;
            std::vector<CleanResult> out;
            for (const auto& id : ids)
                out.push_back({ id, "Été à la plage.mov", status, "Parked.", 900'000, {} });
            return out;
        };
        s.engine().hold(EngineCall::cleanCloud);
        model.cleanCloud(results.drive(), results.chunk(), true);
        // While the clean call is held, the footer shows "Working…" and the header disables both
        // Scan again and Turn off.
        seen << footerOf(results) + " | " + headerOf(results);
        s.engine().release(EngineCall::cleanCloud);
        QVERIFY(waitUntil([&] { return results.progressText() != QStringLiteral("Working…"); }));
        // Pressed twice: the second press leaves the stop on rather than turning it off.
        results.stopButton()->click();
        results.stopButton()->click();
        QVERIFY(model.cloudStop().isOn());
        seen << footerOf(results);
        s.engine().hold(EngineCall::scanCloud); // the scan that follows the run waits, so it shows
        gate.open();
        QVERIFY(waitUntil([&] { return !model.cloudRunning(); }));
        // The stopped result is refused, so the file stays chosen and the footer returns to
        // choosing, while the held follow-up scan shows busy.
        seen << footerOf(results) + " | " + headerOf(results);
        s.engine().release(EngineCall::scanCloud);
        QVERIFY(s.f.settle());

        // A line of a finished run arrives late: it is not shown, now or during the next run.
        firstRunsProgress("Copying Été à la plage.mov to Backup");
        QCoreApplication::processEvents();
        // The late line changes neither the footer nor the model's progress.
        seen << footerOf(results);
        QVERIFY(!model.cloudProgress());

        QCOMPARE(
            seen,
            QStringList({
                "plug in",
                "plug in",
                "park=- chunk=5 GB chosen=1 chosen, 900 KB selectNone=1 start=0",
                "park=Backup (400 GB free) chunk=5 GB chosen=1 chosen, 900 KB selectNone=1 start=1",
                "working: Working… | Scan again 0 turnOff=0",
                "working: Chunk 1 of 1: downloading 900 KB",
                "park=Backup (400 GB free) chunk=5 GB chosen=1 chosen, 900 KB selectNone=1 start=1 | (busy) 0 turnOff=1",
                "park=Backup (400 GB free) chunk=5 GB chosen=1 chosen, 900 KB selectNone=1 start=1",
            }));
    }
};

QTEST_MAIN(ICloudViewTests)
#include "ICloudViewTests.moc"
