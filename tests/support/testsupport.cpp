/*
 * Isolates a test run and answers modal boxes for it. ScratchHome moves HOME, the XDG folders, the
 * runtime folder and the simulator folder into its temporary directory; offscreenWithoutDisplay
 * and setIdentity prepare the platform and the application's names. answerModals polls every 10 ms
 * for a new active modal widget, answers it with the next listed button and records what it
 * showed; answerNextModal wraps it for a single button and copies that one record out.
 */
#include "testsupport.h"

#include "base/identity.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>

namespace varnak::test
{

// Everything is set in the constructor, so the variables are in place before the application
// object reads them.
ScratchHome::ScratchHome()
{
    const QString root = dir.path();
    const QByteArray home = QFile::encodeName(root);
    qputenv("HOME", home);
    qputenv("XDG_CONFIG_HOME", home + "/.config");
    qputenv("XDG_DATA_HOME", home + "/.local/share");
    qputenv("XDG_CACHE_HOME", home + "/.cache");
    // The single-instance guard's socket and locks (private, like the real one).
    QDir().mkpath(root + QStringLiteral("/run"));
    QFile::setPermissions(root + QStringLiteral("/run"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", home + "/run");
    qputenv("VARNAK_SIM_DIR", QFile::encodeName(simDir()));
    QDir().mkpath(simDir());
}

bool offscreenWithoutDisplay()
{
    // An existing QT_QPA_PLATFORM counts even when empty; DISPLAY and WAYLAND_DISPLAY count only
    // when not empty.
    if (qEnvironmentVariableIsSet("QT_QPA_PLATFORM") || !qEnvironmentVariableIsEmpty("DISPLAY") ||
        !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        return false;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return true;
}

void setIdentity()
{
    QCoreApplication::setOrganizationName(QString::fromLatin1(kOrganizationName));
    QCoreApplication::setApplicationName(QString::fromLatin1(kApplicationName));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(kApplicationVersion));
}

namespace
{

void answer(QWidget *modal, QMessageBox::StandardButton button, ModalSeen &seen)
{
    seen.seen = true;
    seen.title = modal->windowTitle();
    seen.className = QString::fromLatin1(modal->metaObject()->className());
    if (auto *box = qobject_cast<QMessageBox *>(modal)) {
        seen.text = box->text();
        // A button the box does not have is answered by rejecting the box.
        if (QAbstractButton *b = box->button(button))
            b->click();
        else
            box->reject();
    } else if (auto *dialog = qobject_cast<QDialog *>(modal)) {
        // Dialogs other than message boxes know no buttons, so only Ok and Yes mean accept.
        if (button == QMessageBox::Ok || button == QMessageBox::Yes)
            dialog->accept();
        else
            dialog->reject();
    } else {
        modal->close();
    }
}

} // namespace

std::shared_ptr<QVector<ModalSeen>> answerModals(const QList<QMessageBox::StandardButton> &buttons,
                                                 int timeoutMs)
{
    auto seen = std::make_shared<QVector<ModalSeen>>();
    auto pending = std::make_shared<QList<QMessageBox::StandardButton>>(buttons);
    // Holds the widget answered last, so a box still shown on the next tick is not answered twice;
    // QPointer turns null when it is deleted.
    auto last = std::make_shared<QPointer<QWidget>>();
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    auto *poll = new QTimer(qApp);
    poll->setInterval(10);
    QObject::connect(poll, &QTimer::timeout, poll, [=]() {
        QWidget *modal = QApplication::activeModalWidget();
        if (modal && modal != last->data() && modal->isVisible()) {
            *last = modal;
            ModalSeen record;
            // Each answer consumes one button of the list.
            answer(modal, pending->takeFirst(), record);
            seen->append(record);
            // The timeout counts from the last answer: with 10000 ms the second box may come up to
            // 10 s after the first was answered.
            clock->restart();
        }
        if (pending->isEmpty() || clock->elapsed() > timeoutMs) {
            poll->stop();
            // The timer is parented to qApp and removes itself once finished.
            poll->deleteLater();
        }
    });
    poll->start();
    return seen;
}

std::shared_ptr<ModalSeen> answerNextModal(QMessageBox::StandardButton button, int timeoutMs)
{
    auto seen = std::make_shared<ModalSeen>();
    auto all = answerModals({button}, timeoutMs);
    // The single record is copied out once the box has been answered.
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    auto *watch = new QTimer(qApp);
    watch->setInterval(10);
    // If the time runs out with no answer, the returned record keeps seen false.
    QObject::connect(watch, &QTimer::timeout, watch, [=]() {
        if (!all->isEmpty() || clock->elapsed() > timeoutMs) {
            if (!all->isEmpty())
                *seen = all->first();
            watch->stop();
            watch->deleteLater();
        }
    });
    watch->start();
    return seen;
}

} // namespace varnak::test
