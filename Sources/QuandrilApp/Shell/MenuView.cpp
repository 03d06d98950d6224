/*
 * Builds the tray's popup panel: a heading with the mascot, one gauge for each drive shown, a
 * Trash line, an update link, and the actions to free up space, open the main window, open
 * settings or quit. refresh() runs on each Model::changed and each show, bringing the mascot,
 * gauges, Trash text and update link up to date; the gauges are rebuilt whenever refreshGauges
 * returns false for the new drive list. popUp() sizes the panel to its content and places it under
 * or over the icon, within the screen. closedByThisClick() lets the tray tell a click that has
 * just closed the panel from one that should open it.
 */
#include "QuandrilApp/Shell/MenuView.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <set>

#include "QuandrilApp/Look/DriveGauge.h"
#include "QuandrilApp/Look/Look.h"
#include "QuandrilApp/Look/Mascot.h"
#include "QuandrilApp/Look/PopupAccess.h"
#include "QuandrilApp/MainWindow/OverviewView.h"
#include "QuandrilApp/Model/AppSettings.h"
#include "QuandrilApp/Model/Model.h"
#include "QuandrilApp/Platform/AppInfo.h"
#include "QuandrilApp/Platform/PreferenceKeys.h"
#include "QuandrilApp/Platform/Preferences.h"
#include "QuandrilApp/Platform/UrlOpener.h"
#include "QuandrilApp/Shell/AppDelegate.h"

