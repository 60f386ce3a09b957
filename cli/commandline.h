#pragma once

#include "base/startoptions.h"

#include <QStringList>

#include <functional>

class QCommandLineParser;
class QCoreApplication;
class QTextStream;

namespace varnak
{

// Which application object a start needs. Everything that can run without a
// display (help, version, command-line errors, the command-line flash, the
// headless mode, a settings reset on a machine without a display) runs on a
// QCoreApplication and never loads the widgets; only the windows need a
// QApplication.
enum class LaunchKind {
    Console,
    Desktop,
};

// Adds the program's options to `parser` (help and version included).
void addOptions(QCommandLineParser &parser);

// Processes `arguments` with the program's options (help, version and
// errors print and end the process, as Qt's parser does).
StartupOptions parseOptions(QCommandLineParser &parser, const QStringList &arguments);

// Whether a window can be shown: an X or Wayland display, or a platform the
// user named (QT_QPA_PLATFORM, -platform). Read from the environment.
bool displayAvailable();

// Decided from the raw arguments, before any application object exists.
LaunchKind launchKind(const QStringList &arguments, bool display);

// Options that make no sense together (--yes alone, --headless with --dfu):
// prints the one-line error and returns true.
bool misusedOptions(const StartupOptions &options, QTextStream &err);

// varnak --dfu --flash FILE [--yes]: flashes without a window and returns
// one of CommandLineFlash's exit codes.
int runCommandLineFlash(QCoreApplication &app, const QStringList &arguments);

// varnak --check-health: runs every configured health check once, prints
// where they ran, each result and what the running program would do; pings
// nothing. 0 when healthy (or nothing is configured), 1 when a check failed,
// 2 on a configuration error. Run by root where the system unit is installed
// (or with `unit`), it runs itself inside that unit's sandbox; `inUnit`
// says it runs there already.
int runHealthCheck(QTextStream &out, const QString &unit = QString(),
                   const QString &inUnit = QString());

// varnak --reset-health: resets before now no longer count towards the
// reset-loop cap (a forced observe mode ends); in the unit as above.
int resetHealth(QTextStream &out, const QString &unit = QString(),
                const QString &inUnit = QString());

// Everything a Console start does after the application object: help,
// version and errors, the command-line flash, the headless mode, or a
// settings reset. Returns the process exit code.
int runConsole(QCoreApplication &app, const QStringList &arguments);

} // namespace varnak
