#include "varnakresources.h"

#include <QtGlobal>

// Q_INIT_RESOURCE must be used outside any namespace.
static bool registerResources()
{
    Q_INIT_RESOURCE(varnak_resources);
    Q_INIT_RESOURCE(varnak_generated);
    return true;
}

void varnakInitResources()
{
    static const bool registered = registerResources();
    Q_UNUSED(registered);
}
