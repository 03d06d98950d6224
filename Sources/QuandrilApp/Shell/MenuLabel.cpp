/*
 * Keeps a system tray icon in step with the startup drive. content() reduces the model's status
 * and three preferences to a small Content value, and refresh() redraws the icon and tooltip only
 * when that value changes or a screen has asked for a redraw. picture() draws either the gauge
 * image or a symbol, and icon() holds one picture for each pixel ratio in use. Clicking the icon
 * toggles the MenuView panel, placed against the icon's geometry, and a timer asks the model to
 * refresh its status every refreshInterval.
 */
#include "QuandrilApp/Shell/MenuLabel.h"

#include <QCursor>
#include <QGuiApplication>
#include <QIcon>
#include <QPainter>
#include <QPalette>
#include <QScreen>
#include <QSystemTrayIcon>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "QuandrilApp/Model/Model.h"
#include "QuandrilApp/Platform/AppInfo.h"
#include "QuandrilApp/Platform/PreferenceKeys.h"
#include "QuandrilApp/Platform/Preferences.h"
#include "QuandrilApp/Platform/Symbols.h"
#include "QuandrilApp/Shell/AppDelegate.h"
#include "QuandrilApp/Shell/MenuGaugeImage.h"
#include "QuandrilApp/Shell/MenuView.h"
#include "QuandrilCore/Platform/Basics/Saturating.h"

namespace Quandril::App {

namespace {

const QString driveSymbol = QStringLiteral("internaldrive");
const QString warningSymbol = QStringLiteral("exclamationmark.triangle");

// The tray's picture is drawn at this size; trays that want another size scale it.
constexpr int traySide = 22;

} // namespace

MenuLabel::Content MenuLabel::content(const ScanReport& status, bool underGoal, GaugeStyle style,
                                      FreeSpaceSource source, SizeUnits units)
{
    Content content;
    const std::optional<DriveInfo> startup = status.startup();
    // No startup drive known yet: only the plain drive symbol, with no gauge and no text.
    if (!startup) {
        content.symbol = driveSymbol;
        return content;
    }
    const std::int64_t free = AppFormat::freeBytes(*startup, source);
    // At least 1, so a drive that reports zero bytes doesn't divide by zero.
    const std::int64_t total = std::max<std::int64_t>(startup->totalBytes, 1);
    switch (style) {
    case GaugeStyle::bar:
        // The used share comes from the free one: 20 GB free of 100 GB gives 0.8. No symbol is set
        // here; the warning travels with the gauge instead.
        content.used = 1.0 - double(free) / double(total);
        content.warning = underGoal;
        content.text = AppFormat::bytes(free, units);
        break;
    case GaugeStyle::percent:
        content.symbol = underGoal ? warningSymbol : driveSymbol;
        content.text = percentText(free, total);
        break;
    case GaugeStyle::icon:
        content.symbol = underGoal ? warningSymbol : driveSymbol;
        break;
    }
    return content;
}

QString MenuLabel::percentText(std::int64_t free, std::int64_t total)
{
    // Example: 12,345 free of 100,000 gives 12.345, which rounds to 12, so the text reads "12%
    // free".
    const double share = std::round(double(free) / double(std::max<std::int64_t>(total, 1)) * 100.0);
    const std::int64_t n = Saturating::truncated(share);
    char digits[24];
    // 24 characters hold any 64-bit integer in decimal, sign included.
    const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
    return QString::fromLatin1(digits, end - digits) + QStringLiteral("% free");
}

QString MenuLabel::toolTip(const Content& content)
{
    // With no text (icon style, or no startup drive yet), the app's name stands in.
    return content.text.isEmpty() ? AppInfo::name() : content.text;
}

QImage MenuLabel::picture(const Content& content, const QColor& colour, int side, qreal devicePixelRatio)
{
    // The image holds side × ratio pixels but paints in logical units: at side 22 and ratio 2 it
    // is 44 by 44 pixels.
    QImage image(QSize(side, side) * devicePixelRatio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(devicePixelRatio);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    if (content.used) {
        const QImage gauge = MenuGaugeImage::make(*content.used, content.warning, devicePixelRatio);
        // The gauge is centred in the square, and its description is copied across so that the
        // picture carries it too.
        painter.drawImage(QPointF((side - MenuGaugeImage::width) / 2.0, (side - MenuGaugeImage::height) / 2.0), gauge);
        image.setText(QLatin1String(MenuGaugeImage::descriptionKey),
                      gauge.text(QLatin1String(MenuGaugeImage::descriptionKey)));
    } else {
        // The symbol fills the square less 2 on each side; its colour doesn't matter, since the
        // tint below replaces it.
        Symbols::paint(painter, QRectF(2, 2, side - 4, side - 4), content.symbol, Qt::black);
    }
    painter.end();
    // Like a template image: only the coverage counts, in the panel's text colour.
    return MenuGaugeImage::tinted(image, colour);
}

QIcon MenuLabel::icon(const Content& content, const QColor& colour)
{
    // Drawn at each screen's own pixel ratio: a picture scaled from another ratio breaks the bar's
    // thin outline.
    QList<qreal> ratios { 1.0, 2.0 };
    for (const QScreen* screen : QGuiApplication::screens())
        if (!ratios.contains(screen->devicePixelRatio()))
            ratios << screen->devicePixelRatio();
    QIcon out;
    for (const qreal ratio : ratios)
        out.addPixmap(QPixmap::fromImage(picture(content, colour, traySide, ratio)));
    return out;
}

MenuLabel::MenuLabel(AppServices& services, AppSignals& appSignals, AppDelegate& delegate, Scenes scenes,
                     QObject* parent)
    : QObject(parent)
    , services_(services)
    , delegate_(delegate)
    , scenes_(std::move(scenes))
    , tray_(std::make_unique<QSystemTrayIcon>())
    , menu_(std::make_unique<MenuView>(services, delegate, scenes_))
{
    connect(tray_.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // Either button opens the menu: the icon has no other menu.
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::Context)
            toggleMenu();
    });
    // A model step may change the free space or the goal; refresh() skips the redraw when nothing
    // shown has changed.
    connect(&services_.model, &Model::changed, this, &MenuLabel::refresh);
    // A screen that comes, or changes its scale, needs the picture at its pixel ratio.
    const auto redraw = [this] {
        // Cleared so that refresh() draws even though the content is the same.
        drawn_ = false;
        refresh();
    };
    // A new screen is both watched for later scale changes and drawn for at once.
    connect(qGuiApp, &QGuiApplication::screenAdded, this, [this, redraw](QScreen* screen) {
        connect(screen, &QScreen::logicalDotsPerInchChanged, this, redraw);
        redraw();
    });
    for (QScreen* screen : QGuiApplication::screens())
        connect(screen, &QScreen::logicalDotsPerInchChanged, this, redraw);

