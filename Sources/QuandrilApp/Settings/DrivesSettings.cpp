/*
 * Builds the drives pane: a checkbox per mounted drive saying whether it is watched, and a pop-up
 * naming the default drive to move files to. The watched set is one preference string of
 * comma-separated mount paths; watched reads it and toggled rewrites it, and an empty string means
 * every mounted drive. showDrives rebuilds both sections only when the model's status lists
 * different drives, and each checkbox re-reads the string whenever that key changes. The
 * constructor asks the model for a fresh status, so the rows fill in when statusChanged arrives.
 */
#include "QuandrilApp/Settings/DrivesSettings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>

#include "QuandrilApp/Look/Toggles.h"
#include "QuandrilApp/Model/Model.h"
#include "QuandrilApp/Platform/Preferences.h"

namespace Quandril::App {

using namespace SettingsUi;

namespace {

QString text(const std::string& value)
{
    return QString::fromStdString(value);
}

} // namespace

DrivesSettings::DrivesSettings(AppServices& services, QWidget* parent)
    : SettingsForm(parent)
    , services_(services)
{
    watch_ = addSection(QStringLiteral("Watch"));
    moving_ = addSection(QStringLiteral("Moving your files"));
    showDrives();
    connect(&services.model, &Model::statusChanged, this, &DrivesSettings::showDrives);
    // The drives mounted now, read off the GUI thread; the sections follow when it arrives.
    services.model.refreshStatus();
}

QStringList DrivesSettings::watched(const QString& stored, const std::vector<DriveInfo>& drives)
{
    QStringList paths;
    // Nothing stored means no choice has been made yet, so every mounted drive counts as watched.
    if (stored.isEmpty()) {
        for (const DriveInfo& drive : drives)
            paths << text(drive.path);
    } else {
        // Stored paths are kept even when their drive isn't mounted now; "/,/mnt/a,,/mnt/a" splits
        // to "/", "/mnt/a", "/mnt/a", and the next line drops the repeat.
        paths = stored.split(QLatin1Char(','), Qt::SkipEmptyParts);
    }
    paths.removeDuplicates();
    return paths;
}

QString DrivesSettings::toggled(const QString& stored, const std::vector<DriveInfo>& drives, const QString& path,
                                bool on)
{
    // Starts from the effective list, so the first change made from an empty store writes every
    // mounted drive out explicitly.
    QStringList paths = watched(stored, drives);
    if (on && !paths.contains(path))
        paths << path;
    if (!on)
        paths.removeAll(path);
    // Puts a missing startup drive back at the front. Example: nothing stored, drives "/"
    // (startup) and "/mnt/a", untick "/mnt/a": the list "/", "/mnt/a" loses "/mnt/a" and "/" is
    // stored.
    for (const DriveInfo& drive : drives)
        if (drive.isStartup && !paths.contains(text(drive.path)))
            paths.prepend(text(drive.path));
    return paths.join(QLatin1Char(','));
}

void DrivesSettings::showDrives()
{
    const std::vector<DriveInfo>& drives = services_.model.status().drives;
    // built_ makes the first call build even when both drive lists are empty.
    if (built_ && sameDrives(drives, shown_))
        return;
    built_ = true;
    // The row lambdas read shown_ through this, so they always work from the list kept here.
    shown_ = drives;
    watch_->clear();
    moving_->clear();
    Preferences& preferences = services_.preferences;
    const QString watchedKey = QString(Keys::watchedDrives);

    for (const DriveInfo& drive : drives) {
        auto* toggle = new QCheckBox(text(drive.name)
                                     + (drive.isStartup ? QStringLiteral(" (this computer)") : QString()));
        toggle->setProperty("drivePath", text(drive.path));
        // Two drives may share a name: the place each is mounted at tells them apart.
        toggle->setAccessibleDescription(text(drive.path));
        watch_->addRow(toggle);
        if (drive.isStartup) {
            // The startup drive is always watched.
            toggle->setChecked(true);
            // Disabled so it can't be unticked; the stored string is never consulted for it.
            toggle->setEnabled(false);
            continue;
        }
        // Reads the stored string afresh on every call, so it follows changes made by other rows
        // or from elsewhere.
        const auto show = [this, toggle, &preferences, watchedKey, path = text(drive.path)] {
            Toggles::show(*toggle, watched(preferences.string(watchedKey, {}), shown_).contains(path));
        };
        show();
        // A user's tick or untick rewrites the whole stored list through toggled.
        Toggles::follow(*toggle, [this, &preferences, watchedKey, path = text(drive.path)](bool on) {
            preferences.setString(watchedKey, toggled(preferences.string(watchedKey, {}), shown_, path, on));
        });
        // The checkbox is the connection's context, so Qt drops the connection once that row is
        // destroyed.
        connect(&services_.model, &Model::preferenceChanged, toggle, [show, watchedKey](const QString& key) {
            if (key == watchedKey)
                show();
        });
    }
    watch_->addRow(
        note(QStringLiteral("The computer is always watched. Unticking a drive just leaves it out of the gauge "
                            "and autopilot; scanning it by hand still works.")));

    auto* moveTo = new QComboBox;
    // Choices are keyed by drive name, not path, and "Ask each time" stores an empty name.
    moveTo->addItem(QStringLiteral("Ask each time"), QString());
    for (const DriveInfo& drive : services_.model.externals())
        moveTo->addItem(text(drive.name), text(drive.name));
    // A stored name that no mounted drive has shows no choice, and stays stored.
    bindChoice(moveTo, services_.model, QString(Keys::defaultMoveToDrive), -1);
    moving_->addRow(labelled(QStringLiteral("Move to, by default"), moveTo));
    moving_->addRow(note(QStringLiteral("Pre-fills the drive picker when you free up space or move something; you can "
                                        "always change it there.")));
}

} // namespace Quandril::App
