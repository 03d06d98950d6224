/*
 * Builds the notifications pane: a toggle stored in preferences, plus a status line saying what
 * the desktop now allows. readStatus asks the notifier for its authorization and passes it a
 * callback; that callback keeps the answer in authStatus_ and calls showStatus, which replaces the
 * line. statusLine maps each status to a symbol, tone and text, or to no line at all.
 */
#include "QuandrilApp/Settings/NotificationsSettings.h"

#include <QCheckBox>
#include <QLabel>
#include <QVBoxLayout>

#include "QuandrilApp/Look/Toggles.h"
#include "QuandrilApp/Platform/Preferences.h"

namespace Quandril::App {

using namespace SettingsUi;

NotificationsSettings::NotificationsSettings(AppServices& services, QWidget* parent)
    : SettingsForm(parent)
    , services_(services)
{
    section_ = addSection();
    enabled_ = new QCheckBox(QStringLiteral("Let Gorrin notify me"));
    bindToggle(enabled_, services.model, QString(Keys::notificationsEnabled));
    section_->addRow(enabled_);
    section_->addRow(note(QStringLiteral("Used for autopilot's results, a low-space warning, and the weekly \"what "
                                         "grew\" note. Nothing else.")));

    // Switching on asks the desktop, then reads what it now allows; switching off only stores.
    Toggles::follow(*enabled_, [this](bool on) {
        // Only switching on asks the desktop for permission, and the status is read again once the
        // request answers.
        if (on)
            services_.notifier.requestAuthorization(Notifier::Option::alert | Notifier::Option::sound, this,
                                                    [this] { readStatus(); });
    });
    // Until this first read answers, no status line is shown.
    readStatus();
}

std::optional<NotificationsSettings::StatusLine>
NotificationsSettings::statusLine(std::optional<NotificationAuth> status)
{
    // No status known yet gives no line.
    if (!status)
        return std::nullopt;
    switch (*status) {
    case NotificationAuth::denied:
        return StatusLine { QStringLiteral("bell.slash"), Tone::orange,
                            QStringLiteral("The desktop's notifications are off for Gorrin. Turn them on in Settings → "
                                           "Notifications.") };
    case NotificationAuth::authorized:
        return StatusLine { QStringLiteral("bell.badge"), Tone::secondary,
                            QStringLiteral("The desktop's notifications are allowed.") };
    case NotificationAuth::provisional:
        return StatusLine { QStringLiteral("bell"), Tone::secondary,
                            QStringLiteral("Delivered quietly to the notification list. For banners, choose Allow in "
                                           "Settings → Notifications.") };
    // Undetermined and ephemeral statuses show no line.
    case NotificationAuth::notDetermined:
    case NotificationAuth::ephemeral:
        break;
    }
    return std::nullopt;
}

void NotificationsSettings::readStatus()
{
    services_.notifier.readAuthorization(this, [this](NotificationAuth status) {
        authStatus_ = status;
        showStatus();
    });
}

void NotificationsSettings::showStatus()
{
    // Removes the old line first so repeated reads never stack lines; deleteLater frees it once
    // control returns to the event loop.
    if (line_) {
        line_->hide();
        line_->deleteLater();
        line_ = nullptr;
    }
    const auto shown = statusLine(authStatus_);
    if (!shown)
        return;
    line_ = symbolLine(shown->symbol, shown->text, TextStyle::caption, shown->tone);
    // Between the toggle and its note.
    section_->insertRow(1, line_);
}

} // namespace Quandril::App
