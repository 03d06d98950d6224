/*
 * Builds the Updates pane: a toggle bound to the daily-check preference, and a second section
 * holding Check Now, an indeterminate progress bar and the running version. checkNow marks a check
 * as running and starts UpdateCheck with the pane as the answer's context. The answer stores the
 * result, clears the running flag, rebuilds the result view at the end of the second section, and
 * puts the button and bar back. showResult always drops the previous view first, so at most one
 * result shows.
 */
#include "QuandrilApp/Settings/UpdatesSettings.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "QuandrilApp/Look/Heard.h"
#include "QuandrilApp/Platform/AppInfo.h"
#include "QuandrilApp/Platform/PreferenceKeys.h"
#include "QuandrilApp/Platform/UrlOpener.h"

namespace Quandril::App {

using namespace SettingsUi;

UpdatesSettings::UpdatesSettings(AppServices& services, QWidget* parent)
    : SettingsForm(parent)
    , services_(services)
{
    SettingsSection* daily = addSection();
    auto* toggle = new QCheckBox(QStringLiteral("Check for updates once a day"));
    bindToggle(toggle, services.model, QString(Keys::autoCheckForUpdates));
    daily->addRow(toggle);
    daily->addRow(
        note(QStringLiteral("Off by default, as part of Gorrin's no-network rule (Settings → Privacy). Checking "
                            "only ever reads one small file; it never sends anything about you or your computer.")));

    section_ = addSection();
    auto* buttonRow = new QWidget;
    auto* row = new QHBoxLayout(buttonRow);
    row->setContentsMargins(0, 0, 0, 0);
    checkButton_ = new QPushButton(QStringLiteral("Check Now"));
    spinner_ = new QProgressBar;
    // A range of 0 to 0 makes the bar a busy indicator with no progress value.
    spinner_->setRange(0, 0);
    spinner_->setTextVisible(false);
    spinner_->setFixedSize(48, 8);
    row->addWidget(checkButton_);
    row->addWidget(spinner_);
    row->addStretch(1);
    section_->addRow(buttonRow);
    section_->addRow(note(QStringLiteral("This version: ") + current()));
    connect(checkButton_, &QPushButton::clicked, this, &UpdatesSettings::checkNow);
    // Starts with checking_ false: the button is enabled and the bar is hidden.
    showChecking();
}

QString UpdatesSettings::current()
{
    const QString version = AppInfo::version();
    // An app with an empty version is reported, and checked, as "0.0.0".
    return version.isEmpty() ? QStringLiteral("0.0.0") : version;
}

void UpdatesSettings::checkNow()
{
    // A second press while an answer is awaited starts nothing. showChecking also disables the
    // button.
    if (checking_)
        return;
    checking_ = true;
    showChecking();
    // The pane is the answer's context: once the pane is gone, the answer goes nowhere.
    UpdateCheck::run(current(), services_.updates, this, [this](const UpdateCheck::Result& result) {
        result_ = result;
        checking_ = false;
        showResult();
        showChecking();
        // The answer is heard, where the press left the user.
        if (heard_)
            Look::hear(*heard_);
    });
}

void UpdatesSettings::showChecking()
{
    checkButton_->setEnabled(!checking_);
    spinner_->setVisible(checking_);
}

void UpdatesSettings::showResult()
{
    // heard_ is cleared with the old view because it points into it. Each case below sets it again
    // only for a view it makes.
    if (resultView_) {
        resultView_->hide();
        resultView_->deleteLater();
        resultView_ = nullptr;
    }
    heard_ = nullptr;
    // Before any check there is nothing to show.
    if (!result_)
        return;
    switch (result_->kind) {
    case UpdateCheck::Result::Kind::upToDate:
        resultView_ = symbolLine(QStringLiteral("checkmark.circle"), QStringLiteral("You're up to date."),
                                 TextStyle::body, Tone::secondary);
        heard_ = resultView_;
        break;
    case UpdateCheck::Result::Kind::failed:
        resultView_ = symbolLine(QStringLiteral("exclamationmark.triangle"), result_->message, TextStyle::caption,
                                 Tone::orange);
        heard_ = resultView_;
        break;
    case UpdateCheck::Result::Kind::newer: {
        resultView_ = new QWidget;
        auto* column = new QVBoxLayout(resultView_);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(4);
        // Only the headline line is heard, not the notes or the button below it.
        heard_ = symbolLine(QStringLiteral("arrow.up.circle.fill"),
                            QStringLiteral("Gorrin ") + result_->version + QStringLiteral(" is out."), TextStyle::body,
                            Tone::accent);
        column->addWidget(heard_);
        if (result_->notes)
            column->addWidget(note(*result_->notes));
        // The download address is captured by value, so the button opens this result's page even
        // after result_ changes.
        QPushButton* open = Look::linkButton(QStringLiteral("Open the download page"));
        // Only an https page with a host opens, whatever the file named.
        connect(open, &QPushButton::clicked, this, [this, page = result_->url] { services_.urls.open(page); });
        column->addWidget(open);
        break;
    }
    }
    // Appended last in the section, below the version note.
    section_->addRow(resultView_);
}

} // namespace Quandril::App
