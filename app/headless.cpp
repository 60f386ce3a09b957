/*
 * A later start asks the running instance to show itself and returns 0; the first start returns 1,
 * since this mode is not built.
 */
#include "app/headless.h"

#include "app/singleapphandler.h"

#include <QTextStream>

namespace varnak
{

int runHeadless(QCoreApplication &, const StartupOptions &)
{
    SingleAppHandler guard;
    if (!guard.claimInstance()) {
        guard.sendMessage(QStringLiteral("show"));
        return 0;
    }
    QTextStream(stderr) << "varnak: the headless mode is not built yet\n";
    return 1;
}

} // namespace varnak