namespace Quandril::App {

namespace {

// A click outside the panel closes it; a tray icon under that click hears it within this time.
constexpr qint64 closingClickMs = 300;

} // namespace

// An empty list shows every drive; otherwise only the startup drive and the drives whose path is
// listed, with pieces matched whole and untrimmed. Example: "/mnt/a,,/mnt/b" keeps the startup
// drive, /mnt/a and /mnt/b, and skips the empty piece; a list of only commas keeps just the
// startup drive.
std::vector<DriveInfo> MenuView::drives(const ScanReport& status, const QString& watchedCSV)
{
    std::set<std::string> watched;
    for (const QString& piece : watchedCSV.split(QLatin1Char(','), Qt::SkipEmptyParts))
        watched.insert(piece.toStdString());
    std::vector<DriveInfo> out;
    for (const DriveInfo& drive : status.drives)
        if (drive.isStartup || watchedCSV.isEmpty() || watched.count(drive.path) > 0)
            out.push_back(drive);
    return out;
}

std::optional<QString> MenuView::updateText(const Preferences& preferences)
{
    const QString version = preferences.stringValue(QString(Keys::availableUpdate));
    // No version recorded means no update line, and refresh() hides the link.
    if (version.isEmpty())
        return std::nullopt;
    return QStringLiteral("Gorrin ") + version + QStringLiteral(" is available");
}

QPoint MenuView::placement(const QRect& icon, const QSize& size, const QRect& screen)
{
    const int gap = 4;
    // Centred under the icon and 4 below it, or above it when it would pass the screen's bottom.
    // Example: an icon at x 1000 and 22 wide, with a panel 320 wide, gives x = 1000 + 11 - 160 =
    // 851.
    int x = icon.x() + icon.width() / 2 - size.width() / 2;
    int y = icon.bottom() + 1 + gap;
    if (y + size.height() > screen.bottom() + 1)
        y = icon.top() - gap - size.height();
    // Clamped into the screen; the max keeps the range valid when the panel is bigger than the
    // screen, pinning it to the left or top edge.
    x = std::clamp(x, screen.left(), std::max(screen.left(), screen.right() + 1 - size.width()));
    y = std::clamp(y, screen.top(), std::max(screen.top(), screen.bottom() + 1 - size.height()));
    return { x, y };
}

MenuView::MenuView(AppServices& services, AppDelegate& delegate, Scenes scenes, QWidget* parent)
    : QWidget(parent, Qt::Popup | Qt::FramelessWindowHint)
    , services_(services)
    , delegate_(delegate)
    , scenes_(std::move(scenes))
{
    // Before anything asks for the panel's accessible object, which is made once.
    Look::exposePopupPanel(*this);
    // Never shown on screen (popups have no title bar); it names the panel to the desktop and to
    // assistive tools.
    setWindowTitle(QStringLiteral("Gorrin menu"));
    // fitSize() may widen this later for a line that cannot wrap.
    setFixedWidth(width);
    setAutoFillBackground(true);

    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(16, 16, 16, 16);
    stack->setSpacing(14);
    buildStatus(*stack);
    buildActions(*stack);

    // Preferences too (the watched drives, an available update) reach it as a step of the model.
    connect(&services_.model, &Model::changed, this, &MenuView::refresh);
    refresh();
}

void MenuView::buildStatus(QVBoxLayout& stack)
{
    // heading_ is kept because setMascot() swaps the mascot in place at the front of this row.
    heading_ = new QHBoxLayout;
    heading_->setSpacing(8);
    QLabel* name = Look::plainLabel(AppInfo::name(), this);
    Look::setTextStyle(name, TextStyle::headline);
    heading_->addWidget(name);
    heading_->addStretch(1);
    stack.addLayout(heading_);
    // Puts the idle mascot in front of the name.
    setMascot(false);

    gaugeBox_ = new QWidget(this);
    gaugeList_ = new QVBoxLayout(gaugeBox_);
    gaugeList_->setContentsMargins(0, 0, 0, 0);
    gaugeList_->setSpacing(14);
    stack.addWidget(gaugeBox_);

    trashLine_ = new QWidget(this);
    auto* trashRow = new QHBoxLayout(trashLine_);
    trashRow->setContentsMargins(0, 0, 0, 0);
    trashRow->setSpacing(6);
    trashRow->addWidget(new SymbolView(QStringLiteral("trash"), Tone::secondary, 14, trashLine_), 0, Qt::AlignTop);
    trashText_ = Look::plainLabel(QString(), trashLine_, true);
    Look::setTextStyle(trashText_, TextStyle::subheadline, QFont::Normal);
    Look::setTone(trashText_, Tone::secondary);
    trashRow->addWidget(trashText_, 1);
    stack.addWidget(trashLine_);

    update_ = new QToolButton(this);
    update_->setAutoRaise(true);
    update_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    update_->setCursor(Qt::PointingHandCursor);
    // Drawn as a link: the palette's link colour becomes the button's text colour.
    QPalette linkText = update_->palette();
    linkText.setColor(QPalette::ButtonText, palette().color(QPalette::Link));
    update_->setPalette(linkText);
    Look::setButtonSymbol(update_, QStringLiteral("arrow.down.circle"), 16);
    stack.addWidget(update_);
    connect(update_, &QToolButton::clicked, this, [this] { services_.urls.open(AppInfo::downloadUrl()); });
}

void MenuView::buildActions(QVBoxLayout& stack)
{
    stack.addWidget(Look::divider(this));

    freeUp_ = new QPushButton(QStringLiteral("Free up space…"), this);
    // The default button; keyPressEvent also sends Return and Enter to it.
    freeUp_->setDefault(true);
    freeUp_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Made 8 taller than its size hint, as the panel's main action.
    freeUp_->setMinimumHeight(freeUp_->sizeHint().height() + 8);
    stack.addWidget(freeUp_);

    auto* footer = new QHBoxLayout;
    open_ = new QPushButton(QStringLiteral("Open Gorrin"), this);
    open_->setFlat(true);
    settings_ = new QToolButton(this);
    settings_->setAutoRaise(true);
    settings_->setToolTip(QStringLiteral("Settings…"));
    settings_->setAccessibleName(QStringLiteral("Settings"));
    quit_ = new QToolButton(this);
    quit_->setAutoRaise(true);
    quit_->setToolTip(QStringLiteral("Quit Gorrin"));
    quit_->setAccessibleName(QStringLiteral("Quit Gorrin"));
    Look::setButtonSymbol(settings_, QStringLiteral("gearshape"), 16);
    Look::setButtonSymbol(quit_, QStringLiteral("power"), 16);
    footer->addWidget(open_);
    footer->addStretch(1);
    footer->addWidget(settings_);
    footer->addWidget(quit_);
    stack.addLayout(footer);

    connect(freeUp_, &QPushButton::clicked, this, [this] {
        openMain();
        // An existing report stays: the main window shows it.
        if (!services_.model.report())
            services_.model.scan();
    });
    connect(open_, &QPushButton::clicked, this, &MenuView::openMain);
    // The panel closes first, then the settings open.
    connect(settings_, &QToolButton::clicked, this, [this] {
        close();
        scenes_.openSettings();
    });
    // Quit goes straight to the delegate, without closing the panel first.
    connect(quit_, &QToolButton::clicked, &delegate_, &AppDelegate::quit);
}

void MenuView::openMain()
{
    // The main window takes over from the panel, as the focus moving to it would close it.
    close();
    scenes_.openMain();
    delegate_.bringWindowsForward();
}

void MenuView::popUp(const QRect& icon)
{
    fitSize();
    // The screen under the icon's centre, else the primary one; with no screen at all, an area of
    // the panel's own size at the icon's corner.
    QScreen* screen = QGuiApplication::screenAt(icon.center());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->availableGeometry() : QRect(icon.topLeft(), sizeHint());
    move(placement(icon, size(), area));
    show();
    raise();
    // Activated so that Return, Enter and Escape reach keyPressEvent.
    activateWindow();
}

bool MenuView::closedByThisClick() const
{
    // Within 300 ms of an outside press, and only once the panel has closed, the tray's activation
    // is taken as that same click.
    return !isVisible() && outsideClick_.isValid() && outsideClick_.elapsed() < closingClickMs;
}

void MenuView::mousePressEvent(QMouseEvent* event)
{
    // A press outside the panel closes it (in QWidget's handler).
    if (!rect().contains(event->position().toPoint()))
        outsideClick_.start();
    QWidget::mousePressEvent(event);
}

void MenuView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The gauges and the Trash line show the state of the moment the menu opens.
    services_.model.refreshStatus();
    refresh();
}

