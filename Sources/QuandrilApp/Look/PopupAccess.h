#pragma once

// Popups within reach of assistive tools. Qt's accessibility tree leaves popup windows out of the
// application's children, so a screen reader walking down from the application never meets a
// panel or menu while it is open. Once installed, the application's accessible object lists,
// after its other windows, every visible popup made without a parent widget: its accessible parent
// is the application, so the tree reads the same both ways.

class QString;
class QWidget;

namespace Quandril::App::Look {

// Installs the application's accessible object, and shows every popup an assistive tool opens (a
// combo box's list, a menu) as popupTakesTheKeyboard says; call once the application exists and
// before any popup opens (later calls do nothing).
void reachOpenPopups();

// Whether a popup, opened on that platform ("wayland", "xcb") by an input event or else by an
// assistive tool's press, takes the keyboard itself; or else leaves it with the window it opens
// from, which hands the keys to it. A Wayland popup takes the keyboard by a grab named by the
// serial of the input event that opened it, and the compositor closes at once a popup whose serial
// isn't that of its latest input event (Weston counts a key's release too): a tool's press has none.
bool popupTakesTheKeyboard(const QString& platform, bool fromInput);

// A parentless popup panel of controls: reachable while open (as above), and announced as a
// window named by its title rather than as a nameless pane.
void exposePopupPanel(QWidget& panel);

} // namespace Quandril::App::Look
