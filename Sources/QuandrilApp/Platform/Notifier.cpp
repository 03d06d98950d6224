/*
 * Sends notifications to org.freedesktop.Notifications over D-Bus, with the tray icon as the
 * fallback. Every operation first asks the server for its capabilities, asynchronously. That
 * answer decides whether post sends a Notify call, whether readAuthorization reports authorized,
 * and when requestAuthorization calls back. notify chains post with fallBack, so the tray shows a
 * message only when no server took it. Callbacks pass through guarded, which skips them once the
 * caller's context object has been destroyed.
 */
#include "QuandrilApp/Platform/Notifier.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QSystemTrayIcon>
#include <QVariantMap>

namespace Quandril::App {

namespace {

const QString service = QStringLiteral("org.freedesktop.Notifications");
const QString path = QStringLiteral("/org/freedesktop/Notifications");
const QString interface = QStringLiteral("org.freedesktop.Notifications");

QDBusMessage call(const QString& method)
{
    return QDBusMessage::createMethodCall(service, path, interface, method);
}

// Servers that read markup in bodies would otherwise take "<" and "&" in our texts as tags.
QString escapedMarkup(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (c == u'&')
            out += u"&amp;";
        else if (c == u'<')
            out += u"&lt;";
        else if (c == u'>')
            out += u"&gt;";
        else
            out += c;
    }
    return out;
}

// Runs `done` only while the caller's context object lives (when the caller gave one).
template <typename... Args>
std::function<void(Args...)> guarded(QObject* context, std::function<void(Args...)> done)
{
    // A missing callback becomes one that does nothing, so callers invoke the result without
    // checking it.
    if (!done)
        return [](Args...) {};
    // Kept apart from the guard: with no context the callback always runs, while a guard that has
    // turned null means the context died, and the guard alone couldn't tell these apart.
    const bool hasContext = context != nullptr;
    return [hasContext, guard = QPointer<QObject>(context), done = std::move(done)](Args... args) {
        if (hasContext && !guard)
            return;
        done(args...);
    };
}

} // namespace

DesktopNotifier::DesktopNotifier(QDBusConnection bus, QObject* parent)
    : QObject(parent)
    , bus_(std::move(bus))
{
}

void DesktopNotifier::setTrayIcon(QSystemTrayIcon* icon)
{
    tray_ = icon;
}

void DesktopNotifier::askCapabilities(std::function<void(std::optional<QStringList>)> answer)
{
    if (!bus_.isConnected()) {
        // Queued, so the answer comes later even without a bus, just as it does on the D-Bus path,
        // and never inside the caller's own call.
        QMetaObject::invokeMethod(
            this, [answer] { answer(std::nullopt); }, Qt::QueuedConnection);
        return;
    }
    // The watcher is parented to the notifier, so it goes with it if no reply ever comes;
    // otherwise the slot deletes it.
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call(QStringLiteral("GetCapabilities"))), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [answer](QDBusPendingCallWatcher* finished) {
        finished->deleteLater();
        // An error reply, or no server on the bus, gives no capabilities.
        const QDBusPendingReply<QStringList> reply = *finished;
        if (reply.isError())
            answer(std::nullopt);
        else
            answer(reply.value());
    });
}

void DesktopNotifier::notify(const QString& title, const QString& body)
{
    // The context is the notifier itself, so the fallback runs only while the notifier lives.
    post(title, body, this, [this, title, body](bool taken) {
        if (!taken)
            fallBack(title, body);
    });
}

void DesktopNotifier::post(const QString& title, const QString& body, QObject* context,
                           std::function<void(bool taken)> done)
{
    const auto answer = guarded(context, std::move(done));
    askCapabilities([this, title, body, answer](std::optional<QStringList> capabilities) {
        if (!capabilities) {
            // No server answered: not taken, and notify falls back to the tray.
            answer(false);
            return;
        }
        QDBusMessage message = call(QStringLiteral("Notify"));
        // Keeps the notification silent.
        const QVariantMap hints { { QStringLiteral("suppress-sound"), true } };
        // The Notify arguments in the interface's order: app name, replaced id 0 for a new
        // notification, no icon, summary, body, no actions, hints, and expire timeout -1 for the
        // server's default.
        message << QStringLiteral("Gorrin") << uint(0) << QString() << title
                << (capabilities->contains(QStringLiteral("body-markup")) ? escapedMarkup(body) : body) << QStringList()
                << hints << int(-1);
        auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(message), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this, [answer](QDBusPendingCallWatcher* finished) {
            finished->deleteLater();
            // Taken means the call came back without an error.
            answer(!finished->isError());
        });
    });
}

void DesktopNotifier::requestAuthorization(Options, QObject* context, std::function<void()> done)
{
    // Desktops ask nobody: showing is allowed wherever a server runs. Asking it for its
    // capabilities starts a server that the bus starts on demand.
    askCapabilities([answer = guarded(context, std::move(done))](std::optional<QStringList>) { answer(); });
}

void DesktopNotifier::readAuthorization(QObject* context, std::function<void(NotificationAuth)> done)
{
    askCapabilities([this, answer = guarded(context, std::move(done))](std::optional<QStringList> capabilities) {
        // For example, with no server but a visible tray icon on a desktop with a tray, the answer
        // is authorized.
        answer(capabilities || trayAvailable() ? NotificationAuth::authorized : NotificationAuth::denied);
    });
}

bool DesktopNotifier::trayAvailable() const
{
    // tray_ is a QPointer, so it is null once the icon has been destroyed.
    return tray_ && tray_->isVisible() && QSystemTrayIcon::isSystemTrayAvailable();
}

void DesktopNotifier::showInTray(const QString& title, const QString& body)
{
    // Reached from fallBack only after trayAvailable() held, and uses the icon's own image.
    tray_->showMessage(title, body, tray_->icon());
}

void DesktopNotifier::fallBack(const QString& title, const QString& body)
{
    if (trayAvailable())
        showInTray(title, body);
}

} // namespace Quandril::App
