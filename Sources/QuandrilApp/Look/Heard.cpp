#include "QuandrilApp/Look/Heard.h"

#include <QScrollArea>
#include <QString>
#include <QWidget>

namespace Quandril::App::Look {

void hear(QWidget& outcome)
{
    if (outcome.focusPolicy() == Qt::NoFocus)
        outcome.setFocusPolicy(Qt::TabFocus);
    // A line just put into a layout shows only at the event loop's next turn, and the focus a hidden
    // widget is given waits for it to show: whatever takes the focus meanwhile (a History reloaded)
    // would keep it. Shown now, as its layout would, it takes the focus at once.
    if (!outcome.isVisible() && !outcome.testAttribute(Qt::WA_WState_ExplicitShowHide))
        outcome.show();
    outcome.setFocus(Qt::OtherFocusReason);
    // Focus given by code moves no scroll area (only Tab does); lists of our own follow the focus.
    for (QWidget* above = outcome.parentWidget(); above; above = above->parentWidget())
        if (auto* area = qobject_cast<QScrollArea*>(above);
            area && area->widget() && area->widget()->isAncestorOf(&outcome))
            area->ensureWidgetVisible(&outcome);
}

void setEnabledHeard(QWidget& control, bool enabled, QWidget& meanwhile)
{
    if (!enabled && control.isEnabled() && control.window()->focusWidget() == &control && meanwhile.isVisible())
        hear(meanwhile);
    control.setEnabled(enabled);
}

void setHeardName(QWidget& widget, const QString& name)
{
    if (widget.accessibleName() != name)
        widget.setAccessibleName(name);
}

void setHeardDescription(QWidget& widget, const QString& description)
{
    if (widget.accessibleDescription() != description)
        widget.setAccessibleDescription(description);
}

} // namespace Quandril::App::Look
