#pragma once

#include "cli/commandline.h"

#include <QStringList>

class QApplication;

namespace varnak
{

// Everything after the application object: command line, settings reset,
// language, then the loop of windows. Returns the process exit code.
int runStartup(QApplication &app, const QStringList &arguments);

} // namespace varnak
