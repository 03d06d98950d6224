#pragma once

// How a check box or radio button hears the user change it, however it is changed: a click, Space,
// or an assistive tool's toggle, which flips the state and sends no click. The change is the
// state's own. Code that shows a stored or chosen state sets it through `show`, under a blocker,
// which is no change of the user's.

#include <functional>

class QAbstractButton;

namespace Quandril::App::Toggles {

// `changed` gets the new state while the button lives. A radio button also hears itself switched
// off when another of its group is chosen, by the user or shown by code: act on its `true`.
void follow(QAbstractButton& button, const std::function<void(bool)>& changed);

// Sets the state from code; `follow` doesn't hear it.
void show(QAbstractButton& button, bool on);

} // namespace Quandril::App::Toggles
