#pragma once

// The states the settings panes are shown in by their tests, by name ("externals", "catalog",
// "no drives", …), and a pane shown as a window of the settings detail's size.

#include <QString>

class QWidget;

namespace Quandril::AppTesting {

class ServicesFixture;

void prepare(const QString& setup, ServicesFixture& f);
// Shows a widget as a window of the settings detail's size and lets pending answers arrive.
void showAndSettle(QWidget& widget, ServicesFixture& f);

} // namespace Quandril::AppTesting
