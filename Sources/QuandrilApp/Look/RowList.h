#pragma once

// The list the findings and History are shown in. Lists here have no scroll edge effect to hide,
// so it needs nothing for that.

#include <functional>
#include <vector>

#include <QAbstractScrollArea>

namespace Quandril::App {

// A vertical list of rows of varying height, in the look of an inset list, that builds a row's
// widget only while the row is in view or near it and drops widgets far out of view. Rows are
// made by a factory from their index; a row's widget must not keep pointers into data that may
// change under it. Scrolling keeps the row at the top of the view where it is, also when rows
// above it turn out taller or shorter than their estimate.
class RowList : public QAbstractScrollArea {
    Q_OBJECT
public:
    struct Row {
        // Height assumed until the row is built.
        int estimate = 40;
        // Starts a new section: a gap above it instead of a separator line.
        bool sectionStart = false;
        // A section heading: no separator line above or below it.
        bool heading = false;
    };
    using Factory = std::function<QWidget*(int index)>;

    explicit RowList(QWidget* parent = nullptr);
    ~RowList() override;

    // Replaces every row; widgets built for the old rows are dropped. The scroll position stays
    // (within the new length).
    void setRows(std::vector<Row> rows, Factory make);
    int count() const { return static_cast<int>(rows_.size()); }

    // The widget of a row, scrolled into view and built if it wasn't.
    QWidget* showRow(int index);
    // The widget of a row if it is built now, else null.
    QWidget* builtRow(int index) const;
    // The indices of the rows built now, in order.
    std::vector<int> builtRows() const;

    // A widget below the last row, as wide as a section, always built, that scrolls with the rows
    // (the list takes it into its viewport); null for none. The one it replaces is handed back to
    // its caller's keeping, hidden and without a parent.
    void setTail(QWidget* tail);
    QWidget* tail() const { return tail_; }
    // Scrolls the tail wholly into view, or its top where it is taller than the view, and keeps
    // it there as rows are built or replaced, until the user scrolls.
    void showTail();

    QSize sizeHint() const override;

signals:
    // Rows were built (scrolled near the view, or asked for). Tab runs through the built rows in
    // their order; where it enters them is the view's to decide.
    void rowsBuilt();

protected:
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    struct Slot {
        Row row;
        int height = 0;
        bool measured = false;
        QWidget* widget = nullptr;
    };

    // The rows built and the scroll value once a layout has settled.
    struct Span {
        int first = 0;
        int last = -1;
        int value = 0;
    };

    void relayout();
    // Scrolls the least to have a focused row, or the focused part of a row taller than the
    // view, wholly in view; focus in the tail shows the tail.
    void keepInView(QWidget* focused);
    void measureTail(int width);
    // Builds the rows in view and around it, and sets the scroll range and value.
    Span buildInView();
    // Drops rows far out of view and places the rest.
    void placeRows(const Span& span, int width);
    void scheduleRelayout();
    void ensureMeasured(int index);
    void drop(Slot& slot);
    void placeTops();
    int gapAbove(int index) const;
    int rowWidth() const;
    // Where the tail's top lies in the content, and where the content ends.
    int tailTop() const;
    int contentEnd() const;
    void keepTailInView();

    std::vector<Slot> rows_;
    std::vector<int> tops_; // each row's top edge in the content, below its gap; one more: the end
    Factory make_;
    QWidget* tail_ = nullptr;
    int tailHeight_ = 0;
    bool pinTail_ = false;
    bool repinning_ = false;
    int measuredWidth_ = -1;
    bool laying_ = false;
    bool pending_ = false;
    QMetaObject::Connection focusFollow_;
    bool built_ = false; // rows were built since rowsBuilt was last emitted
};

} // namespace Quandril::App
