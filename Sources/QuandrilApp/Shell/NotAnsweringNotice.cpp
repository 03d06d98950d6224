#include "QuandrilApp/Shell/NotAnsweringNotice.h"

#include <QEventLoop>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>

#include "QuandrilApp/Platform/Notifier.h"

namespace Quandril::App::NotAnsweringNotice {

bool windowsAreSeen()
{
    const QString platform = QGuiApplication::platformName();
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

void tell(DesktopNotifier& notifier, bool boxSeen, std::chrono::milliseconds shown)
{
    QEventLoop loop;
    QPointer<QMessageBox> box;
    bool answered = false;
    const auto fallBack = [&] {
        if (answered)
            return;
        answered = true;
        if (!boxSeen) {
            loop.quit();
            return;
        }
        box = new QMessageBox(QMessageBox::Information, title, title, QMessageBox::Ok);
        box->setInformativeText(body);
        box->setTextFormat(Qt::PlainText);
        box->setAttribute(Qt::WA_DeleteOnClose);
        QObject::connect(box, &QDialog::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(shown, box, &QMessageBox::close);
        box->show();
        box->raise();
        box->activateWindow();
    };
    notifier.post(title, body, &loop, [&](bool taken) {
        if (!taken) {
            fallBack();
        } else if (!answered) {
            answered = true;
            loop.quit();
        }
    });
    // A server that never answers must not hold the launch up.
    QTimer::singleShot(serverPatience, &loop, fallBack);
    loop.exec();
    delete box;
}

} // namespace Quandril::App::NotAnsweringNotice
