#pragma once

#include "base/startoptions.h"

class QCoreApplication;

namespace varnak
{

// varnak --headless: the board, the journal and the web server on a
// QCoreApplication, behind the single-instance guard. Returns the process
// exit code: 0 after SIGTERM or SIGINT or after handing over to a running
// instance, 1 when the HID layer cannot be initialised.
int runHeadless(QCoreApplication &app, const StartupOptions &options);

} // namespace varnak
