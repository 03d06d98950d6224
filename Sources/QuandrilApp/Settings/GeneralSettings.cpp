/*
 * Builds the General pane, tying each control to a preference or to the login item. The label
 * overloads give each enumeration case its on-screen text, and casePicker pairs that text with the
 * case's raw value, which is what bindChoice stores. The gauge radios store their raw value when
 * switched on, and are re-marked from the stored style whenever that key changes. Launch at login
 * goes through setLaunchAtLogin: it registers or unregisters the login item and, if that fails,
 * puts the box back to the item's real state and shows the error.
 */
#include "QuandrilApp/Settings/GeneralSettings.h"

#include <algorithm>

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QRadioButton>
#include <QVBoxLayout>

#include "QuandrilApp/Look/Toggles.h"
#include "QuandrilApp/Model/AppSettings.h"
#include "QuandrilApp/Model/Model.h"
#include "QuandrilApp/Platform/LoginItem.h"
#include "QuandrilApp/Platform/Preferences.h"

namespace Quandril::App {

using namespace SettingsUi;

namespace {

QString label(GaugeStyle style)
{
    switch (style) {
    case GaugeStyle::bar:
        return QStringLiteral("A bar, filling as space is used");
    case GaugeStyle::percent:
        return QStringLiteral("A percentage");
    case GaugeStyle::icon:
        return QStringLiteral("Just the icon (plain until space is short)");
    }
    // Reached only for a value outside the listed cases, which gets an empty label; the two
    // overloads below end the same way.
    return {};
}

QString label(FreeSpaceSource source)
{
    switch (source) {
    case FreeSpaceSource::finder:
        return QStringLiteral("The file manager's number (counts space the system can reclaim)");
    case FreeSpaceSource::strict:
        return QStringLiteral("df's strict number (only what's truly empty)");
    }
    return {};
}

QString label(SizeUnits units)
{
    switch (units) {
    case SizeUnits::decimal:
        return QStringLiteral("Decimal (GB, as Files shows them)");
    case SizeUnits::binary:
        return QStringLiteral("Binary (GiB, 1024-based)");
    }
    return {};
}

// A pop-up of every case of an enumeration, bound to its key; an unknown text shows the first case.
template <typename Cases>
QComboBox* casePicker(const Cases& cases, Model& model, const QString& key)
{
    auto* picker = new QComboBox;
    // Items follow the order of the cases collection, and each item's data is the raw text that
    // gets stored.
    for (const auto value : cases)
        picker->addItem(label(value), rawValue(value));
    bindChoice(picker, model, key, 0);
    return picker;
}

} // namespace

GeneralSettings::GeneralSettings(AppServices& services, QWidget* parent)
    : SettingsForm(parent)
    , services_(services)
{
    Preferences& preferences = services.preferences;

    SettingsSection* login = addSection();
    launchAtLogin_ = new QCheckBox(QStringLiteral("Launch Gorrin at login"));
    // The box is read from the login item rather than a preference, and is read again only after a
    // failed change.
    Toggles::show(*launchAtLogin_, services.loginItem.isEnabled());
    login->addRow(launchAtLogin_);
    // Hidden until a change fails.
    launchError_ = SettingsUi::label({}, TextStyle::caption, Tone::orange);
    launchError_->hide();
    login->addRow(launchError_);
    Toggles::follow(*launchAtLogin_, [this](bool on) { setLaunchAtLogin(on); });

    SettingsSection* gauge = addSection(QStringLiteral("Menu bar gauge"));
    auto* radios = new QWidget;
    auto* column = new QVBoxLayout(radios);
    column->setContentsMargins(0, 0, 0, 0);
    // A QButtonGroup is exclusive by default, so switching one radio on switches the one that was
    // on off.
    auto* group = new QButtonGroup(radios);
    for (const auto style : allGaugeStyles) {
        auto* radio = new QRadioButton(label(style));
        // The raw value on each radio is what gets compared with, and written to, the stored
        // style.
        radio->setProperty("value", rawValue(style));
        group->addButton(radio);
        column->addWidget(radio);
    }
    // Marks the one radio whose raw value matches the style read from preferences, and unmarks the
    // rest.
    const auto showStyle = [group, &preferences] {
        const QString chosen = rawValue(AppFormat::gaugeStyle(preferences));
        for (QAbstractButton* radio : group->buttons())
            Toggles::show(*radio, radio->property("value").toString() == chosen);
    };
    showStyle();
    // Each radio on its own: the group's signals pass the radios' blockers.
    for (QAbstractButton* radio : group->buttons())
        Toggles::follow(*radio, [radio, &preferences](bool on) {
            // The radio that the group switches off also reports, with on false, and stores
            // nothing.
            if (on)
                preferences.setString(QString(Keys::gaugeStyle), radio->property("value").toString());
        });
    // With the group as context, the connection ends when the group is destroyed.
    connect(&services.model, &Model::preferenceChanged, group, [showStyle](const QString& key) {
        if (key == Keys::gaugeStyle)
            showStyle();
    });
    auto* shows = new QWidget;
    auto* showsRow = new QHBoxLayout(shows);
    showsRow->setContentsMargins(0, 0, 0, 0);
    // AlignTop keeps "Shows" level with the first radio instead of centred on the column.
    showsRow->addWidget(SettingsUi::label(QStringLiteral("Shows"), TextStyle::body, {}, false), 0, Qt::AlignTop);
    showsRow->addStretch(1);
    showsRow->addWidget(radios);
    gauge->addRow(shows);

    SettingsSection* free = addSection(QStringLiteral("Free space"));
    // Where every drive's file system gives one free figure (as Linux's do), there is nothing to choose.
    QWidget* countAs = labelled(QStringLiteral("Count it as"),
                                casePicker(allFreeSpaceSources, services.model, QString(Keys::freeSpaceSource)));
    free->addRow(countAs);
    // Hides the picker unless some drive's two free counts differ; with no drives any_of is false,
    // so it is hidden. A drive with 120 GB free by one count and 100 GB by the other shows it.
    const auto showCountAs = [countAs, &model = services.model] {
        const auto& drives = model.status().drives;
        countAs->setVisible(std::any_of(drives.begin(), drives.end(), [](const DriveInfo& drive) {
            return drive.freeBytes != drive.strictFreeBytes;
        }));
    };
    showCountAs();
    // Checked again on every status, since drives come and go.
    connect(&services.model, &Model::statusChanged, countAs, showCountAs);
    free->addRow(labelled(QStringLiteral("Units"), casePicker(allSizeUnits, services.model, QString(Keys::sizeUnits))));
}

void GeneralSettings::setLaunchAtLogin(bool on)
{
    LoginItem& item = services_.loginItem;
    // Each call gives back an error text on failure and nothing on success.
    const std::optional<QString> failure = on ? item.register_() : item.unregister();
    if (!failure) {
        launchError_->hide();
        return;
    }
    // Show what is really registered; the toggle moves without asking for a change again.
    Toggles::show(*launchAtLogin_, item.isEnabled());
    // A failure text "permission denied" shows as "Couldn't change that: permission denied".
    launchError_->setText(QStringLiteral("Couldn't change that: ") + *failure);
    launchError_->show();
}

} // namespace Quandril::App
