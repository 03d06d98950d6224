#pragma once

// Windows on screens smaller than the sizes they are designed for: a screen of 1440 × 900 at 1.5×
// has room for 960 × 600 device-independent pixels, less what panels take. A window's sizes give
// way to the screen's available area, and its frame is kept within that area.

#include <QElapsedTimer>
#include <QMargins>
#include <QObject>
#include <QRect>
#include <QSize>
#include <QTimer>

#include <functional>

class QWidget;

namespace Quandril::App::ScreenFit {

// `wanted`, made no larger than what `area` holds once `frame` is put around it.
QSize within(QSize wanted, const QRect& area, const QMargins& frame);

// Where a frame `frame` goes to lie wholly within `area`, moved the least; a frame larger than
// the area keeps to its top left corner.
QPoint placed(const QRect& frame, const QRect& area);

// The frame the window manager put around `window`; none while it is unknown (or, in the midst
// of the window manager's answers, makes no sense).
QMargins frameOf(const QWidget& window);

// The frame `window` has, or while it has none yet, the last frame a window of ours was given: a
// window sized by it before it shows needs no second size once its own frame comes.
QMargins expectedFrame(const QWidget& window);

// The available area of the screen `window` is on, or an invalid rectangle without a screen.
QRect availableArea(const QWidget& window);

// Keeps a window's frame on its screen while the window manager settles it after it is shown. The
// manager answers a showing in several steps (the frame, then the place it chose, which may leave
// the screen), some of them with no event of their own: from start() until the frame has been
// known for a moment, `fit` runs on each move, resize and change of layout and on a short tick.
// `fit` moves the window only when its frame leaves the screen, so a window placed well moves not
// at all and one placed off the screen moves once. The manager places a window again whenever it
// is activated, changes size or moves to another screen, however long after its showing: each of
// those settles it anew. A move alone, which may be the user's, doesn't.
class Settler : public QObject {
    Q_OBJECT
public:
    // How long the place is watched once the frame is known (counted in ticks, so that a busy moment
    // of the app doesn't cut it short), and at most after the showing.
    static constexpr int settleMs = 1500;
    static constexpr int longestMs = 10000;

    Settler(QWidget& window, std::function<void()> fit);

    void start();
    bool settling() const { return tick_.isActive(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Fits the window; `ticked` when the tick asked, which alone counts toward the end.
    void look(bool ticked);

    QWidget& window_;
    std::function<void()> fit_;
    QTimer tick_;
    QElapsedTimer shown_;
    int ticksFramed_ = -1; // ticks since the frame became known; -1 while it isn't
};

} // namespace Quandril::App::ScreenFit
