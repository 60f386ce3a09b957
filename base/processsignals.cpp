/*
 * Builds one action with SIG_IGN and an empty mask and applies it to SIGPIPE and SIGXFSZ in turn,
 * without keeping their previous actions.
 */
#include "base/processsignals.h"

#include <QtGlobal>

#ifdef Q_OS_UNIX
#include <csignal>
#include <cstring>
#endif

namespace varnak
{

void ignoreWriteFailureSignals()
{
#ifdef Q_OS_UNIX
    struct sigaction ignore;
    std::memset(&ignore, 0, sizeof ignore);
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    for (int signal : {SIGPIPE, SIGXFSZ})
        sigaction(signal, &ignore, nullptr);
#endif
}

} // namespace varnak
