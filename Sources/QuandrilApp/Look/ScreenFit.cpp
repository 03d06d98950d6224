#include "QuandrilApp/Look/ScreenFit.h"

#include <QEvent>
#include <QResizeEvent>
#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace Quandril::App::ScreenFit {

namespace {

// The last frame a window of ours was given.
QMargins lastFrame;

// How often a settling window is looked at between events.
constexpr int tickMs = 50;

} // namespace

QSize within(QSize wanted, const QRect& area, const QMargins& frame)
{
    // A frame's size comes back rounded to whole points: on a screen scaled by a fraction it can be
    // most of a pixel larger than it says, so a window under a frame keeps one point in hand.
    const QSize room = area.marginsRemoved(frame).size() - (frame.isNull() ? QSize() : QSize(1, 1));
    return wanted.boundedTo(room.expandedTo(QSize(1, 1)));
}

QPoint placed(const QRect& frame, const QRect& area)
{
    return { std::max(area.left(), std::min(frame.left(), area.right() + 1 - frame.width())),
             std::max(area.top(), std::min(frame.top(), area.bottom() + 1 - frame.height())) };
}

QMargins frameOf(const QWidget& window)
{
    const QRect outer = window.frameGeometry();
    const QRect inner = window.geometry();
    const QMargins frame(inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
                         outer.bottom() - inner.bottom());
    // Read while the window manager is still putting the frame on, the window's place and the
    // frame's can disagree.
    if (frame.left() < 0 || frame.top() < 0 || frame.right() < 0 || frame.bottom() < 0)
        return {};
    if (!frame.isNull())
        lastFrame = frame;
    return frame;
}

QMargins expectedFrame(const QWidget& window)
{
    const QMargins frame = frameOf(window);
    return frame.isNull() ? lastFrame : frame;
}

QRect availableArea(const QWidget& window)
{
    const QScreen* screen = window.screen();
    return screen ? screen->availableGeometry() : QRect();
}

Settler::Settler(QWidget& window, std::function<void()> fit)
    : QObject(&window)
    , window_(window)
    , fit_(std::move(fit))
{
    tick_.setInterval(tickMs);
    connect(&tick_, &QTimer::timeout, this, [this] { look(true); });
    window.installEventFilter(this);
}

void Settler::start()
{
    shown_.start();
    ticksFramed_ = -1;
    tick_.start();
}

bool Settler::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == &window_ && !settling() && window_.isVisible()) {
        const auto type = event->type();
        const bool resized = type == QEvent::Resize
            && static_cast<QResizeEvent*>(event)->oldSize() != static_cast<QResizeEvent*>(event)->size();
        if (resized || type == QEvent::WindowActivate || type == QEvent::ScreenChangeInternal) {
            start();
        }
    }
    switch (event->type()) {
    case QEvent::Show:
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::LayoutRequest:
    case QEvent::WindowStateChange:
        // After the window has handled it, so that the fit sees the window as it now is.
        if (watched == &window_ && settling())
            QMetaObject::invokeMethod(
                this, [this] { look(false); }, Qt::QueuedConnection);
        break;
    case QEvent::Hide:
        tick_.stop();
        break;
    default:
        break;
    }
    return false;
}

void Settler::look(bool ticked)
{
    if (!settling() || !window_.isVisible())
        return;
    fit_();
    if (ticked && (ticksFramed_ >= 0 || !frameOf(window_).isNull()))
        ++ticksFramed_;
    if (ticksFramed_ * tickMs >= settleMs || shown_.hasExpired(longestMs))
        tick_.stop();
}

} // namespace Quandril::App::ScreenFit
