#include "app/startup.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    varnak::setApplicationIdentity(app);
    return varnak::runStartup(app, app.arguments());
}
