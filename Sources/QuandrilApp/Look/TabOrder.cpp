#include "QuandrilApp/Look/TabOrder.h"

#include <QWidget>

namespace Quandril::App::Look {

namespace {

bool tabStops(const QWidget* widget, const QWidget* window)
{
    // A popup's list and the like stand in windows of their own; a proxy's target is chained instead.
    return (widget->focusPolicy() & Qt::TabFocus) && !widget->focusProxy() && widget->window() == window;
}

} // namespace

void orderTabs(const QList<QWidget*>& parts)
{
    QWidget* previous = nullptr;
    const auto chain = [&previous](QWidget* stop) {
        if (previous)
            QWidget::setTabOrder(previous, stop);
        previous = stop;
    };
    for (QWidget* part : parts) {
        if (!part)
            continue;
        const QWidget* window = part->window();
        if (tabStops(part, window))
            chain(part);
        for (QWidget* child : part->findChildren<QWidget*>())
            if (tabStops(child, window))
                chain(child);
    }
}

} // namespace Quandril::App::Look
