#include "QuandrilApp/MainWindow/HistoryView.h"

#include <algorithm>

#include <QApplication>
#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QRegularExpression>
#include <QScrollBar>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "QuandrilApp/Findings/ResultsBar.h"
#include "QuandrilApp/Look/Heard.h"
#include "QuandrilApp/Look/Look.h"
#include "QuandrilApp/Look/RowList.h"
#include "QuandrilApp/Model/AppSettings.h"
#include "QuandrilApp/Model/Model.h"
#include "QuandrilApp/Platform/PreferenceKeys.h"
#include "QuandrilApp/Platform/Preferences.h"

namespace Quandril::App {

namespace {

QString text(std::string_view value)
{
    return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size()));
}

// The locale's long date without the weekday and with the month's short name: "Jan 5, 2025",
// "5. Jan. 2025".
QString abbreviatedDateFormat(const QLocale& locale)
{
    QString format = locale.dateFormat(QLocale::LongFormat);
    static const QRegularExpression weekday(QStringLiteral("d{4}[,.]?\\s*"));
    format.remove(weekday);
    format.replace(QStringLiteral("MMMM"), QStringLiteral("MMM"));
    return format.trimmed();
}

// The locale's short time without seconds (some locales' short form carries them).
QString shortenedTimeFormat(const QLocale& locale)
{
    QString format = locale.timeFormat(QLocale::ShortFormat);
    static const QRegularExpression seconds(QStringLiteral("[:.]ss?"));
    format.remove(seconds);
    return format.trimmed();
}

} // namespace

QString HistoryView::dateText(TimePoint at)
{
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(ms).toLocalTime();
    const QLocale locale;
    return locale.toString(local.date(), abbreviatedDateFormat(locale)) + QStringLiteral(", ")
        + locale.toString(local.time(), shortenedTimeFormat(locale));
}

QString HistoryView::detailLine(const HistoryEntry& entry, const Preferences& preferences)
{
    const QString dot = QStringLiteral(" · ");
    return dateText(entry.at) + dot + AppFormat::bytes(entry.bytes, preferences) + dot + text(rawValue(entry.action));
}

HistoryView::Trailing HistoryView::trailing(const HistoryEntry& entry, bool offersPutBack)
{
    if (entry.isUndone())
        return Trailing::putBackDone;
    return offersPutBack ? Trailing::putBack : Trailing::none;
}

ResultLine HistoryView::outcomeLine(const CleanResult& result)
{
    ResultLine line = ResultsBar::line(result);
    line.text = ResultsBar::detail(result);
    if (result.status == CleanResult::Status::refused)
        line.text.prepend(QStringLiteral("Not put back. "));
    else if (result.status == CleanResult::Status::failed)
        line.text.prepend(QStringLiteral("Put Back failed. "));
    return line;
}

QString HistoryView::refusedText(const std::string& whyNot)
{
    return QStringLiteral("History can't be shown: ") + text(whyNot) + QStringLiteral(".");
}

HistoryView::HistoryView(AppServices& services, QWidget* parent)
    : QWidget(parent)
    , services_(services)
    , pages_(new QStackedWidget(this))
    , empty_(new QWidget(pages_))
    , emptySentence_(Look::plainLabel(emptyText, empty_, true))
    , list_(new RowList(pages_))
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(pages_);

    auto* emptyColumn = new QVBoxLayout(empty_);
    emptyColumn->addStretch(1);
    emptySentence_->setAlignment(Qt::AlignCenter);
    Look::setTone(emptySentence_, Tone::secondary);
    emptyColumn->addWidget(emptySentence_);
    emptyColumn->addStretch(1);
    pages_->addWidget(empty_);
    pages_->addWidget(list_);

    connect(&services_.model, &Model::historyChanged, this, &HistoryView::rebuild);
    connect(&services_.model, &Model::displayChanged, this, &HistoryView::rebuild);
    // The list lays its rows out before these reach us, so its built rows are those of the new place.
    connect(list_->verticalScrollBar(), &QScrollBar::valueChanged, this, &HistoryView::askForOlderAtEnd);
    connect(list_->verticalScrollBar(), &QScrollBar::rangeChanged, this, &HistoryView::askForOlderAtEnd);
    // Rows hear of a put-back's end after this view: it looks once they have.
    connect(&services_.model, &Model::puttingBackChanged, this, &HistoryView::landOnOutcome, Qt::QueuedConnection);
    rebuild();
}

