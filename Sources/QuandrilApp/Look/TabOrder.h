#pragma once

// Tab runs as the page reads. Qt chains controls in the order they were made, so a control made
// later (a row built as it scrolls into view, a picker made once a drive is known) would come
// after the footer; a view puts its parts in their reading order again whenever it adds some.

#include <QList>

class QWidget;

namespace Quandril::App::Look {

// Chains every control Tab stops at in `parts`, part after part: a part itself where it takes
// focus, then its controls in the order they were made. Null parts are passed over.
void orderTabs(const QList<QWidget*>& parts);

} // namespace Quandril::App::Look
