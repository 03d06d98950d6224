#include "QuandrilApp/Look/PopupAccess.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleObject>
#include <QAccessibleWidget>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QWidget>
#include <QWindow>

namespace Quandril::App::Look {

namespace {

constexpr const char* panelProperty = "accessiblePopupPanel";

// The open parentless popups, in the order the application holds its top-level widgets.
QObjectList openPopups()
{
    QObjectList out;
    for (QWidget* window : QApplication::topLevelWidgets())
        if (window->windowType() == Qt::Popup && window->isVisible() && !window->parentWidget())
            out << window;
    return out;
}

class ApplicationWithPopups : public QAccessibleApplication {
public:
    int childCount() const override { return QAccessibleApplication::childCount() + int(openPopups().size()); }

    QAccessibleInterface* child(int index) const override
    {
        const int windows = QAccessibleApplication::childCount();
        if (index < windows)
            return QAccessibleApplication::child(index);
        const QObjectList popups = openPopups();
        index -= windows;
        return index < popups.size() ? QAccessible::queryAccessibleInterface(popups.at(index)) : nullptr;
    }

    int indexOfChild(const QAccessibleInterface* child) const override
    {
        const int found = QAccessibleApplication::indexOfChild(child);
        if (found >= 0 || !child)
            return found;
        const int popup = int(openPopups().indexOf(child->object()));
        return popup < 0 ? -1 : QAccessibleApplication::childCount() + popup;
    }
};

QAccessibleInterface* makeInterface(const QString& className, QObject* object)
{
    if (object == qApp && className == QLatin1String("QApplication"))
        return new ApplicationWithPopups;
    if (object && object->isWidgetType() && object->property(panelProperty).toBool()
        && className == QLatin1String(object->metaObject()->className()))
        return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Window);
    return nullptr;
}

// Tells each popup, as it shows, whether it came from the user's input: a key or a button press
// being delivered (then cleared once that press is, and whatever it opened has shown). One that
// can't take the keyboard shows as a popup without a grab: the keys still come to its window, and
// Qt hands them to the open popup.
class PopupsOpenedByTools : public QObject {
public:
    using QObject::QObject;

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        const QEvent::Type type = event->type();
        if ((type == QEvent::KeyPress || type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick
             || type == QEvent::TouchBegin)
            && !input_) {
            input_ = true;
            QMetaObject::invokeMethod(
                this, [this] { input_ = false; }, Qt::QueuedConnection);
        }
        if (type == QEvent::Show && watched->isWidgetType()) {
            auto* popup = static_cast<QWidget*>(watched);
            QWindow* shown = popup->isWindow() && popup->windowType() == Qt::Popup ? popup->windowHandle() : nullptr;
            // A combo box's list is read by the box's name, as the box is.
            if (auto* box = qobject_cast<QComboBox*>(popup->parentWidget());
                box && box->view()->accessibleName().isEmpty())
                box->view()->setAccessibleName(box->accessibleName());
            if (shown && shown->transientParent()) {
                const bool takes = popupTakesTheKeyboard(QGuiApplication::platformName(), input_);
                shown->setFlags((shown->flags() & ~Qt::WindowType_Mask) | (takes ? Qt::Popup : Qt::ToolTip));
                withoutGrab_ = takes ? nullptr : popup;
            }
        }
        // Its window keeps the keyboard, so its shortcuts (Settings' Escape) would act first: the
        // keys are the open popup's, as they are a popup's that has them itself.
        if (type == QEvent::ShortcutOverride && withoutGrab_ && withoutGrab_->isVisible()) {
            event->accept();
            return true;
        }
        return false;
    }

private:
    bool input_ = false;
    QPointer<QWidget> withoutGrab_;
};

} // namespace

bool popupTakesTheKeyboard(const QString& platform, bool fromInput)
{
    return fromInput || platform != QLatin1String("wayland");
}

void reachOpenPopups()
{
    static bool installed = false;
    if (installed || !qApp)
        return;
    installed = true;
    QAccessible::installFactory(makeInterface);
    qApp->installEventFilter(new PopupsOpenedByTools(qApp));
    // One made before this (the first query makes it) would hide ours.
    QAccessibleInterface* existing = QAccessible::queryAccessibleInterface(qApp);
    if (existing && !dynamic_cast<ApplicationWithPopups*>(existing))
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(existing));
}

void exposePopupPanel(QWidget& panel)
{
    reachOpenPopups();
    panel.setProperty(panelProperty, true);
}

} // namespace Quandril::App::Look