HistoryView::~HistoryView() = default;

bool HistoryView::showsList() const
{
    return pages_->currentWidget() == list_;
}

void HistoryView::rebuild()
{
    // Rows are made from a copy, so a reload of History never changes an entry under a row. What
    // each row offers was read with History, off the GUI thread.
    auto entries = std::make_shared<const std::vector<HistoryEntry>>(services_.model.history());
    auto offers = std::make_shared<const std::vector<bool>>(services_.model.putBackOffered());
    shown_ = entries;
    // A refused history file gives no entries; saying why keeps it from passing for one never used.
    const std::string& whyNot = services_.model.historyWhyNot();
    if (!services_.model.historyRead())
        emptySentence_->setText(readingText);
    else
        emptySentence_->setText(whyNot.empty() ? emptyText : refusedText(whyNot));
    pages_->setCurrentWidget(entries->empty() || !whyNot.empty() ? empty_ : list_);
    std::vector<RowList::Row> looks(entries->size(), RowList::Row { 48, false, false });
    // The rows are made anew: the focus on one of them (or on its way to the outcome of a press)
    // goes to the same row's new one.
    std::optional<std::string> focused = pressed_;
    QWidget* focus = QApplication::focusWidget();
    for (QWidget* at = focus; at && !focused && list_->isAncestorOf(at); at = at->parentWidget())
        if (auto* row = qobject_cast<HistoryRow*>(at))
            focused = Model::putBackKey(row->entry().id, row->entry().run);
    // A row that goes with the focus on it while a press waits for its outcome lets the outcome
    // take the focus: hidden with it, it would hand it to the sidebar, read for nothing.
    if (pressed_ && focus && list_->isAncestorOf(focus))
        focus->clearFocus();
    list_->setRows(std::move(looks), [this, entries, offers](int index) {
        const auto at = std::size_t(index);
        auto* row = new HistoryRow(services_, (*entries)[at], at < offers->size() && (*offers)[at]);
        if (QPushButton* button = row->putBackButton())
            connect(button, &QPushButton::clicked, this,
                    [this, key = Model::putBackKey(row->entry().id, row->entry().run)] { pressed_ = key; });
        return row;
    });
    askForOlderAtEnd();
    if (pressed_)
        landOnOutcome();
    else if (focused)
        focusRow(*focused);
}

HistoryRow* HistoryView::focusRow(const std::string& key)
{
    for (std::size_t at = 0; shown_ && at < shown_->size(); ++at) {
        const HistoryEntry& entry = (*shown_)[at];
        if (Model::putBackKey(entry.id, entry.run) != key)
            continue;
        QWidget* built = list_->builtRow(int(at));
        auto* row = qobject_cast<HistoryRow*>(built ? built : list_->showRow(int(at)));
        if (QWidget* heard = row ? row->heardOutcome() : nullptr)
            Look::hear(*heard);
        return row;
    }
    return nullptr;
}

void HistoryView::landOnOutcome()
{
    const Model& model = services_.model;
    if (!pressed_ || model.puttingBack().count(*pressed_))
        return;
    const CleanResult* outcome = model.putBackOutcome(*pressed_);
    if (!outcome)
        return;
    // A run that came back is heard once History's reading marks its row so: until then the row's
    // button, enabled again, would be read as "Put Back" as though nothing had come back.
    const bool marked = shown_ && std::any_of(shown_->begin(), shown_->end(), [this](const HistoryEntry& entry) {
                            return Model::putBackKey(entry.id, entry.run) == *pressed_ && entry.isUndone();
                        });
    if (outcome->status == CleanResult::Status::done && !marked)
        return;
    focusRow(*pressed_);
    pressed_.reset();
}

