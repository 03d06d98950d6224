#include "QuandrilApp/Look/SidebarPicks.h"

#include <QListWidget>

namespace Quandril::App::SidebarPicks {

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
}

} // namespace Quandril::App::SidebarPicks
