// The model when engine work fails: a call that throws, a rules file that isn't rules, an iCloud
// parking a kill cut short; and the real engine cleaning up and putting back on a fake machine.

#include <algorithm>
#include <functional>
#include <stdexcept>

#include <QFile>
#include <QtTest>

#include "Support/BegunParking.h"
#include "Support/ModelFixture.h"

using namespace Quandril;
using namespace Quandril::App;
using namespace Quandril::AppTesting;

namespace {

[[noreturn]] void fail()
{
    throw std::runtime_error("The disk went away.");
}

} // namespace

class ModelFailureTests : public QObject {
    Q_OBJECT

private slots:
    // An engine call that throws ends its work like any other: the busy flag comes down and the
    // reason reaches the user, in the scan's failure or in each request's result.
    void aThrowingEngineCallEndsItsWorkWithTheReason_data()
    {
        QTest::addColumn<ModelStep>("act");
        QTest::addColumn<QStringList>("fields");
        QTest::addColumn<QString>("state");
        QTest::newRow("scan") << ModelStep([](ModelFixture& f) {
            f.engine->onScan = [](const Mac&, const Catalog&, const ScanOptions&) -> ScanReport { fail(); };
            f.model->scan();
        }) << QStringList { "report", "scanning" }
                              << "report=- scanning=0 failed=The disk went away./-";
        QTest::newRow("clean-up") << ModelStep([](ModelFixture& f) {
            f.engine->onClean = [](const std::vector<std::string>&, const CleanOptions&) -> std::vector<CleanResult> {
                fail();
            };
            f.model->setSelected({ "a" });
            f.model->clean({ "a" }, false, std::nullopt);
        }) << QStringList { "results", "cleaning", "selected" }
                                  << "selected=a results=a:failed cleaning=0 failed=-/-";
        QTest::newRow("put-back") << ModelStep([](ModelFixture& f) {
            f.engine->onUndo = [](const std::string&) -> CleanResult { fail(); };
            f.model->undo("h1");
        }) << QStringList { "results", "putting" }
                                  << "results=h1:failed putting= failed=-/-";
        QTest::newRow("iCloud scan") << ModelStep([](ModelFixture& f) {
            f.engine->onScanCloud = [](const Mac&) -> CloudScan { fail(); };
            f.model->setCloudEnabled(true);
            f.model->scanCloud();
        }) << QStringList { "cloudScan", "cloudScanning" }
                                     << "cloudScan=- cloudScanning=0 failed=-/The disk went away.";
        QTest::newRow("iCloud cleanup") << ModelStep([](ModelFixture& f) {
            QVERIFY(cloudScanned(f));
            f.engine->onCleanCloud = [](const std::vector<std::string>&, const CloudScan&, const ICloud::Progress&,
                                        const ICloud::Stop&) -> std::vector<CleanResult> { fail(); };
            f.model->setCloudSelected({ "i1" });
            f.model->cleanCloud("Backup", 5'000'000'000, true);
        }) << QStringList { "cloudRunning", "cloudResults", "cloudSelected" }
                                        << "cloudSelected=i1 cloudRunning=0 cloudResults=i1:failed failed=-/-";
    }

    void aThrowingEngineCallEndsItsWorkWithTheReason()
    {
        QFETCH(ModelStep, act);
        QFETCH(QStringList, fields);
        QFETCH(QString, state);
        ModelFixture f;
        Model& model = scriptedModel(f);
        act(f);
        QVERIFY(f.settle());
        // Why each kind of scan failed, "-" for none.
        const auto failed = [&] {
            return QStringLiteral(" failed=%1/%2")
                .arg(QString::fromStdString(model.scanFailure().value_or("-")),
                     QString::fromStdString(model.cloudScanFailure().value_or("-")));
        };
        QCOMPARE(fieldsOf(model, fields) + failed(), state);
        for (const auto* results : { &model.lastResults(), &model.cloudResults() }) {
            for (const CleanResult& result : *results)
                QCOMPARE(result.detail, "The disk went away.");
        }
        // Scanning again forgets a failure as it starts, and publishes what it finds.
        scriptEngine(f);
        f.engine->hold(EngineCall::scan);
        f.engine->hold(EngineCall::scanCloud);
        model.scan();
        model.scanCloud();
        QCOMPARE(failed(), " failed=-/-");
        f.engine->release(EngineCall::scan);
        f.engine->release(EngineCall::scanCloud);
        QVERIFY(f.settle());
        QCOMPARE(fieldsOf(model, { "report", "scanning" }), "report=3 scanning=0");
    }

    // A rules file that isn't rules: the scan's failure names the file and what is wrong in it,
    // in a sentence, not in the parser's words.
    void aBrokenRulesFileIsNamedWithWhatIsWrong_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("why"); // after the file's name
        QTest::newRow("not JSON") << QByteArray("{\n  \"version\": 1,\n  places: []\n}\n")
                                  << " isn't valid JSON (line 3, column 3).";
        QTest::newRow("a key missing") << QByteArray("{}") << " lacks version.";
        QTest::newRow("a value of the wrong kind")
            << QByteArray(R"({"version": "one"})")
            << " has a wrong value at version: expected an integer, found string.";
        QTest::newRow("no object") << QByteArray("[]") << " can't be used: expected an object, found array.";
    }

