#pragma once

#include "base/identity.h"

#include <QString>

#include <functional>

class QCoreApplication;
class QTextStream;

namespace varnak
{

// Command-line options of the program, in the order the help text lists them.
struct StartupOptions {
    bool developer = false; // --tabrox (hidden)
    bool dfu = false;
    bool reset = false;
    bool headless = false;
    bool yes = false;
    QString lang;
};

// Sets organization, application name and version (they key the settings
// store) and adds the application's folder to the plug-in search path.
void setApplicationIdentity(QCoreApplication &app);

// Writes "UI/Language": the --lang value, or the system locale when unset.
void storeLanguage(const QString &lang);

// --reset without a window: asks on the terminal, clears the settings on
// yes. `yes` answers the question. Without a terminal on standard input and
// without `yes` the answer is no. Returns whether the settings were cleared.
// `ask` replaces the terminal (tests); it gets the question. A settings file
// that cannot be written (or read) is said on `out` and sets `failed`.
bool resetSettingsOnTerminal(bool yes, QTextStream &out,
                             const std::function<bool(const QString &)> &ask = {},
                             bool *failed = nullptr);

} // namespace varnak
