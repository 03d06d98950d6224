// What comes after a clean-up: the results bar of the findings view, and History with Put Back.

#include <QtTest>

#include <filesystem>
#include <limits>
#include <mutex>

#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>

#include "QuandrilApp/Findings/FreeUpView.h"
#include "QuandrilApp/Findings/ResultsBar.h"
#include "QuandrilApp/Look/Look.h"
#include "QuandrilApp/Look/Mascot.h"
#include "QuandrilApp/Look/RowList.h"
#include "QuandrilApp/MainWindow/HistoryView.h"
#include "QuandrilApp/Model/AppSettings.h"
#include "QuandrilApp/Model/Model.h"
#include "Support/AccessibleTree.h"
#include "Support/LayoutFit.h"
#include "Support/ScriptedEngine.h"
#include "Support/ServicesFixture.h"
#include "Support/ViewText.h"

using namespace Quandril;
using namespace Quandril::App;
using namespace Quandril::AppTesting;

namespace {

using Status = CleanResult::Status;

QString decimal(std::int64_t bytes)
{
    return AppFormat::bytes(bytes, SizeUnits::decimal);
}

Relocation moved(std::string from, std::string to, std::optional<bool> parked = std::nullopt)
{
    return Relocation { std::move(from), std::move(to), std::nullopt, parked };
}

HistoryEntry entry(std::string id, std::vector<Relocation> relocated, std::optional<bool> undone = std::nullopt)
{
    HistoryEntry out = historyEntry(std::move(id), TimePoint(std::chrono::seconds(1'700'000'000)));
    out.relocated = std::move(relocated);
    out.undone = undone;
    return out;
}

std::vector<HistoryRow*> builtRows(const HistoryView& view)
{
    std::vector<HistoryRow*> rows;
    for (const int index : view.list()->builtRows())
        rows.push_back(qobject_cast<HistoryRow*>(view.list()->builtRow(index)));
    return rows;
}

} // namespace

Q_DECLARE_METATYPE(std::vector<Quandril::CleanResult>)
Q_DECLARE_METATYPE(Quandril::HistoryEntry)

class HistoryViewTests : public QObject {
    Q_OBJECT

private slots:
    // Every result gets its line; the mascot speaks only when bytes came back; the sum holds at
    // the 64-bit limit; "Dismiss" empties the results and the findings view then hides the bar.
    void resultsBar_data()
    {
        QTest::addColumn<std::vector<CleanResult>>("results");
        QTest::addColumn<QString>("mascot"); // "" for none
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("one of each") << std::vector<CleanResult> { result("a", Status::done, "Moved.", 2'000'000'000),
                                                                   result("b", Status::wouldDo, "Would move.", 7),
                                                                   result("c", Status::refused, "", 7),
                                                                   result("d", Status::failed, "Broke.", 7) }
                                     << "Done. 2 GB back, all of it reversible from History."
                                     << QStringList { "checkmark.circle primary | Title of a: Moved.",
                                                      "eye orange | Title of b: Would move.",
                                                      "hand.raised orange | Title of c: ",
                                                      "xmark.octagon orange | Title of d: Broke." };
        CleanResult unrecorded = result("b", Status::done,
                                        "Moved. It isn't in History, so Put Back can't undo it: the disk is full.",
                                        1'000'000'000);
        unrecorded.notInHistory = true;
        QTest::newRow("one done not in History")
            << std::vector<CleanResult> { result("a", Status::done, "Moved.", 2'000'000'000), unrecorded }
            << "Done. 3 GB back. History names 1 of the 2 items; the lines below say why the rest isn't in it."
            << QStringList { "checkmark.circle primary | Title of a: Moved.",
                             "checkmark.circle primary | Title of b: " + QString::fromStdString(unrecorded.detail) };
        // History's disk filled part way: what it took is counted item by item, in the mascot's
        // sentence and in the result's own line.
        CleanResult inPart = unrecorded;
        for (int n = 0; n < 30; ++n)
            inPart.relocated.push_back(moved("/u/export " + std::to_string(n), "/u/.Trash/" + std::to_string(n)));
        inPart.inHistory = 22;
        const QString inPartLine = "checkmark.circle primary | Title of b: Moved. History names 22 of its 30 items; "
                                   "Put Back can't undo the rest: the disk is full.";
        QTest::newRow("History took part of it")
            << std::vector<CleanResult> { inPart }
            << "Done. 1 GB back. History names 22 of the 30 items; the lines below say why the rest isn't in it."
            << QStringList { inPartLine };
        QTest::newRow("and with one wholly in History")
            << std::vector<CleanResult> { result("a", Status::done, "Moved.", 2'000'000'000), inPart }
            << "Done. 3 GB back. History names 23 of the 31 items; the lines below say why the rest isn't in it."
            << QStringList { "checkmark.circle primary | Title of a: Moved.", inPartLine };
        inPart.inHistory = 0;
        QTest::newRow("History took none of its items")
            << std::vector<CleanResult> { inPart }
            << "Done. 1 GB back. None of it is in History; the lines below say why."
            << QStringList { "checkmark.circle primary | Title of b: " + QString::fromStdString(unrecorded.detail) };
        QTest::newRow("none done in History")
            << std::vector<CleanResult> { unrecorded, result("c", Status::refused, "No.", 5) }
            << "Done. 1 GB back. None of it is in History; the lines below say why."
            << QStringList { "checkmark.circle primary | Title of b: " + QString::fromStdString(unrecorded.detail),
                             "hand.raised orange | Title of c: No." };
        QTest::newRow("all refused") << std::vector<CleanResult> { result("a", Status::refused, "No.", 9) } << ""
                                     << QStringList { "hand.raised orange | Title of a: No." };
        QTest::newRow("done, 0 bytes") << std::vector<CleanResult> { result("a", Status::done, "Done.", 0) } << ""
                                       << QStringList { "checkmark.circle primary | Title of a: Done." };
        const auto most = std::numeric_limits<std::int64_t>::max();
        QTest::newRow("sum at the limit")
            << std::vector<CleanResult> { result("a", Status::done, "x", most), result("b", Status::done, "y", most) }
            << "Done. " + decimal(most) + " back, all of it reversible from History."
            << QStringList { "checkmark.circle primary | Title of a: x", "checkmark.circle primary | Title of b: y" };
    }

    void resultsBar()
    {
        QFETCH(std::vector<CleanResult>, results);
        QFETCH(QString, mascot);
        QFETCH(QStringList, lines);
        ServicesFixture f;
        Model& model = f.services().model;
        FreeUpView view(f.services());
        showAt(view, 760, 900);
        QVERIFY(!view.resultsSlot()->isVisible());
        model.setLastResults(results);
        auto* bar = view.resultsSlot()->findChild<ResultsBar*>();
        QVERIFY(bar && view.resultsSlot()->isVisible());
        QCOMPARE(bar->lines(), lines);
        QCOMPARE(bar->mascotLine() ? bar->mascotLine()->label()->text() : QString(), mascot);
        if (bar->mascotLine())
            QCOMPARE(bar->mascotLine()->image()->slot(), GorrinSlot::done);
        QCOMPARE(visibleTexts(bar).mid(0, 2), (QStringList { "Last run", "[Dismiss]" }));
        bar->dismissButton()->click();
        QVERIFY(model.lastResults().empty());
        QVERIFY(!view.resultsSlot()->isVisible());
        QVERIFY(f.settle());
    }

    // In the main window at its first width, each result line shows its whole reason, wrapped
    // where it is long; below the list's rows every line shows and scrolls with them.
    void resultLinesShowTheirWholeReason()
    {
        AppFontSize font(11);
        ServicesFixture f;
        std::vector<CleanResult> results;
        for (const char* title : { "Xcode caches", "Old iOS backups", "Chrome cache", "Slack cache" }) {
            CleanResult& result = results.emplace_back();
            result.id = result.title = title;
            result.status = CleanResult::Status::done;
            result.notInHistory = true;
            result.detail = "Moved to the Trash; the space comes back when the Trash is emptied. It isn't in "
                            "History: the History file belongs to another user, so Gorrin won't use it.";
            result.bytes = 1'000'000'000;
        }
        f.services().model.setLastResults(results);
        auto view = std::make_unique<FreeUpView>(f.services());
        showAt(*view, 920 - 190, 660);
        QVERIFY(f.settle() && waitForLayout(view.get()));

        const auto* bar = view->resultsSlot()->findChild<ResultsBar*>();
        const auto lines = bar->linesBox()->findChildren<ElidingLabel*>();
        QCOMPARE(lines.size(), qsizetype(4));
        for (const ElidingLabel* line : lines) {
            QVERIFY(line->text().endsWith("so Gorrin won't use it."));
            QCOMPARE(line->shownText(), line->text());
            QVERIFY2(line->height() >= line->heightForWidth(line->width()), qPrintable(line->text()));
            QVERIFY(line->width() <= bar->list()->viewport()->width());
        }
        QCOMPARE(cutOff(view.get()).join('\n'), QString());
        QCOMPARE(view->list()->tail(), view->resultsSlot());
        QVERIFY(bar->list()->height() >= bar->linesBox()->height());
    }

    // The row's end: "Put back" once put back, the button where the engine can bring something
    // back from a Trash or a parking folder, else nothing.
    void trailingStates_data()
    {
        QTest::addColumn<HistoryEntry>("line");
        QTest::addColumn<int>("trailing");
        const auto none = int(HistoryView::Trailing::none);
        const auto button = int(HistoryView::Trailing::putBack);
        const auto done = int(HistoryView::Trailing::putBackDone);
        // Paths are completed with the fake machine's root in the test.
        const Relocation trashed = moved("/Users/me/x", "/Users/me/.Trash/x");
        const std::string onDrive = "/Volumes/Backup/Moved from Mac/x";
        QTest::newRow("in the Trash") << entry("a", { trashed }) << button;
        QTest::newRow("put back") << entry("a", { trashed }, true) << done;
        QTest::newRow("undone false") << entry("a", { trashed }, false) << button;
        QTest::newRow("deleted for good") << entry("a", {}) << none;
        QTest::newRow("on a drive, not parked") << entry("a", { moved("/Users/me/x", onDrive) }) << none;
        QTest::newRow("parked on a drive") << entry("a", { moved("/Users/me/x", onDrive, true) }) << button;
        QTest::newRow("one of several qualifies")
            << entry("a", { moved("/Users/me/y", "/Volumes/Backup/y"), trashed }) << button;
    }

    void trailingStates()
    {
        QFETCH(HistoryEntry, line);
        QFETCH(int, trailing);
        ServicesFixture f;
        f.machine().drive("Backup", "/Volumes/Backup", 2'000'000'000'000, 1'000'000'000'000);
        for (Relocation& relocation : line.relocated) {
            // What was moved still lies where it went: Put Back is offered only for what is there.
            f.machine().text(relocation.to, "x");
            relocation.from = f.machine().root() + relocation.from;
            relocation.to = f.machine().root() + relocation.to;
        }
        f.modelFixture.engine->onHistory = [line](const Mac&) { return History::Loaded { { line }, {} }; };
        HistoryView view(f.services());
        showAt(view, 700, 400);
        const auto rows = builtRows(view);
        QCOMPARE(rows.size(), std::size_t(1));
        QCOMPARE(int(rows.front()->trailing()), trailing);
        const QString detail = HistoryView::detailLine(line, f.preferences().get());
        const QString ends[] = { "", " | [Put Back]", " | Put back" }; // by Trailing
        QCOMPARE(shownText(&view), "Title of a | " + detail + ends[trailing]);
        QVERIFY(detail.endsWith(" · " + decimal(1000) + " · trash"));
    }

    // What a row offers is what the model read with History in its task; building and scrolling
    // the rows looks at no Trash folder or drive. A later reading replaces what the rows offer.
    void rowsOfferWhatTheModelRead()
    {
        ServicesFixture f;
        ScriptedEngine& engine = *f.modelFixture.engine;
        const std::string trash = f.machine().root() + "/Users/me/.Trash/x";
        std::vector<HistoryEntry> lines { entry("gone", {}), entry("trashed", { moved("/x", trash) }) };
        engine.onHistory = [&lines](const Mac&) { return History::Loaded { lines, {} }; };
        // Scripted against what the disk would say: the entry deleted for good is offered.
        std::string offered = "gone";
        engine.onPutBackOffers = [&offered](const std::vector<HistoryEntry>& entries, const Mac&) {
            std::vector<bool> out;
            for (const HistoryEntry& one : entries)
                out.push_back(one.id == offered);
            return out;
        };
        const auto shown = [](const HistoryView& view) {
            QStringList out;
            for (const HistoryRow* row : builtRows(view))
                out << QString::fromStdString(row->entry().id) + (row->putBackButton() ? " [Put Back]" : "");
            return out.join(", ");
        };
        Model& model = f.services().model;
        const int readings = engine.count(EngineCall::putBackOffers);
        HistoryView view(f.services());
        showAt(view, 700, 400);
        QCOMPARE(shown(view), "trashed, gone [Put Back]");

        offered = "trashed";
        engine.onClean = [](const std::vector<std::string>& ids, const CleanOptions&) {
            return std::vector { result(ids.front(), Status::done) };
        };
        model.clean({ "a" }, false, std::nullopt);
        QVERIFY(f.settle());
        QCOMPARE(shown(view), "trashed [Put Back], gone");
        const auto calls = engine.calls(EngineCall::putBackOffers);
        QCOMPARE(int(calls.size()), readings + 1);
        QVERIFY(!calls.back().onGuiThread);
    }

    // No list without entries: the design's sentence for a History really empty, and why when the
    // engine won't use the history file (scripted, then the real engine over a folder in its
    // place). A later reading the engine uses brings the list back.
    void emptyOrRefused_data()
    {
        QTest::addColumn<QString>("whyNot"); // scripted; "" for the real engine
        QTest::addColumn<bool>("folderInItsPlace");
        QTest::addColumn<QString>("shown");
        const QString refused = "History can't be shown: the History file belongs to another user, so Gorrin "
                                "won't use it.";
        QTest::newRow("nothing done yet") << "" << false << HistoryView::emptyText;
        QTest::newRow("another user's file")
            << "the History file belongs to another user, so Gorrin won't use it" << false << refused;
        // A file that can't be read, or isn't a plain file, says why as a refused one does.
        QTest::newRow("a file that can't be read")
            << "you don't have permission to read the History file" << false
            << "History can't be shown: you don't have permission to read the History file.";
        QTest::newRow("a folder in the file's place, real engine")
            << "" << true << "History can't be shown: the History file is a folder.";
    }

    void emptyOrRefused()
    {
        QFETCH(QString, whyNot);
        QFETCH(bool, folderInItsPlace);
        QFETCH(QString, shown);
        ServicesFixture f;
        ScriptedEngine& engine = *f.modelFixture.engine;
        if (!whyNot.isEmpty())
            engine.onHistory = [why = whyNot.toStdString()](const Mac&) { return History::Loaded { {}, why }; };
        if (folderInItsPlace)
            QVERIFY(std::filesystem::create_directories(History::path(f.machine().mac())));
        HistoryView view(f.services());
        showAt(view, 700, 400);
        QVERIFY(!view.showsList());
        QCOMPARE(shownText(&view), shown);

        engine.onHistory = [](const Mac&) { return History::Loaded { { entry("a", {}) }, {} }; };
        engine.onUndo = [](const std::string& id) { return result(id, Status::refused); };
        f.services().model.undo("a");
        QVERIFY(f.settle());
        QVERIFY(view.showsList());
        QCOMPARE(shownText(&view), "Title of a | " + HistoryView::detailLine(entry("a", {}), f.preferences().get()));
    }

    // A long History: "Reading History…" while the first reading runs, then the newest page, newest
    // first; each scroll to the list's end asks for a page more until the file has no older entry.
    void readsANewestPageFirstAndMoreAtTheEnd()
    {
        ServicesFixture f;
        ScriptedEngine& engine = *f.modelFixture.engine;
        const int lines = 250;
        engine.onHistory = [lines](const Mac&) {
            std::vector<HistoryEntry> all;
            for (int i = 0; i < lines; ++i)
                all.push_back(entry("h" + std::to_string(i), {}));
            return History::Loaded { std::move(all), {} };
        };
        engine.hold(EngineCall::history);
        Model& model = f.modelFixture.start();
        HistoryView view(f.services());
        showAt(view, 700, 400);
        QVERIFY(engine.waitForCalls(EngineCall::history, 1));
        QCOMPARE(shownText(&view), HistoryView::readingText);
        engine.release(EngineCall::history);

        const auto ids = [&] {
            QStringList out;
            for (const HistoryEntry& one : model.history())
                out << QString::fromStdString(one.id);
            return out;
        };
        QStringList newest;
        for (int i = lines - 1; i >= 0; --i)
            newest << "h" + QString::number(i);
        QVERIFY(waitUntil([&] { return model.historyRead(); }));
        QCOMPARE(ids(), newest.mid(0, int(Model::historyPage)));
        QCOMPARE(builtRows(view).front()->entry().id, "h249");
        for (int page = 2; page <= 4; ++page) {
            QScrollBar* bar = view.list()->verticalScrollBar();
            bar->setValue(bar->maximum());
            QVERIFY(f.settle());
        }
        QCOMPARE(ids(), newest);
        QVERIFY(!model.historyHasOlder());
        std::vector<std::size_t> asked;
        for (const RecordedCall& call : engine.calls(EngineCall::history))
            asked.push_back(call.count);
        QCOMPARE(asked, (std::vector<std::size_t> { 100, 200, 300 }));
        QCOMPARE(builtRows(view).back()->entry().id, "h0");
    }

    // Two clean-up runs of one finding are two rows, and each row puts back its own run: its press
    // hands the engine its entry's run, and only that row reads "Put back" once the engine marks it.
    // While one row's put-back runs, the other row's stays pressable and waits its turn.
    void eachRowPutsBackItsOwnRun()
    {
        ServicesFixture f;
        ScriptedEngine& engine = *f.modelFixture.engine;
        const std::string trash = f.machine().root() + "/Users/me/.Trash/";
        std::mutex lock;
        std::vector<HistoryEntry> lines { entry("exports", { moved("/u/a.mov", trash + "a.mov") }),
                                          entry("exports", { moved("/u/b.mov", trash + "b.mov") }) };
        lines[0].run = "00000000000000aa";
        lines[1].run = "00000000000000bb";
        engine.onHistory = [&](const Mac&) {
            const std::lock_guard held(lock);
            return History::Loaded { lines, {} };
        };
        engine.onPutBackOffers = [](const std::vector<HistoryEntry>& entries, const Mac&) {
            std::vector<bool> out;
            for (const HistoryEntry& one : entries)
                out.push_back(!one.isUndone());
            return out;
        };
        engine.onUndoOfRun = [&](const std::string& id, const std::optional<std::string>& run) {
            const std::lock_guard held(lock);
            for (HistoryEntry& line : lines)
                if (line.id == id && line.run == run)
                    line.undone = true;
            return result(id, Status::done);
        };
        const auto shown = [](const HistoryView& view) {
            QStringList out;
            for (const HistoryRow* row : builtRows(view))
                out << QString::fromStdString(row->entry().run.value_or("-"))
                        + (row->trailing() == HistoryView::Trailing::putBackDone           ? " put back"
                               : row->putBackButton() && row->putBackButton()->isEnabled() ? " [Put Back]"
                                                                                           : " waiting");
            return out.join(", ");
        };
        HistoryView view(f.services());
        showAt(view, 700, 400);
        QVERIFY(waitUntil([&] { return builtRows(view).size() == 2; }));
        QCOMPARE(shown(view), "00000000000000bb [Put Back], 00000000000000aa [Put Back]");
        // Each button is named by what it brings back, and told by its line (when, how much, where).
        QStringList stops = AppTesting::tabStops(&view);
        for (QString& stop : stops)
            stop = stop.section(" (", 0, 0);
        QCOMPARE(stops, QStringList(2, "Button Put Back Title of exports"));

        engine.hold(EngineCall::undo);
        builtRows(view)[1]->putBackButton()->click();
        QVERIFY(engine.waitForCalls(EngineCall::undo, 1));
        QCOMPARE(shown(view), "00000000000000bb [Put Back], 00000000000000aa waiting");
        builtRows(view)[1]->putBackButton()->click(); // already on its way
        f.services().model.undo("exports", std::string("00000000000000aa"));
        engine.release(EngineCall::undo);
        QVERIFY(f.settle());
        const auto asked = [&] {
            QStringList out;
            for (const RecordedCall& call : engine.calls(EngineCall::undo))
                out << QString::fromStdString(call.ids.at(0) + " " + call.run.value_or("-"));
            return out;
        };
        QCOMPARE(asked(), (QStringList { "exports 00000000000000aa" }));
        QCOMPARE(shown(view), "00000000000000bb [Put Back], 00000000000000aa put back");

        builtRows(view)[0]->putBackButton()->click();
        QVERIFY(f.settle());
        QCOMPARE(asked(), (QStringList { "exports 00000000000000aa", "exports 00000000000000bb" }));
        QCOMPARE(shown(view), "00000000000000bb put back, 00000000000000aa put back");
    }

    // End to end on a fake machine: two clean-up runs put a cache in the Trash, History offers
    // both back; a press on the older row puts back that run alone: while it runs only its own
    // button is disabled and presses on it ask for nothing more; its item returns to its place,
    // its row then reads "Put back" and the newer run's row still offers Put Back.
    void putBackRestores()
    {
        ServicesFixture f;
        Model& model = f.services().model;
        const std::string file = f.machine().at("~/Library/Caches/old/a.bin");
        for (int run = 0; run < 2; ++run) {
            f.machine().file("~/Library/Caches/old/a.bin", 4000);
            model.scan();
            QVERIFY(f.settle());
            model.clean({ model.report()->findings.at(0).id }, false, std::nullopt);
            QVERIFY(f.settle());
            QVERIFY(!QFile::exists(QString::fromStdString(file)));
        }

        HistoryView view(f.services());
        showAt(view, 700, 400);
        view.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&view));
        auto rows = builtRows(view);
        QCOMPARE(rows.size(), std::size_t(2));
        QVERIFY(rows[0]->putBackButton()->isEnabled() && rows[1]->putBackButton()->isEnabled());
        const auto older = rows[1]->entry().run;
        QVERIFY(older && rows[0]->entry().run && *rows[0]->entry().run != *older);

        f.modelFixture.engine->hold(EngineCall::undo);
        // Heard from the keyboard: the row's title while its run comes back, then its outcome;
        // nowhere Qt would hand the focus of a button disabled, or of a row made anew.
        QStringList heard;
        connect(qApp, &QApplication::focusChanged, this, [&heard] {
            if (const QString now = heardFocus(); now != "-" && heard.value(heard.size() - 1) != now)
                heard << now;
        });
        rows[1]->putBackButton()->setFocus();
        QTest::keyClick(rows[1]->putBackButton(), Qt::Key_Space);
        QVERIFY(f.modelFixture.engine->waitForCalls(EngineCall::undo, 1));
        QVERIFY(rows[0]->putBackButton()->isEnabled() && !rows[1]->putBackButton()->isEnabled());
        rows[1]->putBackButton()->click();
        f.modelFixture.engine->release(EngineCall::undo);
        QVERIFY(f.settle());
        const auto calls = f.modelFixture.engine->calls(EngineCall::undo);
        QCOMPARE(calls.size(), std::size_t(1));
        QCOMPARE(calls.front().run, older);
        QVERIFY(QFile::exists(QString::fromStdString(file)));
        QCOMPARE(model.lastResults().size(), std::size_t(1));
        QCOMPARE(model.lastResults().front().status, Status::done);

        QStringList trailing;
        for (const HistoryRow* row : builtRows(view))
            trailing << (row->trailing() == HistoryView::Trailing::putBackDone   ? "put back"
                             : row->trailing() == HistoryView::Trailing::putBack ? "Put Back"
                                                                                 : "none");
        QCOMPARE(trailing, (QStringList { "put back", "Put Back", "put back" }));
        // Heard where it happened: the row pressed says it is back, whichever row that now is.
        const QString title = QString::fromStdString(builtRows(view)[2]->entry().title);
        QTRY_COMPARE(heardFocus(), "StaticText Put back | " + title);
        QVERIFY(heard.value(0).startsWith("Button Put Back " + title));
        QCOMPARE(heard.mid(1), QStringList({ "StaticText " + title, heardFocus() }));
        disconnect(qApp, &QApplication::focusChanged, this, nullptr);

        // The newer run can't come back over the file now in its place: its row says why, and
        // stays pressable; a press that then brings it back leaves no word of the refusal.
        builtRows(view)[1]->putBackButton()->click();
        QVERIFY(f.settle());
        QVERIFY(builtRows(view)[1]->putBackButton()->isEnabled());
        QCOMPARE(shownText(builtRows(view)[1]).section(" | ", 2),
                 "Not put back. Something new is already at ~/Library/Caches/old. | [Put Back]");
        QTRY_COMPARE(heardFocus(), "StaticText Not put back. Something new is already at ~/Library/Caches/old.");
        QVERIFY(QFile::remove(QString::fromStdString(file)));
        builtRows(view)[1]->putBackButton()->click();
        QVERIFY(f.settle());
        QCOMPARE(shownText(builtRows(view)[2]).section(" | ", 2), "Put back");
    }
};

QTEST_MAIN(HistoryViewTests)
#include "HistoryViewTests.moc"
