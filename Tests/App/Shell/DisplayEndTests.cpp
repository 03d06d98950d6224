// The real app on a private X server that goes away while it works (a logout that ends the X
// server first, or the server's crash), alone or together with the session's SIGTERM, during its
// autopilot's clean-up of many caches or of one large one; and on a Wayland compositor that goes.

#include <QtTest>

#include "Support/EndScenarios.h"
#include "Support/RealGorrin.h"

using namespace Quandril::AppTesting;

class DisplayEndTests : public EndSuite {
    Q_OBJECT

private slots:
    // One function per case: Qt Test's time limit counts a function's rows together.
    void theDisplayGoingStopsTheCleanUpBetweenItems() { endCleanUpBetweenItems(Ending::displayGone); }
    void theDisplayGoingWithSigtermStopsTheCleanUpBetweenItems()
    {
        endCleanUpBetweenItems(Ending::displayGoneWithSigterm);
    }
    void theDisplayGoingMidItemLeavesHistoryTrueToTheDisk() { endCleanUpMidItem(Ending::displayGone); }
    void theCompositorGoingStopsTheCleanUpBetweenItems() { endCleanUpBetweenItems(Ending::compositorGone); }
};

QTEST_GUILESS_MAIN(DisplayEndTests)
#include "DisplayEndTests.moc"
