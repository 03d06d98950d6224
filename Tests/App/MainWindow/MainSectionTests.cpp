/*
 * Checks that each main section reads back from its raw string, that the sections come in a fixed
 * order with their titles and symbols, and that a main window built on fixture services opens with
 * the expected title and size.
 */
#include <QtTest>

#include "QuandrilApp/MainWindow/MainSection.h"
#include "QuandrilApp/MainWindow/MainWindow.h"
#include "Support/ServicesFixture.h"

using namespace Quandril::App;

class MainSectionTests : public QObject {
    Q_OBJECT

private slots:
    // The sidebar's order, titles and symbols; only an exact raw value reads back as its section.
    void sectionsInOrderReadTheirRawValuesExactly()
    {
        QStringList all;
        for (const auto section : allMainSections) {
            QCOMPARE(mainSectionFromRaw(rawValue(section)), section);
            // Each entry is joined as raw:title:symbol, so one comparison covers the order and all
            // three texts.
            all << rawValue(section) + ":" + title(section) + ":" + symbol(section);
        }
        QCOMPARE(all,
                 QStringList({ "overview:Overview:square.grid.2x2", "findings:Findings:magnifyingglass",
                               "drives:Drives:externaldrive", "iCloud:iCloud:icloud",
                               "history:History:clock.arrow.circlepath",
                               "advisor:Computer settings advisor:slider.horizontal.3" }));
        // Near misses in case, an empty string and a trailing space must all give no section.
        for (const char* other : { "icloud", "Overview", "", "history " })
            QVERIFY2(!mainSectionFromRaw(QString::fromUtf8(other)), other);
    }

    void mainWindowHasItsTitleAndSize()
    {
        Quandril::AppTesting::ServicesFixture f;
        MainWindow main(f.services());
        // The title and size are joined into one string, so a failure shows both at once.
        QCOMPARE(main.windowTitle() + QStringLiteral(" %1x%2").arg(main.width()).arg(main.height()),
                 QStringLiteral("Gorrin 920x660"));
    }
};

QTEST_MAIN(MainSectionTests)
#include "MainSectionTests.moc"
