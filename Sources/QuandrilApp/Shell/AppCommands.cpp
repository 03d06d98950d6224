/*
 * Fills the main window's menu bar with an application menu and a Help menu, wiring each item to
 * AppDelegate, the settings opener or UrlOpener. It also gives the settings window the Quit
 * shortcut and asks the delegate to centre it when shown. An F10 action opens the application menu
 * on its first real item, except where the menu bar is native.
 */
#include "QuandrilApp/Shell/AppCommands.h"

#include <QAction>
#include <QKeySequence>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>

#include "QuandrilApp/Platform/AppInfo.h"
#include "QuandrilApp/Platform/UrlOpener.h"
#include "QuandrilApp/Shell/AppDelegate.h"

namespace Quandril::App::AppCommands {

void install(QMainWindow& window, QWidget& settingsWindow, AppDelegate& delegate, UrlOpener& urls,
             std::function<void()> openSettings)
{
    QMenuBar* bar = window.menuBar();

    QMenu* app = bar->addMenu(AppInfo::name());
    // With the delegate as context, the connection ends if the delegate goes first.
    QObject::connect(app->addAction(QStringLiteral("Check for Updates…")), &QAction::triggered, &delegate,
                     [&delegate] { delegate.checkForUpdates(true); });
    app->addSeparator();
    QAction* settings = app->addAction(QStringLiteral("Settings…"));
    settings->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    // The menu role lets Qt move the item to where the platform keeps such entries.
    settings->setMenuRole(QAction::PreferencesRole);
    // The opener is moved into the connection, and the window is its context.
    QObject::connect(settings, &QAction::triggered, &window, std::move(openSettings));
    app->addSeparator();
    QAction* quit = app->addAction(QStringLiteral("Quit Gorrin"));
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    quit->setMenuRole(QAction::QuitRole);
    QObject::connect(quit, &QAction::triggered, &delegate, &AppDelegate::quit);
    // A shortcut belongs to the window its action is added to, so Ctrl+Q works in the settings
    // window only because the same action is added there too.
    settingsWindow.addAction(quit);
    delegate.centreWhenShown(settingsWindow);

    // F10 opens the menu bar on its first item, as the desktop's windows do; a menu bar the
    // desktop shows itself (a global menu) is the desktop's to open.
    auto* menus = new QAction(&window);
    menus->setShortcut(QKeySequence(Qt::Key_F10));
    window.addAction(menus);
    QObject::connect(menus, &QAction::triggered, bar, [bar, app] {
        // A native menu bar isn't drawn by this widget, so there is nothing to activate.
        if (bar->isNativeMenuBar())
            return;
        bar->setActiveAction(app->menuAction());
        // Separators are skipped: the first real item becomes active, and later ones are left
        // alone.
        for (QAction* item : app->actions())
            if (!item->isSeparator()) {
                app->setActiveAction(item);
                break;
            }
    });

    QMenu* help = bar->addMenu(QStringLiteral("Help"));
    QObject::connect(help->addAction(QStringLiteral("Gorrin Help")), &QAction::triggered, &window,
                     [&urls] { urls.open(AppInfo::faqUrl()); });
    QObject::connect(help->addAction(QStringLiteral("What's New")), &QAction::triggered, &window,
                     [&urls] { urls.open(AppInfo::changelogUrl()); });
}

} // namespace Quandril::App::AppCommands
