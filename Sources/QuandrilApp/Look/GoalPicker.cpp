#include "QuandrilApp/Look/GoalPicker.h"

#include <algorithm>
#include <functional>

#include <QAccessible>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QWindow>

#include "QuandrilApp/Look/Heard.h"
#include "QuandrilApp/Look/Look.h"
#include "QuandrilApp/Look/PopupAccess.h"
#include "QuandrilApp/Model/Model.h"
#include "QuandrilApp/Platform/PreferenceKeys.h"
#include "QuandrilApp/Platform/Preferences.h"

namespace Quandril::App {

namespace GoalPickerLogic {

QString driveTitle(const DriveInfo& drive)
{
    // The root of a drive without a label is named "/", which a screen reader reads as "slash".
    if (drive.isStartup && drive.name == "/")
        return QStringLiteral("this computer");
    return QString::fromStdString(drive.name);
}

const QStringList& options()
{
    static const QStringList list { QStringLiteral("25GB"),  QStringLiteral("50GB"), QStringLiteral("75GB"),
                                    QStringLiteral("100GB"), QStringLiteral("10%"),  QStringLiteral("20%"),
                                    QStringLiteral("30%") };
    return list;
}

QString goalTitle(const std::optional<Goal>& goal)
{
    return goal ? QString::fromStdString(goal->description()) : QStringLiteral("No goal");
}

std::optional<QString> acceptedCustom(const QString& typed)
{
    if (!Goal::parse(typed.toStdString()))
        return std::nullopt;
    return typed;
}

} // namespace GoalPickerLogic

namespace {

// The custom field: Return submits it and goes no further, so it never also triggers a window's
// default action. At least 90 and at most 150 wide, ideally 150.
class CustomField : public QLineEdit {
public:
    using QLineEdit::QLineEdit;

    QSize sizeHint() const override { return { 150, QLineEdit::sizeHint().height() }; }

protected:
    bool event(QEvent* event) override
    {
        if (event->type() == QEvent::ShortcutOverride && isReturn(static_cast<QKeyEvent*>(event))) {
            event->accept(); // the key comes to the field rather than to a shortcut
            return true;
        }
        return QLineEdit::event(event);
    }

    void keyPressEvent(QKeyEvent* event) override
    {
        QLineEdit::keyPressEvent(event);
        if (isReturn(event))
            event->accept();
    }

private:
    static bool isReturn(const QKeyEvent* event)
    {
        return event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    }
};

// The preset button: looks like a push button with a menu, and opens it as Qt's menu buttons do,
// when pressed (a click, Space, or an assistive tool's press), and with the down arrow, and with
// Return and Enter where the window's default action doesn't take them. On Wayland a menu opened
// on the release that ends a click has no press to belong to, and the compositor closes it at
// once. It opens with popup() rather than QPushButton::setMenu's exec(), whose nested event loop
// would hold whoever pressed it (an assistive tool's press action included) until the menu closes.
class MenuButton : public QPushButton {
public:
    MenuButton(std::function<void(bool)> open, QWidget* parent)
        : QPushButton(parent)
        , open_(std::move(open))
    {
        connect(this, &QPushButton::pressed, this, [this] { openMenu(); });
    }

    QSize sizeHint() const override
    {
        QStyleOptionButton option;
        initStyleOption(&option);
        QSize size = QPushButton::sizeHint();
        size.rwidth() += style()->pixelMetric(QStyle::PM_MenuButtonIndicator, &option, this);
        return size;
    }

protected:
    void initStyleOption(QStyleOptionButton* option) const override
    {
        QPushButton::initStyleOption(option);
        option->features |= QStyleOptionButton::HasMenu;
    }

    bool event(QEvent* event) override
    {
        // Presses that come inside a key or a button event are the user's input; any other (an
        // assistive tool's press action) has none.
        const QEvent::Type type = event->type();
        const bool input = type == QEvent::KeyPress || type == QEvent::MouseButtonPress
            || type == QEvent::MouseButtonDblClick || type == QEvent::TouchBegin;
        const bool outer = inInput_;
        inInput_ = outer || input;
        const bool handled = QPushButton::event(event);
        inInput_ = outer;
        return handled;
    }

    void keyPressEvent(QKeyEvent* event) override
    {
        if (!opens(event))
            return QPushButton::keyPressEvent(event);
        event->accept();
        openMenu();
    }

private:
    static bool opens(const QKeyEvent* event)
    {
        const int key = event->key();
        const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
        return plain && (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Down);
    }

    void openMenu()
    {
        open_(inInput_);
        // The menu takes the release that would end the press: the button comes up at once.
        setDown(false);
    }

    std::function<void(bool)> open_;
    bool inInput_ = false;
};

} // namespace

GoalPicker::GoalPicker(Model& model, DriveInfo drive, QWidget* parent)
    : QWidget(parent)
    , model_(model)
    , drive_(std::move(drive))
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    row->addWidget(Look::plainLabel(QStringLiteral("Keep free"), this));

