#include "QuandrilApp/Look/RowList.h"

#include <algorithm>
#include <utility>

#include <QApplication>
#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QStyle>

#include "QuandrilApp/Look/TabOrder.h"
#include "QuandrilApp/Platform/Symbols.h"

namespace Quandril::App {

namespace {

constexpr int outerInset = 12; // section background to the edge of the view
constexpr int innerInset = 12; // row to the edge of its section background
constexpr int sectionPad = 6;  // inside a section's background, above its first and below its last row
constexpr int sectionGap = 14; // between two sections
constexpr int listPad = 10;    // above the first section and below the last
constexpr int overscan = 300;  // pixels built beyond each edge of the view
constexpr int keepBuilt = 150; // rows kept built before rows far out of view are dropped
constexpr int dropMargin = 12; // rows on each side of the view kept when dropping

} // namespace

RowList::RowList(QWidget* parent)
    : QAbstractScrollArea(parent)
{
    setFrameShape(QFrame::NoFrame);
    // Only its rows' controls take focus: a stop on the list itself would be one a reader can't name.
    setFocusPolicy(Qt::NoFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    verticalScrollBar()->setSingleStep(24);
    viewport()->setBackgroundRole(QPalette::Window);
    // Tab reaches rows built below the fold: what it reaches comes into view.
    focusFollow_ = connect(qApp, &QApplication::focusChanged, this,
                           [this](QWidget*, QWidget* now) { keepInView(now); });
}

RowList::~RowList()
{
    // The rows going with the list move the focus; the list is no longer one to follow it.
    disconnect(focusFollow_);
}

void RowList::keepInView(QWidget* focused)
{
    if (!focused || !viewport()->isAncestorOf(focused))
        return;
    // The tail comes into view as showTail() brings it, and stays as its lines are laid out.
    if (tail_ && tail_->isAncestorOf(focused))
        return showTail();
    // The whole row where it fits in the view, else the focused part of it.
    QWidget* shown = focused;
    for (const Slot& slot : rows_)
        if (slot.widget && slot.widget->isAncestorOf(focused))
            shown = slot.widget;
    const int viewHeight = viewport()->height();
    if (shown->height() > viewHeight)
        shown = focused;
    const int top = shown->mapTo(viewport(), QPoint()).y();
    int by = 0;
    if (top + shown->height() > viewHeight)
        by = top + shown->height() - viewHeight;
    if (top - by < 0)
        by = top;
    if (by != 0)
        verticalScrollBar()->setValue(verticalScrollBar()->value() + by);
}

QSize RowList::sizeHint() const
{
    return { 420, 320 };
}

void RowList::setRows(std::vector<Row> rows, Factory make)
{
    for (Slot& slot : rows_)
        drop(slot);
    rows_.clear();
    rows_.reserve(rows.size());
    for (const Row& row : rows)
        rows_.push_back(Slot { row, std::max(row.estimate, 1), false, nullptr });
    make_ = std::move(make);
    relayout();
}

QWidget* RowList::showRow(int index)
{
    if (index < 0 || index >= count())
        return nullptr;
    ensureMeasured(index);
    placeTops();
    verticalScrollBar()->setMaximum(std::max(0, contentEnd() - viewport()->height()));
    verticalScrollBar()->setValue(std::max(0, tops_[std::size_t(index)] - sectionPad));
    relayout();
    return rows_[std::size_t(index)].widget;
}

void RowList::setTail(QWidget* tail)
{
    if (tail_ == tail)
        return;
    if (tail_) {
        tail_->removeEventFilter(this);
        tail_->hide();
        tail_->setParent(nullptr);
    }
    tail_ = tail;
    tailHeight_ = 0;
    pinTail_ = false;
    if (tail_) {
        tail_->setParent(viewport());
        tail_->installEventFilter(this);
    }
    relayout();
}

void RowList::showTail()
{
    if (!tail_)
        return;
    // Kept in view until the user scrolls: rows built and measured later, or replaced, move it.
    pinTail_ = true;
    relayout();
}

void RowList::keepTailInView()
{
    if (!pinTail_ || !tail_ || tailHeight_ == 0 || repinning_)
        return;
    QScrollBar* bar = verticalScrollBar();
    const int target = std::clamp(std::min(tailTop(), contentEnd() - viewport()->height()), 0, bar->maximum());
    if (bar->value() == target)
        return;
    repinning_ = true;
    bar->setValue(target);
    relayout();
    repinning_ = false;
}

int RowList::tailTop() const
{
    return tops_.back() + (rows_.empty() ? listPad : 0);
}

int RowList::contentEnd() const
{
    return tail_ && tailHeight_ > 0 ? tailTop() + tailHeight_ + listPad : tops_.back();
}

QWidget* RowList::builtRow(int index) const
{
    if (index < 0 || index >= count())
        return nullptr;
    return rows_[std::size_t(index)].widget;
}

std::vector<int> RowList::builtRows() const
{
    std::vector<int> out;
    for (int i = 0; i < count(); ++i)
        if (rows_[std::size_t(i)].widget)
            out.push_back(i);
    return out;
}

int RowList::rowWidth() const
{
    // Rows are as wide whether or not the scroll bar shows, so its coming and going never
    // changes their heights.
    const int extent = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
    return std::max(40, width() - 2 * frameWidth() - extent - 2 * (outerInset + innerInset));
}

int RowList::gapAbove(int index) const
{
    if (index == 0)
        return listPad + sectionPad;
    return rows_[std::size_t(index)].row.sectionStart ? sectionPad + sectionGap + sectionPad : 0;
}

void RowList::placeTops()
{
    const std::size_t n = rows_.size();
    tops_.resize(n + 1);
    int y = 0;
    for (std::size_t i = 0; i < n; ++i) {
        y += gapAbove(int(i));
        tops_[i] = y;
        y += rows_[i].height;
    }
    tops_[n] = y + (n > 0 ? sectionPad + listPad : 0);
}

void RowList::ensureMeasured(int index)
{
    Slot& slot = rows_[std::size_t(index)];
    if (!slot.widget) {
        slot.widget = make_ ? make_(index) : nullptr;
        if (!slot.widget)
            slot.widget = new QWidget;
        slot.widget->setParent(viewport());
        slot.widget->installEventFilter(this);
        slot.measured = false;
        built_ = true;
    }
    if (slot.measured)
        return;
    QWidget* widget = slot.widget;
    widget->ensurePolished();
    const int width = rowWidth();
    int height = widget->hasHeightForWidth() ? widget->heightForWidth(width) : -1;
    if (height < 0)
        height = widget->sizeHint().height();
    slot.height = std::max({ height, widget->minimumSizeHint().height(), 1 });
    slot.measured = true;
}

void RowList::drop(Slot& slot)
{
    if (!slot.widget)
        return;
    slot.widget->removeEventFilter(this);
    slot.widget->hide();
    slot.widget->deleteLater();
    slot.widget = nullptr;
}

void RowList::relayout()
{
    if (laying_)
        return;
    laying_ = true;
    pending_ = false;

    const int width = rowWidth();
    if (width != measuredWidth_) {
        for (Slot& slot : rows_)
            slot.measured = false;
        measuredWidth_ = width;
    }
    measureTail(width);
    const Span span = buildInView();
    if (tail_ && !tail_->isHidden()) {
        const QRect place(outerInset, tailTop() - span.value, width + 2 * innerInset, tailHeight_);
        if (tail_->geometry() != place)
            tail_->setGeometry(place);
    }
    placeRows(span, width);
    viewport()->update();
    laying_ = false;
    keepTailInView();
    if (std::exchange(built_, false)) {
        // A row built as it scrolls back into view would come after those below it.
        QList<QWidget*> built;
        for (const int index : builtRows())
            built << rows_[std::size_t(index)].widget;
        Look::orderTabs(built);
        emit rowsBuilt();
    }
}

void RowList::measureTail(int width)
{
    if (!tail_)
        return;
    tail_->ensurePolished();
    const int tailWidth = width + 2 * innerInset;
    const int height = tail_->hasHeightForWidth() ? tail_->heightForWidth(tailWidth) : -1;
    tailHeight_ = tail_->isHidden() ? 0 : std::max(height >= 0 ? height : tail_->sizeHint().height(), 0);
}

RowList::Span RowList::buildInView()
{
    const int n = count();
    const int viewHeight = viewport()->height();
    QScrollBar* bar = verticalScrollBar();
    Span span { 0, -1, bar->value() };
    // Building rows changes their heights from the estimates; a few passes settle it.
    for (int pass = 0; pass < 4 && n > 0; ++pass) {
        placeTops();
        int anchor = n - 1;
        for (int i = 0; i < n; ++i) {
            if (tops_[std::size_t(i)] + rows_[std::size_t(i)].height > span.value) {
                anchor = i;
                break;
            }
        }
        const int intoAnchor = span.value - tops_[std::size_t(anchor)];

        span.first = anchor;
        for (int above = 0; span.first > 0 && above < overscan;) {
            --span.first;
            ensureMeasured(span.first);
            above += rows_[std::size_t(span.first)].height;
        }
        span.last = anchor;
        for (int i = anchor, below = -intoAnchor; i < n; ++i) {
            ensureMeasured(i);
            span.last = i;
            below += rows_[std::size_t(i)].height + (i > anchor ? gapAbove(i) : 0);
            if (below > viewHeight + overscan)
                break;
        }

        placeTops();
        const int maximum = std::max(0, contentEnd() - viewHeight);
        const int wanted = std::clamp(tops_[std::size_t(anchor)] + intoAnchor, 0, maximum);
        bar->setRange(0, maximum);
        bar->setPageStep(std::max(1, viewHeight));
        bar->setValue(wanted);
        const bool settled = wanted == span.value || (wanted == maximum && wanted >= tops_[std::size_t(span.first)]);
        span.value = wanted;
        if (settled)
            break;
    }
    if (n == 0) {
        tops_.assign(1, 0);
        bar->setRange(0, std::max(0, contentEnd() - viewHeight));
        span.value = bar->value();
    }
    return span;
}

void RowList::placeRows(const Span& span, int width)
{
    const int n = count();
    int built = 0;
    for (const Slot& slot : rows_)
        built += slot.widget ? 1 : 0;
    for (int i = 0; i < n; ++i) {
        Slot& slot = rows_[std::size_t(i)];
        if (!slot.widget)
            continue;
        if (built > keepBuilt && (i < span.first - dropMargin || i > span.last + dropMargin)) {
            drop(slot);
            --built;
            continue;
        }
        if (!slot.measured)
            ensureMeasured(i);
        const QRect place(outerInset + innerInset, tops_[std::size_t(i)] - span.value, width, slot.height);
        if (slot.widget->geometry() != place)
            slot.widget->setGeometry(place);
        if (slot.widget->isHidden())
            slot.widget->show();
    }
}

void RowList::scheduleRelayout()
{
    if (pending_)
        return;
    pending_ = true;
    QMetaObject::invokeMethod(this, &RowList::relayout, Qt::QueuedConnection);
}

void RowList::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    relayout();
}

void RowList::scrollContentsBy(int, int)
{
    if (laying_)
        return;
    if (!repinning_)
        pinTail_ = false; // the user scrolled
    relayout();
}

void RowList::changeEvent(QEvent* event)
{
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        for (Slot& slot : rows_)
            slot.measured = false;
        scheduleRelayout();
    }
}

