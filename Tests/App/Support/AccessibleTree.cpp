/*
 * Reads Qt's accessibility tree the way an assistive tool would, turning nodes into short text
 * lines that tests can compare. Each helper starts from QAccessible::queryAccessibleInterface on a
 * live object and reads role, name, description, state or actions, printing the role by its
 * QAccessible::Role enum key. describe recurses depth-first for accessibleTree, while tabStops
 * follows the widget focus chain instead of the tree.
 */
#include "Support/AccessibleTree.h"

#include <QApplication>
#include <QMetaEnum>
#include <QWidget>

namespace Quandril::AppTesting {

namespace {

QString roleName(const QAccessibleInterface* node)
{
    return QString::fromLatin1(QMetaEnum::fromType<QAccessible::Role>().valueToKey(node->role()));
}

void describe(QAccessibleInterface* node, int depth, QStringList& out)
{
    // An invisible node is dropped together with its whole subtree, so hidden panels add no lines.
    if (!node || node->state().invisible)
        return;
    // Two spaces per level: a child of the root starts with two spaces, a grandchild with four.
    QString line = QString(depth * 2, QLatin1Char(' ')) + roleName(node) + QLatin1Char(' ')
        + node->text(QAccessible::Name);
    if (QAccessibleActionInterface* actions = node->actionInterface(); actions && !actions->actionNames().isEmpty())
        line += QStringLiteral(" [") + actions->actionNames().join(QLatin1Char(',')) + QLatin1Char(']');
    out << line;
    for (int i = 0; i < node->childCount(); ++i)
        describe(node->child(i), depth + 1, out);
}

} // namespace

QAccessibleInterface* applicationChild(const QObject* object)
{
    QAccessibleInterface* application = QAccessible::queryAccessibleInterface(qApp);
    if (!application)
        return nullptr;
    for (int i = 0; i < application->childCount(); ++i) {
        QAccessibleInterface* child = application->child(i);
        if (child && child->object() == object) {
            // The link is checked both ways: the child must name the application as its parent,
            // and the application must give back the same index, else null.
            const bool backAgain = child->parent() && child->parent()->object() == qApp
                && application->indexOfChild(child) == i;
            return backAgain ? child : nullptr;
        }
    }
    return nullptr;
}

QString heardFocus()
{
    QWidget* focused = QApplication::focusWidget();
    QAccessibleInterface* node = focused ? QAccessible::queryAccessibleInterface(focused) : nullptr;
    // Widget focus alone isn't enough; the accessible state must also say focused, since that is
    // what a screen reader hears.
    if (!node || !node->state().focused)
        return QStringLiteral("-");
    QString heard = QString::fromLatin1(QMetaEnum::fromType<QAccessible::Role>().valueToKey(node->role()))
        + QLatin1Char(' ') + node->text(QAccessible::Name);
    if (const QString description = node->text(QAccessible::Description); !description.isEmpty())
        heard += QStringLiteral(" | ") + description;
    return heard;
}

QStringList focusedItems(QObject* menu)
{
    QStringList out;
    QAccessibleInterface* node = QAccessible::queryAccessibleInterface(menu);
    for (int i = 0; node && i < node->childCount(); ++i)
        if (node->child(i)->state().focused)
            out << node->child(i)->text(QAccessible::Name);
    return out;
}

QStringList accessibleTree(QAccessibleInterface* root)
{
    QStringList out;
    describe(root, 0, out);
    return out;
}

QStringList tabStops(const QWidget* root)
{
    QStringList out;
    const QWidget* window = root->window();
    const QWidget* at = window;
    // Walks the window's focus chain once round, stopping on the way back to the window, which is
    // therefore examined last.
    do {
        at = at->nextInFocusChain();
        // Keeps widgets that take Tab focus, are shown and enabled, hand focus to no proxy, and
        // lie within root.
        const bool stops = (at->focusPolicy() & Qt::TabFocus) && at->isVisible() && at->isEnabled() && !at->focusProxy()
            && root->isAncestorOf(at);
        if (!stops)
            continue;
        QAccessibleInterface* node = QAccessible::queryAccessibleInterface(const_cast<QWidget*>(at));
        QString line = roleName(node) + QLatin1Char(' ') + node->text(QAccessible::Name);
        if (const QString about = node->text(QAccessible::Description); !about.isEmpty())
            line += QStringLiteral(" (") + about + QLatin1Char(')');
        out << line;
    } while (at != window);
    return out;
}

} // namespace Quandril::AppTesting
