// Entry point of the window module (see desktopmodule.h): everything that
// needs a display starts here.
#include "cli/desktopmodule.h"
#include "desktop/startup.h"

#include <QApplication>
#include <QByteArrayList>
#include <QNetworkAccessManager>
#include <QWindow>

namespace
{

// Qt defaults that cost this program without serving it; a variable the
// user set keeps his value.
// - Nothing here draws with OpenGL, yet the xcb plug-in loads Mesa (about
//   50 MB) for every window.
// - The update check's QNetworkAccessManager makes Qt poll the network
//   interfaces every 10 s on a thread of its own, for an online state that
//   nothing here reads.
// - Shared-memory images make each repaint of a region wait for the X
//   server before the next one (a round trip): two wake-ups of the program
//   for every LED blink in the window and in the tray. The window's repaints
//   are small; sent on the connection they need no answer.
constexpr struct {
    const char *name;
    const char *value;
} kQuietDefaults[] = {
    {"QT_XCB_GL_INTEGRATION", "none"},
    {"QT_BEARER_POLL_TIMEOUT", "2147483647"},
    {"QT_XCB_NO_MITSHM", "1"},
};

} // namespace

extern "C" Q_DECL_EXPORT int varnak_desktop_main(int *argc, char **argv)
{
    QByteArrayList setHere;
    for (const auto &variable : kQuietDefaults) {
        if (qEnvironmentVariableIsEmpty(variable.name)) {
            qputenv(variable.name, variable.value);
            setHere << variable.name;
        }
    }
    QApplication app(*argc, argv);
    // Qt reads them once, when it connects to the X server (above), makes
    // its first OpenGL-capable X window and its first network manager: all
    // are made here, so that programs
    // started later from here (a text viewer, a browser) do not inherit the
    // variables.
    if (!setHere.isEmpty()) {
        if (QGuiApplication::platformName() == QLatin1String("xcb")) {
            QWindow probe;
            probe.setSurfaceType(QSurface::OpenGLSurface);
            probe.create();
        }
        QNetworkAccessManager network;
        for (const QByteArray &name : setHere)
            qunsetenv(name.constData());
    }
    varnak::setApplicationIdentity(app);
    return varnak::runStartup(app, app.arguments());
}
