#pragma once

// Outcomes a screen reader's user hears. Qt 6.4 has no call that has a screen reader say a text,
// so an outcome that appears after an action is heard by taking the focus: the reader reads what
// has the focus, and the user goes on from where the outcome stands.

class QString;
class QWidget;

namespace Quandril::App::Look {

// Gives `outcome` the focus and scrolls it into view in the scroll areas around it. A part that
// takes no focus of its own (a label) is made reachable with Tab, so the user can come back to it.
void hear(QWidget& outcome);

// Enables or disables `control`. Qt hands the focus of a control it disables to whatever comes
// next in its window (the sidebar, after a page's last button), where a reader says it for
// nothing: a control disabled while its action runs that holds its window's focus gives it to
// `meanwhile` (a line saying what runs) instead, when that shows.
void setEnabledHeard(QWidget& control, bool enabled, QWidget& meanwhile);

// Set what a screen reader reads of `widget`, telling it only of a change: Qt tells the reader on
// every call, and a reader says the focused control's name or description again each time.
void setHeardName(QWidget& widget, const QString& name);
void setHeardDescription(QWidget& widget, const QString& description);

} // namespace Quandril::App::Look
