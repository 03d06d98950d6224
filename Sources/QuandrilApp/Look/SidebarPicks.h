#pragma once

// How a sidebar (the main window's sections, Settings' panes) hears the user pick a row, however
// the row is picked: a click (also on the row already marked), the arrow keys, or an assistive
// tool's select or press, which moves no current row and clears the selection before it selects.
// The pick is the selection. A selection left empty is told once the change that emptied it is
// over, so a tool's clearing and selecting make one pick. The window marks the row it shows under
// a blocker, which is no pick.

#include <functional>

class QListWidget;
class QListWidgetItem;

namespace Quandril::App::SidebarPicks {

// `picked` gets the row picked; `none` runs when the selection stays empty.
void follow(QListWidget& list, const std::function<void(QListWidgetItem*)>& picked, const std::function<void()>& none);

} // namespace Quandril::App::SidebarPicks
