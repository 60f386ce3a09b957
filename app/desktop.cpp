// Entry point of the window module (see desktopmodule.h): everything that
// needs a display starts here.
#include "app/desktopmodule.h"
#include "app/startup.h"

#include <QApplication>
#include <QTimer>

extern "C" Q_DECL_EXPORT int varnak_desktop_main(int *argc, char **argv)
{
    // Nothing here draws with OpenGL, yet Qt's xcb plug-in loads Mesa (about
    // 50 MB) for every window unless told not to; a user who sets the
    // variable keeps his choice.
    const bool noGl = qEnvironmentVariableIsEmpty("QT_XCB_GL_INTEGRATION");
    if (noGl)
        qputenv("QT_XCB_GL_INTEGRATION", "none");
    QApplication app(*argc, argv);
    // The plug-in reads the variable when it makes its first window, before
    // the first event loop turns; programs started later from here (a text
    // viewer, a browser) must not inherit it.
    if (noGl)
        QTimer::singleShot(0, &app, []() { qunsetenv("QT_XCB_GL_INTEGRATION"); });
    varnak::setApplicationIdentity(app);
    return varnak::runStartup(app, app.arguments());
}
