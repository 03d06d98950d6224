/*
 * Builds the settings panes as a scrolling column of sections, each a header over a group box of
 * rows, along with helpers that make labels and labelled rows and tie toggles and pickers to
 * stored preferences. SettingsForm keeps its body at least as tall as its layout needs at the
 * viewport's width. It reports the body's width plus a scroll bar as its own minimum, so the
 * window widens rather than cuts rows off. Sections and loose widgets go in above a trailing
 * stretch, which keeps them at the top. The bind helpers show the stored value at once, write the
 * user's changes back to Preferences, and show the value again whenever Model announces a change
 * to that key.
 */
#include "QuandrilApp/Settings/SettingsForm.h"

#include <algorithm>

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "QuandrilApp/Look/ComboAccess.h"
#include "QuandrilApp/Look/Look.h"
#include "QuandrilApp/Look/Toggles.h"
#include "QuandrilApp/Model/Model.h"
#include "QuandrilApp/Platform/Preferences.h"

namespace Quandril::App {

namespace {

// A label's style and tone; no tone leaves the normal text colour.
void applyStyle(QLabel* label, TextStyle style, std::optional<Tone> tone)
{
    // Without a tone the "tone" property is still set, to the primary tone's name, so a label
    // styled again without one replaces any tone it had before.
    Look::setTextStyle(label, style);
    if (tone)
        Look::setTone(label, *tone);
    else
        label->setProperty("tone", toneName(Tone::primary));
}

} // namespace

SettingsSection::SettingsSection(const QString& header, QWidget* parent)
    : QWidget(parent)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    // An empty header, as from addSection() with no text, adds no title at all, so the box starts
    // at the section's top.
    if (!header.isEmpty()) {
        QLabel* title = SettingsUi::label(header, TextStyle::header, Tone::secondary);
        title->setContentsMargins(10, 0, 10, 0);
        column->addWidget(title);
    }
    box_ = new GroupBox(this);
    // A section without rows shows only its header.
    box_->hide();
    rows_ = new QVBoxLayout(box_);
    rows_->setContentsMargins(14, 10, 14, 10);
    rows_->setSpacing(8);
    column->addWidget(box_);
}

void SettingsSection::addRow(QWidget* row)
{
    rows_->addWidget(row);
    box_->show();
}

void SettingsSection::insertRow(int index, QWidget* row)
{
    rows_->insertWidget(index, row);
    box_->show();
}

