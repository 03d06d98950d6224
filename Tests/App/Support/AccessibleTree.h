#pragma once

// The accessibility tree as an assistive tool walks it, from the application down.

#include <QAccessible>
#include <QStringList>

class QObject;
class QWidget;

namespace Quandril::AppTesting {

// The application's accessible child that stands for `object` (an open window or popup), checked
// to name the application as its parent; null when the application doesn't list it.
QAccessibleInterface* applicationChild(const QObject* object);

// The visible part of the tree below `root`, one line per object, indented by depth:
// "<role> <name> [<actions>]", the role by its enum name and the actions only where there are some.
QStringList accessibleTree(QAccessibleInterface* root);

// What a screen reader says as the focus lands: "<role> <name>", then " | <description>" where there
// is one, of the focused widget's accessible object; "-" when nothing has the focus or its object
// doesn't say it has.
QString heardFocus();

// The names of the children of `menu`'s accessible object that say they have the focus.
QStringList focusedItems(QObject* menu);

// The controls inside `root` that Tab stops at, in the order it does (from the window's start),
// each as an assistive tool reads it: "<role> <name>", then " (<description>)" where it has one.
QStringList tabStops(const QWidget* root);

} // namespace Quandril::AppTesting