bool MenuView::event(QEvent* event)
{
    const bool handled = QWidget::event(event);
    // A text changed its lines (a goal line wraps as the free space falls): the panel's height,
    // fixed to its width's, follows.
    if (event->type() == QEvent::LayoutRequest && isVisible())
        fitSize();
    return handled;
}

void MenuView::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        freeUp_->click();
        return;
    case Qt::Key_Escape:
        close();
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

void MenuView::paintEvent(QPaintEvent* event)
{
    QWidget::paintEvent(event);
    // A frameless panel needs an edge of its own to stand out from what lies under it.
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::Mid));
    // Shrunk by 1 on the right and bottom so those lines fall inside the widget.
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

void MenuView::refresh()
{
    const Model& model = services_.model;
    const Preferences& preferences = services_.preferences;
    // Concerned while the model reports a shortfall for the startup drive.
    setMascot(model.startupShort().has_value());
    rebuildGauges();

    // Sizes are written in the units the preferences ask for; an empty text hides the whole row.
    const QString trash = OverviewLogic::trashLine(model.status().trashBytes,
                                                   [&](std::int64_t n) { return AppFormat::bytes(n, preferences); });
    trashText_->setText(trash);
    trashLine_->setVisible(!trash.isEmpty());

    const std::optional<QString> update = updateText(preferences);
    // With no update the old text is cleared as well, not just hidden.
    update_->setText(update.value_or(QString()));
    update_->setVisible(update.has_value());
}

void MenuView::fitSize()
{
    // Activated first, so the sizes read below match the current content.
    layout()->activate();
    // 320 wide, or as wide as a line that can't wrap needs at a large font; as tall as its lines
    // need at that width.
    const int wide = std::max(width, layout()->totalMinimumSize().width());
    // With height-for-width (labels that wrap), the height is what the layout needs at that width;
    // otherwise the size hint's height.
    setFixedSize(wide, layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(wide) : sizeHint().height());
}

void MenuView::rebuildGauges()
{
    const std::vector<DriveInfo> wanted = drives(services_.model.status(),
                                                 services_.preferences.stringValue(QString(Keys::watchedDrives)));
    // When refreshGauges returns false for the current gauges and the wanted drives, every gauge
    // is deleted and one is made for each wanted drive, in order.
    if (!refreshGauges(std::span(gauges_.constData(), std::size_t(gauges_.size())), wanted)) {
        qDeleteAll(gauges_);
        gauges_.clear();
        for (const DriveInfo& drive : wanted) {
            auto* gauge = new DriveGauge(services_.model, drive, gaugeBox_);
            gaugeList_->addWidget(gauge);
            gauges_.append(gauge);
        }
    }
    // With no drive to show, the empty box is hidden.
    gaugeBox_->setVisible(!wanted.empty());
}

void MenuView::setMascot(bool concerned)
{
    const GorrinSlot slot = concerned ? GorrinSlot::concerned : GorrinSlot::idle;
    // The same slot is already shown: no new image on each refresh.
    if (mascot_ && mascot_->slot() == slot)
        return;
    auto* image = new GorrinImage(slot, 26, this);
    if (mascot_) {
        // replaceWidget gives back the layout item that held the old mascot; both that item and
        // the old widget are deleted.
        delete heading_->replaceWidget(mascot_, image);
        delete mascot_;
    } else {
        heading_->insertWidget(0, image);
    }
    mascot_ = image;
}

} // namespace Quandril::App