    button_ = new MenuButton([this](bool fromInput) { openMenu(fromInput); }, this);
    button_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    Look::reachOpenPopups();
    menu_ = std::make_unique<QMenu>();
    menu_->installEventFilter(this);
    menu_->setAccessibleName(QStringLiteral("Keep free"));
    menu_->addSection(QStringLiteral("Keep this much free"));
    const auto addOption = [this](const QString& option) {
        const auto goal = Goal::parse(option.toStdString());
        QAction* action = menu_->addAction(GoalPickerLogic::goalTitle(goal));
        action->setData(option);
        connect(action, &QAction::triggered, this, [this, option] { choose(option); });
    };
    for (const QString& option : GoalPickerLogic::options())
        if (option.endsWith(QLatin1String("GB")))
            addOption(option);
    menu_->addSection(QStringLiteral("Or a share of the drive"));
    for (const QString& option : GoalPickerLogic::options())
        if (option.endsWith(QLatin1Char('%')))
            addOption(option);
    menu_->addSeparator();
    connect(menu_->addAction(QStringLiteral("No goal")), &QAction::triggered, this, &GoalPicker::chooseNoGoal);
    row->addWidget(button_);

    custom_ = new CustomField(this);
    custom_->setPlaceholderText(QStringLiteral("Custom, e.g. 60GB"));
    custom_->setMinimumWidth(90);
    // Room for the whole placeholder at the font in use, where the row has it.
    custom_->setMaximumWidth(std::max(150, custom_->fontMetrics().horizontalAdvance(custom_->placeholderText()) + 24));
    custom_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    connect(custom_, &QLineEdit::returnPressed, this, &GoalPicker::submitCustom);
    row->addWidget(custom_);

    connect(&model_, &Model::settingsChanged, this, &GoalPicker::refresh);
    refresh();
}

GoalPicker::~GoalPicker() = default;

void GoalPicker::setDrive(DriveInfo drive)
{
    if (drive.path != drive_.path)
        custom_->clear();
    drive_ = std::move(drive);
    refresh();
}

void GoalPicker::openMenu(bool fromInput)
{
    if (menu_->isVisible())
        return;
    menuTakesTheKeyboard_ = Look::popupTakesTheKeyboard(QGuiApplication::platformName(), fromInput);
    menu_->popup(button_->mapToGlobal(QPoint(0, button_->height())));
    // Opened from the keyboard or a tool as from the mouse, on its first goal, which a screen
    // reader then reads.
    for (QAction* action : menu_->actions())
        if (!action->isSeparator()) {
            menu_->setActiveAction(action);
            break;
        }
}

bool GoalPicker::eventFilter(QObject* watched, QEvent* event)
{
    // The menu has no parent widget (so assistive tools reach it from the application); the
    // window it opens from is its parent on the screen, which a Wayland popup can't do without.
    // One that can't take the keyboard shows as a popup without a grab: the keys still come to
    // that window, which hands them to the open menu. Both are set as the menu shows, once it has
    // set itself up and before the display server is asked for its window.
    if (watched == menu_.get() && event->type() == QEvent::Show)
        if (QWindow* shown = menu_->windowHandle(); shown && window()->windowHandle()) {
            shown->setTransientParent(window()->windowHandle());
            const Qt::WindowType type = menuTakesTheKeyboard_ ? Qt::Popup : Qt::ToolTip;
            shown->setFlags((shown->flags() & ~Qt::WindowType_Mask) | type);
        }
    // Closed, the menu leaves the focus where it was to Qt, on its button, and says so to no screen
    // reader: the button is told again, so the user hears where they are (and the goal chosen).
    if (watched == menu_.get() && event->type() == QEvent::Hide)
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (button_->window()->focusWidget() != button_ || menu_->isVisible())
                    return;
                QAccessibleEvent focus(button_, QAccessible::Focus);
                QAccessible::updateAccessibility(&focus);
            },
            Qt::QueuedConnection);
    return QWidget::eventFilter(watched, event);
}

QString GoalPicker::title() const
{
    return button_->text();
}

void GoalPicker::refresh()
{
    button_->setText(GoalPickerLogic::goalTitle(model_.goal(drive_)));
    // Several drives' pickers may share a view: each is named by its drive, the goal its value.
    const QString drive = GoalPickerLogic::driveTitle(drive_);
    Look::setHeardName(*button_, QStringLiteral("Keep free on ") + drive);
    Look::setHeardDescription(*button_, button_->text());
    Look::setHeardName(*custom_, QStringLiteral("Custom goal on ") + drive);
}

void GoalPicker::store(const QString& value)
{
    // The model announces it to every view.
    model_.preferences().setString(Keys::goal(drive_.path), value);
}

void GoalPicker::choose(const QString& option)
{
    store(option);
}

void GoalPicker::chooseNoGoal()
{
    store(QString());
}

void GoalPicker::submitCustom()
{
    const auto accepted = GoalPickerLogic::acceptedCustom(custom_->text());
    if (!accepted)
        return;
    store(*accepted);
    custom_->clear();
}

} // namespace Quandril::App
