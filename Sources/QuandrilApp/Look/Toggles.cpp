#include "QuandrilApp/Look/Toggles.h"

#include <QAbstractButton>
#include <QSignalBlocker>

namespace Quandril::App::Toggles {

void follow(QAbstractButton& button, const std::function<void(bool)>& changed)
{
    QObject::connect(&button, &QAbstractButton::toggled, &button, changed);
}

void show(QAbstractButton& button, bool on)
{
    const QSignalBlocker quiet(&button);
    button.setChecked(on);
}

} // namespace Quandril::App::Toggles
