#include "QuandrilApp/Findings/ResultsBar.h"

#include <algorithm>
#include <string>

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "QuandrilApp/Look/Mascot.h"
#include "QuandrilApp/Model/AppSettings.h"
#include "QuandrilApp/Model/Model.h"
#include "QuandrilApp/Platform/PreferenceKeys.h"
#include "QuandrilApp/Platform/Preferences.h"
#include "QuandrilCore/Platform/Basics/Saturating.h"

namespace Quandril::App {

std::int64_t ResultsBar::freedBytes(const std::vector<CleanResult>& results)
{
    std::int64_t freed = 0;
    for (const CleanResult& result : results)
        if (result.status == CleanResult::Status::done)
            freed = Saturating::add(freed, result.bytes);
    return freed;
}

namespace {

// What one result that was done puts in History, counted in items: each item it moved, or the
// finding itself when nothing of it moved (a command, a removal for good).
struct Named {
    std::size_t items = 0;
    std::size_t named = 0;
};

Named namedOf(const CleanResult& result)
{
    const std::size_t items = std::max<std::size_t>(result.relocated.size(), 1);
    if (!result.notInHistory.value_or(false))
        return { items, items };
    const auto named = std::clamp<std::int64_t>(result.inHistory.value_or(0), 0, std::int64_t(items));
    return { items, std::size_t(named) };
}

QString count(std::size_t n)
{
    return QString::fromStdString(std::to_string(n));
}

// The engine's sentence for a result none of whose lines History took.
const QString notInHistoryLead = QStringLiteral("It isn't in History, so Put Back can't undo it: ");

} // namespace

QString ResultsBar::doneLine(const std::vector<CleanResult>& results, const Preferences& preferences)
{
    Named all;
    for (const CleanResult& result : results) {
        if (result.status != CleanResult::Status::done)
            continue;
        const Named one = namedOf(result);
        all.items += one.items;
        all.named += one.named;
    }
    const QString amount = QStringLiteral("Done. ") + AppFormat::bytes(freedBytes(results), preferences);
    if (all.named == all.items)
        return amount + QStringLiteral(" back, all of it reversible from History.");
    if (all.named == 0)
        return amount + QStringLiteral(" back. None of it is in History; the lines below say why.");
    return amount + QStringLiteral(" back. History names ") + count(all.named) + QStringLiteral(" of the ")
        + count(all.items) + QStringLiteral(" items; the lines below say why the rest isn't in it.");
}

QString ResultsBar::detail(const CleanResult& result)
{
    QString detail = QString::fromStdString(result.detail);
    const Named one = namedOf(result);
    const auto lead = detail.indexOf(notInHistoryLead);
    if (one.named == 0 || one.named == one.items || lead < 0)
        return detail;
    return detail.replace(lead, notInHistoryLead.size(),
                          QStringLiteral("History names ") + count(one.named) + QStringLiteral(" of its ")
                              + count(one.items) + QStringLiteral(" items; Put Back can't undo the rest: "));
}

ResultLine ResultsBar::line(const CleanResult& result)
{
    const QString text = QString::fromStdString(result.title) + QStringLiteral(": ") + detail(result);
    const Tone orange = Tone::orange;
    switch (result.status) {
    case CleanResult::Status::done:
        return { text, QStringLiteral("checkmark.circle"), Tone::primary };
    case CleanResult::Status::wouldDo:
        return { text, QStringLiteral("eye"), orange };
    case CleanResult::Status::refused:
        return { text, QStringLiteral("hand.raised"), orange };
    case CleanResult::Status::failed:
        return { text, QStringLiteral("xmark.octagon"), orange };
    }
    return { text, QString(), orange };
}

ResultsBar::ResultsBar(Model& model, QWidget* parent)
    : ResultsBand(parent)
    , model_(model)
{
    setTitle(QStringLiteral("Last run"));
    connect(dismissButton(), &QPushButton::clicked, this, [this] { model_.setLastResults({}); });
    connect(&model_, &Model::resultsChanged, this, &ResultsBar::refresh);
    connect(&model_, &Model::displayChanged, this, &ResultsBar::refresh);
    refresh();
}

void ResultsBar::refresh()
{
    const auto& results = model_.lastResults();
    delete mascot_;
    mascot_ = nullptr;

    if (freedBytes(results) > 0) {
        mascot_ = new GorrinLine(GorrinSlot::done, doneLine(results, model_.preferences()), Qt::AlignVCenter, this);
        body()->addWidget(mascot_);
        mascot_->show();
    }
    std::vector<ResultLine> shown;
    QStringList heard;
    for (const CleanResult& result : results) {
        shown.push_back(line(result));
        heard << shown.back().text;
    }
    setLines(shown);
    // The outcome is read whole where the focus lands on it: what didn't happen as well as what did.
    if (QLabel* first = outcome()) {
        if (!mascot_ && !heard.isEmpty())
            heard.removeFirst();
        first->setAccessibleDescription(heard.join(QLatin1Char('\n')));
    }
}

QLabel* ResultsBar::outcome() const
{
    return mascot_ ? mascot_->label() : linesBox()->findChild<QLabel*>(QString(), Qt::FindDirectChildrenOnly);
}

} // namespace Quandril::App
