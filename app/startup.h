#pragma once

#include "app/identity.h"

#include <QStringList>

class QApplication;
class QCommandLineParser;
class QCoreApplication;

namespace varnak
{

// Command-line options of the program, in the order the help text lists them.
struct StartupOptions {
    bool developer = false; // --tabrox (hidden)
    bool dfu = false;
    bool reset = false;
    QString lang;
};

// Sets organization, application name and version (they key the settings
// store) and adds the application's folder to the plug-in search path.
void setApplicationIdentity(QCoreApplication &app);

// Adds the program's options to `parser` (help and version included).
void addOptions(QCommandLineParser &parser);

// Whether the arguments ask for the command-line flash (--flash), which runs
// without a window and so without a display.
bool wantsCommandLineFlash(const QStringList &arguments);

// varnak --dfu --flash FILE [--yes]: flashes without a window and returns
// one of CommandLineFlash's exit codes.
int runCommandLineFlash(QCoreApplication &app, const QStringList &arguments);

// Everything after the application object: command line, settings reset,
// language, then the loop of windows. Returns the process exit code.
int runStartup(QApplication &app, const QStringList &arguments);

} // namespace varnak
