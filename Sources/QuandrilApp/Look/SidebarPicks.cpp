#include "QuandrilApp/Look/SidebarPicks.h"

#include <QAccessible>
#include <QEvent>
#include <QListWidget>

namespace Quandril::App::SidebarPicks {

namespace {

// A list that takes the focus is heard as the list alone ("Sections list"): the item the reader
// stands on is told only when the current row changes. Once the list's own focus has been told,
// its current row is told too, so the user hears which section or pane they are on.
class CurrentRowHeard : public QObject {
public:
    explicit CurrentRowHeard(QListWidget& list)
        : QObject(&list)
        , list_(list)
    {
        list.installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::FocusIn)
            QMetaObject::invokeMethod(this, &CurrentRowHeard::tell, Qt::QueuedConnection);
        return false;
    }

private:
    void tell()
    {
        const int row = list_.currentRow();
        if (!list_.hasFocus() || row < 0)
            return;
        QAccessibleEvent focus(&list_, QAccessible::Focus);
        focus.setChild(row);
        QAccessible::updateAccessibility(&focus);
    }

    QListWidget& list_;
};

} // namespace

void follow(QListWidget& list, const std::function<void(QListWidgetItem*)>& picked, const std::function<void()>& none)
{
    QListWidget* const at = &list;
    QObject::connect(at, &QListWidget::itemSelectionChanged, at, [at, picked, none] {
        if (const QList<QListWidgetItem*> chosen = at->selectedItems(); !chosen.isEmpty()) {
            picked(chosen.front());
            return;
        }
        QMetaObject::invokeMethod(
            at,
            [at, none] {
                if (at->selectedItems().isEmpty())
                    none();
            },
            Qt::QueuedConnection);
    });
    QObject::connect(at, &QListWidget::itemClicked, at, picked);
    new CurrentRowHeard(list);
}

} // namespace Quandril::App::SidebarPicks
