#pragma once

#include <QMessageBox>
#include <QString>
#include <QTemporaryDir>
#include <QVector>
#include <memory>

namespace varnak::test
{

// Redirects HOME, the XDG folders and the simulated board's control folder
// into a fresh temporary directory, so no test touches the user's settings,
// journal or boards. Create it before the application object.
class ScratchHome
{
public:
    ScratchHome();
    QString path() const { return dir.path(); }
    // Control folder of the simulated board (VARNAK_SIM_DIR).
    QString simDir() const { return dir.path() + QStringLiteral("/sim"); }

private:
    QTemporaryDir dir;
};

// Sets organization, application name and version as start-up does.
void setIdentity();

// A test binary run alone without a display (no QT_QPA_PLATFORM, DISPLAY
// or WAYLAND_DISPLAY) takes the offscreen platform instead of aborting.
// Returns whether it did.
bool offscreenWithoutDisplay();

// What a modal box showed before it was answered.
struct ModalSeen {
    bool seen = false;
    QString title;
    QString text;
    QString className;
};

// Answers the next modal widget that becomes active within timeoutMs: a
// QMessageBox gets a click on `button`; any other QDialog is accepted when
// `button` is Ok/Yes and rejected otherwise. Returns a record that is filled
// in when the box was answered.
std::shared_ptr<ModalSeen> answerNextModal(QMessageBox::StandardButton button,
                                           int timeoutMs = 10000);

// Answers the next modal widgets one after the other, each with the next
// button of the list (a box shown twice counts once). The record grows as
// they are answered.
std::shared_ptr<QVector<ModalSeen>> answerModals(const QList<QMessageBox::StandardButton> &buttons,
                                                 int timeoutMs = 10000);

} // namespace varnak::test
