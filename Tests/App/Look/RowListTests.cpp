// The list findings and History are shown in, as a keyboard's user moves through it.

#include <QtTest>

#include <QAccessible>
#include <QCheckBox>
#include <QScrollBar>
#include <QVBoxLayout>

#include "QuandrilApp/Look/RowList.h"
#include "Support/AccessibleTree.h"

using namespace Quandril::App;
using namespace Quandril::AppTesting;

class RowListTests : public QObject {
    Q_OBJECT

private slots:
    // A row's box that Tab reaches out of view (built below the fold, or above once scrolled
    // past) comes wholly into view, where an assistive tool finds it on the screen.
    void focusedRowsComeIntoView_data()
    {
        QTest::addColumn<bool>("below");
        QTest::newRow("below the fold") << true;
        QTest::newRow("scrolled past") << false;
    }

    void focusedRowsComeIntoView()
    {
        QFETCH(bool, below);
        QAccessible::setActive(true);
        RowList list;
        list.setRows(std::vector<RowList::Row>(40, RowList::Row { 100, false, false }), [](int index) {
            auto* row = new QWidget;
            auto* column = new QVBoxLayout(row);
            column->addSpacing(60);
            column->addWidget(new QCheckBox(QStringLiteral("Finding %1").arg(index)));
            return row;
        });
        list.resize(420, 500);
        list.show();
        list.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&list));
        if (!below)
            list.showRow(list.count() - 1);
        const auto inView = [&](QWidget* row) {
            return QAccessible::queryAccessibleInterface(list.viewport())
                ->rect()
                .contains(QAccessible::queryAccessibleInterface(row)->rect());
        };
        // The nearest row out of view on that side.
        QWidget* away = nullptr;
        for (const int index : list.builtRows())
            if (!inView(list.builtRow(index)) && (!away || !below))
                away = list.builtRow(index);
        QVERIFY(away);
        const int scrolled = list.verticalScrollBar()->value();
        away->findChild<QCheckBox*>()->setFocus(Qt::TabFocusReason);
        QCOMPARE(heardFocus().section(' ', 0, 0), QStringLiteral("CheckBox"));
        QVERIFY(inView(away));
        // Moved no further than that: about a row.
        QVERIFY(qAbs(list.verticalScrollBar()->value() - scrolled) <= 120);
    }
};

QTEST_MAIN(RowListTests)
#include "RowListTests.moc"