bool RowList::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == tail_
        && (event->type() == QEvent::LayoutRequest || event->type() == QEvent::ShowToParent
            || event->type() == QEvent::HideToParent)) {
        scheduleRelayout();
    } else if (event->type() == QEvent::LayoutRequest) {
        for (Slot& slot : rows_) {
            if (slot.widget == watched) {
                // The row's content changed; its height may have too.
                slot.measured = false;
                scheduleRelayout();
                break;
            }
        }
    }
    return QAbstractScrollArea::eventFilter(watched, event);
}

void RowList::paintEvent(QPaintEvent*)
{
    const int n = count();
    if (n == 0 || tops_.size() != std::size_t(n) + 1)
        return;
    QPainter painter(viewport());
    painter.setRenderHint(QPainter::Antialiasing);
    const int value = verticalScrollBar()->value();
    const int viewHeight = viewport()->height();
    const int left = outerInset;
    const int sectionWidth = rowWidth() + 2 * innerInset;
    const QColor base = palette().color(QPalette::Base);
    const QColor line = Symbols::toneColor(Tone::quaternary, QApplication::palette());

    // Section backgrounds: each run of rows from one section start to the next.
    for (int start = 0; start < n;) {
        int end = start + 1;
        while (end < n && !rows_[std::size_t(end)].row.sectionStart)
            ++end;
        const int top = tops_[std::size_t(start)] - sectionPad - value;
        const int bottom = tops_[std::size_t(end - 1)] + rows_[std::size_t(end - 1)].height + sectionPad - value;
        if (bottom >= 0 && top <= viewHeight) {
            QPainterPath shape;
            shape.addRoundedRect(QRectF(left, top, sectionWidth, bottom - top), 8, 8);
            painter.fillPath(shape, base);
        }
        start = end;
    }

    // Separators between neighbouring rows of one section, except around headings.
    for (int i = 0; i + 1 < n; ++i) {
        const Slot& upper = rows_[std::size_t(i)];
        const Slot& lower = rows_[std::size_t(i) + 1];
        const int y = tops_[std::size_t(i) + 1] - value;
        if (y < 0)
            continue;
        if (y > viewHeight)
            break;
        if (lower.row.sectionStart || upper.row.heading || lower.row.heading)
            continue;
        painter.fillRect(QRectF(left + innerInset, y - 0.5, sectionWidth - innerInset, 1), line);
    }
}

} // namespace Quandril::App
