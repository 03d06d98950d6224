/*
 * `prepare` turns a setup name into a state for a settings pane: drives on the fake machine,
 * scripted status and catalog answers, stored preferences, the login item, notification permission
 * and protected paths. Checks with `contains` let a combined name such as "externals, goals" pick
 * up "externals" too, while checks with `==` select one-off states. A name that matches none of
 * the checks leaves the fixture as it is. `showAndSettle` then sizes and shows the pane and waits
 * both for the fixture to settle and for the layout.
 */
#include "Support/SettingsStates.h"

#include <QtTest>

#include "QuandrilApp/Model/Model.h"
#include "QuandrilApp/Platform/PreferenceKeys.h"
#include "QuandrilApp/Platform/Preferences.h"
#include "Support/LayoutFit.h"
#include "Support/ServicesFixture.h"

namespace Quandril::AppTesting {

using namespace Quandril::App;

namespace {

// Decimal gigabytes, as drive sizes are given below.
const std::int64_t GB = 1'000'000'000;

} // namespace

void prepare(const QString& setup, ServicesFixture& f)
{
    auto& machine = f.machine();
    auto& preferences = *f.preferences();
    if (setup.contains("externals")) {
        // Two drives share the name "Backup" and differ only in their mount points, the second
        // with " 1".
        machine.drive("Backup", "/Volumes/Backup", 2000 * GB, 1200 * GB);
        machine.drive("Backup", "/Volumes/Backup 1", 500 * GB, 100 * GB);
    }
    if (setup.contains("two counts")) {
        // A status whose last two figures differ (150 and 100 GB), unlike "root named /", where
        // both are 150.
        f.modelFixture.engine->onStatus = [](const Mac&) {
            ScanReport report;
            report.drives = { { "Macintosh HD", "/", true, 500 * GB, 150 * GB, 100 * GB } };
            return report;
        };
    }
    if (setup.contains("stored oddities")) {
        // These preferences are written directly, so the pane reads them as if stored by an
        // earlier run.
        preferences.setString(QString(Keys::gaugeStyle), "Percent");
        preferences.setString(QString(Keys::sizeUnits), "binary");
        preferences.setInteger(QString(Keys::freeSpaceSource), 1);
        f.loginItem.enabled = true;
    }
    if (setup == "externals, goals") {
        // "No goal" on the startup drive leaves its note as it is.
        preferences.setString(Keys::goal(machine.root()), "");
        // The goal key is built from the fake machine's root plus the mount point, because its
        // drives lie under that root.
        preferences.setString(Keys::goal(machine.root() + "/Volumes/Backup"), "20%");
    }
    if (setup == "externals, choices made") {
        // The stored list has empty entries, a space before one path and a drive, "Gone", that the
        // machine lacks. `<root>` is replaced with the fake root.
        preferences.setString(QString(Keys::watchedDrives),
                              QString(",,<root>, <root>/Volumes/Backup,<root>/Volumes/Backup 1,<root>/Volumes/Gone,")
                                  .replace("<root>", QString::fromStdString(machine.root())));
        // The default move-to drive names the drive that isn't there.
        preferences.setString(QString(Keys::defaultMoveToDrive), "Gone");
    }
    if (setup == "root named /") {
        f.modelFixture.engine->onStatus = [](const Mac&) {
            ScanReport report;
            report.drives = { { "/", "/", true, 500 * GB, 150 * GB, 150 * GB } };
            return report;
        };
    }
    if (setup == "no drives")
        f.modelFixture.engine->onStatus = [](const Mac&) { return ScanReport(); };
    if (setup == "on, every 7 minutes") {
        preferences.setBoolean(QString(Keys::autopilotEnabled), true);
        preferences.setInteger(QString(Keys::autopilotIntervalMinutes), 7);
    }
    if (setup == "no catalog")
        f.modelFixture.engine->onCatalog = [] { return std::optional<Catalog>(); };
    if (setup == "catalog") {
        f.modelFixture.engine->onCatalog = [] {
            Catalog catalog = AppTesting::smallCatalog();
            catalog.protected_ = { { "/System", "macOS itself" }, { "~/.ssh", "your SSH keys" } };
            return std::optional(catalog);
        };
    }
    // Each name's index is the enum's raw value (for example, "denied" gives 1), so the order of
    // this list must stay.
    const QStringList auths { "not determined", "denied", "authorized", "provisional" }; // by raw value
    if (auths.contains(setup))
        f.notifier.auth = NotificationAuth(auths.indexOf(setup));
    if (setup == "catalog" || setup == "no catalog") {
        // Both catalog states get the same two protected paths, one of them on the Backup drive.
        f.services().model.addProtectedPath("~/Documents/Taxes");
        f.services().model.addProtectedPath("/Volumes/Backup/Photos");
    }
}

void showAndSettle(QWidget& widget, ServicesFixture& f)
{
    // 530 is the width; the tall height leaves the content room to lay out. If `settle` fails,
    // `QVERIFY` returns from this function before the layout wait.
    widget.resize(530, 2000);
    widget.show();
    QVERIFY(f.settle());
    QVERIFY(AppTesting::waitForLayout(&widget));
}

} // namespace Quandril::AppTesting