    void aBrokenRulesFileIsNamedWithWhatIsWrong()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, why);
        ModelFixture f;
        const std::string file = f.machine.at("/rules/catalog.json");
        f.machine.folder("/rules");
        QFile rules(QString::fromStdString(file));
        QVERIFY(rules.open(QIODevice::WriteOnly) && rules.write(text) == text.size());
        rules.close();
        const QByteArray before = qgetenv("QUANDRIL_CATALOG");
        qputenv("QUANDRIL_CATALOG", QByteArray::fromStdString(file));
        ScriptedEngine* engine = f.engine.get();
        f.engine->onCatalog = [engine] { return engine->LiveEngine::loadCatalog(); };
        Model& model = f.make();
        model.scan();
        QVERIFY(waitUntil([&] { return !model.scanning(); }));
        if (before.isNull())
            qunsetenv("QUANDRIL_CATALOG");
        else
            qputenv("QUANDRIL_CATALOG", before);
        QVERIFY(!model.catalog());
        QCOMPARE(QString::fromStdString(model.scanFailure().value_or("-")),
                 "The rules file " + QString::fromStdString(file) + why);
    }

    // A parking killed after its file left iCloud, its History line begun and never finished: the
    // model's first reading of History names the file, so that Put Back can bring it home.
    void aParkingCutShortIsNamedAtTheFirstReading()
    {
        ModelFixture f;
        f.machine.drive("Backup", "/Volumes/Backup", 32'000'000, 20'000'000);
        const std::string file = f.machine.at("~/Library/Mobile Documents/com~apple~CloudDocs/a.txt");
        f.machine.file("/Volumes/Backup/Removed from iCloud/iCloud Drive/a.txt", 5000);
        const std::string copy = f.machine.at("/Volumes/Backup/Removed from iCloud/iCloud Drive/a.txt");
        const HistoryEntry begin = Testing::begunParking(file, copy, "a.txt");
        QVERIFY(History::append(begin, f.machine.mac()));
        Model& model = f.make();
        QCOMPARE(fieldsOf(model, { "history" }), QString::fromStdString("history=" + begin.id));
    }

    // The real engine on a fake machine: a clean-up, then two presses of Put Back.
    void cleansAndPutsBackForReal()
    {
        ModelFixture f;
        f.machine.file("~/Library/Caches/old/a.bin", 40'000);
        Model& model = f.make();
        model.scan();
        QVERIFY(f.settle());
        QCOMPARE(model.report()->findings.size(), std::size_t(1));
        const std::string id = model.report()->findings[0].id;
        model.setSelected({ id });
        model.clean({ id }, false, std::nullopt);
        QVERIFY(f.settle());
        auto reported = [&] {
            const auto& findings = model.report()->findings;
            return std::any_of(findings.begin(), findings.end(), [&](const Finding& x) { return x.id == id; });
        };
        QVERIFY(!reported()); // the follow-up scan ran
        QCOMPARE(fieldsOf(model, { "selected", "results", "history" }),
                 QString::fromStdString("selected= results=" + id + ":done history=" + id));
        QVERIFY(!QFile::exists(QString::fromStdString(f.machine.at("~/Library/Caches/old"))));
        QVERIFY(model.status().trashBytes >= 40'000);

        model.undo(id);
        model.undo(id);
        QVERIFY(f.settle());
        QCOMPARE(f.engine->count(EngineCall::undo), 1);
        QVERIFY(reported());
        QCOMPARE(fieldsOf(model, { "results" }), QString::fromStdString("results=" + id + ":done"));
        QVERIFY(QFile::exists(QString::fromStdString(f.machine.at("~/Library/Caches/old/a.bin"))));
        QCOMPARE(model.history().size(), std::size_t(2));
    }
};

QTEST_GUILESS_MAIN(ModelFailureTests)
#include "ModelFailureTests.moc"