void SettingsSection::clear()
{
    // takeAt(0) hands over each item until the layout is empty and returns null. Each widget is
    // hidden at once so it leaves the screen, and deleted later from the event loop. The layout
    // item itself is owned here now, so it is deleted directly.
    while (QLayoutItem* item = rows_->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    box_->hide();
}

SettingsForm::SettingsForm(QWidget* parent)
    : QScrollArea(parent)
{
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // It only holds the rows: Tab goes from control to control, a focused one scrolled into view.
    setFocusPolicy(Qt::NoFocus);
    auto* body = new QWidget;
    body->setAutoFillBackground(false);
    column_ = new QVBoxLayout(body);
    column_->setContentsMargins(20, 8, 20, 20);
    column_->setSpacing(18);
    // This stretch must stay last: addSection and addLoose insert at count() - 1, just above it,
    // so rows pack to the top however tall the window is.
    column_->addStretch(1);
    setWidget(body);
    // Lets eventFilter hear the body's LayoutRequest whenever its rows change.
    body->installEventFilter(this);
    viewport()->setAutoFillBackground(false);
}

QSize SettingsForm::minimumSizeHint() const
{
    const QSize scrolling = QScrollArea::minimumSizeHint();
    const QWidget* body = widget();
    if (!body)
        return scrolling;
    // The room for a vertical bar is counted even when none shows, so a long pane that starts to
    // scroll doesn't push its rows past the right edge. For example, a body needing 400 with no
    // frame and a 12-wide bar asks for 412. The height stays QScrollArea's own, so the form can be
    // short and scroll.
    const int bar = verticalScrollBar()->sizeHint().width();
    return { body->minimumSizeHint().width() + 2 * frameWidth() + bar, scrolling.height() };
}

void SettingsForm::resizeEvent(QResizeEvent* event)
{
    // A new width changes how tall wrapped text needs to be, so the body's height is worked out
    // again after the base class has resized the viewport.
    QScrollArea::resizeEvent(event);
    fitHeight();
}

bool SettingsForm::eventFilter(QObject* watched, QEvent* event)
{
    // Rows come and go (a status, an added path): the height follows, and the window hears of
    // the width they need.
    if (watched == widget() && event->type() == QEvent::LayoutRequest) {
        fitHeight();
        updateGeometry();
    }
    return QScrollArea::eventFilter(watched, event);
}

void SettingsForm::fitHeight()
{
    QWidget* body = widget();
    if (!body || !body->layout())
        return;
    const int width = viewport()->width();
    // Wrapped labels make the layout height-for-width. A note needing two lines at 300 wide but
    // one at 600 makes the body taller when the form is narrow, and the scroll range covers that.
    // Without height-for-width, 0 leaves the minimum to the layout itself.
    body->setMinimumHeight(body->layout()->hasHeightForWidth() ? body->layout()->totalHeightForWidth(width) : 0);
}

SettingsSection* SettingsForm::addSection(const QString& header)
{
    auto* section = new SettingsSection(header, widget());
    // With only the stretch in the column, count() is 1 and the section goes in at 0. Later
    // sections follow in the order they are added.
    column_->insertWidget(column_->count() - 1, section);
    return section;
}

void SettingsForm::addLoose(QWidget* widget)
{
    // Reparented to the scrolled body, like sections, so it scrolls and is deleted with the form.
    widget->setParent(this->widget());
    column_->insertWidget(column_->count() - 1, widget);
}

namespace SettingsUi {

QLabel* label(const QString& text, TextStyle style, std::optional<Tone> tone, bool wrap)
{
    // No parent: the layout the caller adds it to takes it.
    QLabel* label = Look::plainLabel(text, nullptr, wrap);
    applyStyle(label, style, tone);
    return label;
}

QLabel* note(const QString& text)
{
    return label(text, TextStyle::caption, Tone::secondary);
}

QWidget* symbolLine(const QString& symbol, const QString& text, TextStyle style, std::optional<Tone> tone)
{
    auto* line = new SymbolLabel(symbol, text, nullptr, true);
    applyStyle(line, style, tone);
    return line;
}

QWidget* labelled(const QString& text, QWidget* control)
{
    auto* row = new QWidget;
    auto* layout = new QFormLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    // Where the row is too narrow for both (a large font on a small screen), the control goes
    // below its label rather than past the window's edge.
    layout->setRowWrapPolicy(QFormLayout::WrapLongRows);
    layout->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    // The name never wraps, so a long label takes its own line under WrapLongRows instead of
    // breaking up.
    QLabel* name = label(text, TextStyle::body, {}, false);
    // With a buddy, the label's mnemonic moves the focus to the control.
    name->setBuddy(control);
    // A picker is read by its label, not by the choice it shows.
    if (auto* picker = qobject_cast<QComboBox*>(control))
        Look::nameByLabel(*picker, text);
    // The control keeps to the right, in the room the field is given.
    auto* field = new QWidget;
    auto* right = new QHBoxLayout(field);
    right->setContentsMargins(0, 0, 0, 0);
    right->addStretch(1);
    right->addWidget(control);
    layout->addRow(name, field);
    return row;
}

bool sameDrives(const std::vector<DriveInfo>& a, const std::vector<DriveInfo>& b)
{
    // The four-iterator std::equal is false for lists of different lengths. Only path, name and
    // isStartup are compared, so any other change in a DriveInfo counts as the same.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const DriveInfo& x, const DriveInfo& y) {
        return x.path == y.path && x.name == y.name && x.isStartup == y.isStartup;
    });
}

void bindToggle(QCheckBox* toggle, Model& model, const QString& key)
{
    Preferences& preferences = model.preferences();
    // Captures the Preferences by reference, so the model must outlive the toggle.
    const auto show = [toggle, &preferences, key] { Toggles::show(*toggle, preferences.booleanValue(key)); };
    show();
    Toggles::follow(*toggle, [&preferences, key](bool on) { preferences.setBoolean(key, on); });
    // With the toggle as context, the connection ends when the toggle is destroyed, and each key
    // change other than this one is ignored.
    QObject::connect(&model, &Model::preferenceChanged, toggle, [show, key](const QString& changed) {
        if (changed == key)
            show();
    });
}

void bindChoice(QComboBox* picker, Model& model, const QString& key, int unknownIndex)
{
    Preferences& preferences = model.preferences();
    const auto show = [picker, &preferences, key, unknownIndex] {
        // Blocks the picker's own signals while its index is set from the store, so anything
        // listening to the index doesn't take this as a change.
        const QSignalBlocker blocker(picker);
        const int index = picker->findData(preferences.stringValue(key));
        // findData gives -1 when the stored string matches no item's data. For example, a value no
        // item carries shows the item at unknownIndex, and the stored string is left as it is.
        picker->setCurrentIndex(index >= 0 ? index : unknownIndex);
    };
    show();
    // activated is emitted only when the user picks an item, not on setCurrentIndex, so showing
    // the stored value never writes it back.
    QObject::connect(picker, &QComboBox::activated, picker, [picker, &preferences, key](int index) {
        preferences.setString(key, picker->itemData(index).toString());
    });
    QObject::connect(&model, &Model::preferenceChanged, picker, [show, key](const QString& changed) {
        if (changed == key)
            show();
    });
}

} // namespace SettingsUi

} // namespace Quandril::App
