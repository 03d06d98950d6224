/*
 * Offers one toggle for cloud access, read from and written to the model rather than preferences;
 * the pane keeps no state of its own.
 */
#include "QuandrilApp/Settings/ICloudSettingsTab.h"

#include <QCheckBox>
#include <QLabel>

#include "QuandrilApp/Look/Toggles.h"
#include "QuandrilApp/Model/Model.h"

namespace Quandril::App {

ICloudSettingsTab::ICloudSettingsTab(AppServices& services, QWidget* parent)
    : SettingsForm(parent)
{
    Model& model = services.model;
    SettingsSection* section = addSection();
    auto* toggle = new QCheckBox(QStringLiteral("Let Gorrin look into iCloud"));
    section->addRow(toggle);
    section->addRow(SettingsUi::note(QStringLiteral(
        "Off by default. On, Gorrin reads iCloud's own list of files — names, sizes, whether each is only in the "
        "cloud — without downloading anything to look. Nothing leaves iCloud except files you choose, and each is "
        "checked and parked on a drive before it's removed. See the iCloud tab for the rest.")));

    // Re-marked on every settingsChanged, so a change made elsewhere shows here too.
    const auto show = [toggle, &model] { Toggles::show(*toggle, model.cloudEnabled()); };
    show();
    connect(&model, &Model::settingsChanged, toggle, show);
    Toggles::follow(*toggle, [&model](bool on) {
        model.setCloudEnabled(on);
        // Switching on also starts a cloud scan at once; switching off starts nothing.
        if (on)
            model.scanCloud();
    });
}

} // namespace Quandril::App