    statusRefresh_.setInterval(refreshInterval);
    // The timer only prompts the model; the icon follows through Model::changed.
    connect(&statusRefresh_, &QTimer::timeout, &services_.model, &Model::refreshStatus);
    statusRefresh_.start();

    connect(&appSignals, &AppSignals::showWindow, this, [this] {
        scenes_.openMain();
        delegate_.bringWindowsForward();
    });
    connect(&appSignals, &AppSignals::showSettings, this, [this] { scenes_.openSettings(); });

    // The first icon is in place before show() puts it in the tray.
    refresh();
}

MenuLabel::~MenuLabel() = default;

void MenuLabel::show()
{
    tray_->show();
}

void MenuLabel::refresh()
{
    const Preferences& preferences = services_.preferences;
    const Model& model = services_.model;
    // underGoal holds whenever the model reports a shortfall for the startup drive.
    Content now = content(model.status(), model.startupShort().has_value(), AppFormat::gaugeStyle(preferences),
                          AppFormat::freeSpaceSource(preferences), AppFormat::sizeUnits(preferences));
    // Same content as last drawn: the icon stays, sparing a rebuild of every pixmap.
    if (drawn_ && now == shown_)
        return;
    drawn_ = true;
    shown_ = std::move(now);
    // Tinted in the palette's window text colour, read afresh at each redraw.
    tray_->setIcon(icon(shown_, QGuiApplication::palette().color(QPalette::WindowText)));
    tray_->setToolTip(toolTip(shown_));
}

void MenuLabel::toggleMenu()
{
    // The panel, being a popup, closes itself on the press that lands on the icon;
    // closedByThisClick() keeps the activation that follows from opening it again.
    if (menu_->isVisible())
        menu_->close();
    else if (!menu_->closedByThisClick())
        openMenu();
}

void MenuLabel::openMenu()
{
    QRect icon = tray_->geometry();
    // A tray that reports no geometry gives an empty rectangle; the pointer's position then stands
    // in as a one-pixel icon.
    if (icon.isEmpty())
        icon = QRect(QCursor::pos(), QSize(1, 1));
    menu_->popUp(icon);
}

} // namespace Quandril::App