void HistoryView::askForOlderAtEnd()
{
    const int count = list_->count();
    if (count > 0 && showsList() && list_->builtRow(count - 1) && services_.model.historyHasOlder())
        services_.model.showOlderHistory();
}

// ---- HistoryRow ----

HistoryRow::HistoryRow(AppServices& services, HistoryEntry entry, bool offersPutBack, QWidget* parent)
    : QWidget(parent)
    , services_(services)
    , entry_(std::move(entry))
    , trailing_(HistoryView::trailing(entry_, offersPutBack))
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 4, 0, 4);

    words_ = new QVBoxLayout;
    words_->setSpacing(2);
    auto* title = title_ = Look::plainLabel(text(entry_.title), this);
    Look::setTextStyle(title, TextStyle::body, QFont::Medium);
    words_->addWidget(title);
    auto* detail = Look::plainLabel(HistoryView::detailLine(entry_, services_.preferences), this);
    Look::setTextStyle(detail, TextStyle::caption);
    Look::setTone(detail, Tone::secondary);
    words_->addWidget(detail);
    row->addLayout(words_, 1);

    switch (trailing_) {
    case HistoryView::Trailing::putBackDone: {
        done_ = Look::plainLabel(QStringLiteral("Put back"), this);
        done_->setAccessibleDescription(text(entry_.title));
        Look::setTone(done_, Tone::secondary);
        row->addWidget(done_, 0, Qt::AlignVCenter);
        break;
    }
    case HistoryView::Trailing::putBack:
        button_ = new QPushButton(QStringLiteral("Put Back"), this);
        // One per row: each is named by what it brings back.
        button_->setAccessibleName(QStringLiteral("Put Back ") + title->text());
        button_->setAccessibleDescription(detail->text());
        button_->setAutoDefault(false);
        row->addWidget(button_, 0, Qt::AlignVCenter);
        connect(button_, &QPushButton::clicked, this, [this] {
            // Each row puts back its own clean-up run. The model ignores one already on its way;
            // the button says so first.
            if (!services_.model.puttingBack().count(Model::putBackKey(entry_.id, entry_.run)))
                services_.model.undo(entry_.id, entry_.run);
        });
        connect(&services_.model, &Model::puttingBackChanged, this, &HistoryRow::refresh);
        refresh();
        break;
    case HistoryView::Trailing::none:
        break;
    }
}

QWidget* HistoryRow::heardOutcome() const
{
    if (done_)
        return done_;
    return outcome_ ? static_cast<QWidget*>(outcome_) : button_;
}

void HistoryRow::refresh()
{
    if (!button_)
        return;
    const std::string key = Model::putBackKey(entry_.id, entry_.run);
    // While its run comes back the row's title holds the focus, then its outcome takes it.
    Look::setEnabledHeard(*button_, !services_.model.puttingBack().count(key), *title_);
    // The press was heard: where the run didn't come back, the row says what the engine said.
    const CleanResult* outcome = services_.model.putBackOutcome(key);
    const auto line = outcome ? std::optional(HistoryView::outcomeLine(*outcome)) : std::nullopt;
    if (outcome_ && (!line || outcome_->text() != line->text || outcome_->symbol() != line->symbol)) {
        delete outcome_;
        outcome_ = nullptr;
    }
    if (!line || outcome_)
        return;
    outcome_ = new SymbolLabel(line->symbol, line->text, this, true);
    outcome_->setWrapsAnywhere();
    Look::setTextStyle(outcome_, TextStyle::caption);
    Look::setTone(outcome_, line->tone);
    words_->addWidget(outcome_);
}

} // namespace Quandril::App
