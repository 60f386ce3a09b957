#include "testsupport.h"

#include "app/identity.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QTimer>

namespace varnak::test {

ScratchHome::ScratchHome()
{
    const QString root = dir.path();
    const QByteArray home = QFile::encodeName(root);
    qputenv("HOME", home);
    qputenv("XDG_CONFIG_HOME", home + "/.config");
    qputenv("XDG_DATA_HOME", home + "/.local/share");
    qputenv("XDG_CACHE_HOME", home + "/.cache");
    qputenv("VARNAK_SIM_DIR", QFile::encodeName(simDir()));
    QDir().mkpath(simDir());
}

void setIdentity()
{
    QCoreApplication::setOrganizationName(QString::fromLatin1(kOrganizationName));
    QCoreApplication::setApplicationName(QString::fromLatin1(kApplicationName));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(kApplicationVersion));
}

std::shared_ptr<ModalSeen> answerNextModal(QMessageBox::StandardButton button, int timeoutMs)
{
    auto seen = std::make_shared<ModalSeen>();
    auto *poll = new QTimer(qApp);
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    poll->setInterval(10);
    QObject::connect(poll, &QTimer::timeout, poll, [=]() {
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal) {
            if (clock->elapsed() > timeoutMs)
                poll->deleteLater();
            return;
        }
        poll->stop();
        poll->deleteLater();
        seen->seen = true;
        seen->title = modal->windowTitle();
        seen->className = QString::fromLatin1(modal->metaObject()->className());
        if (auto *box = qobject_cast<QMessageBox *>(modal)) {
            seen->text = box->text();
            QAbstractButton *b = box->button(button);
            if (b)
                b->click();
            else
                box->reject();
        } else if (auto *dialog = qobject_cast<QDialog *>(modal)) {
            if (button == QMessageBox::Ok || button == QMessageBox::Yes)
                dialog->accept();
            else
                dialog->reject();
        } else {
            modal->close();
        }
    });
    poll->start();
    return seen;
}

} // namespace varnak::test
