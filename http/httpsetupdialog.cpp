#include "httpsetupdialog.h"

#include "qmuhttpserver.h"
#include "ui_httpsetupdialog.h"

#include <QDesktopServices>
#include <QSettings>
#include <QUrl>

using namespace varnak::http;

namespace
{

uint storedPort()
{
    return QSettings().value(QLatin1String(kPortKey), kDefaultPort).toUInt();
}

QString address(uint port)
{
    return QStringLiteral("http://localhost:%1").arg(port);
}

} // namespace

HttpSetupDialog::HttpSetupDialog(QWidget *parent)
    : QDialog(parent), ui(std::make_unique<Ui::HttpSetupDialog>())
{
    ui->setupUi(this);
    // Both buttons stay disabled until setServer() gets a non-null server, so a dialog without one
    // offers neither.
    ui->srvEnableButton->setEnabled(false);
    ui->srvOpenButton->setEnabled(false);
    ui->srvAddressLabel->setOpenExternalLinks(true);
    ui->srvAddressLabel->setText(QString());
    ui->srvAddressLabel->setStyleSheet(QLatin1String(kAddressLabelStyle));
    ui->srvAddressLabel->setAlignment(Qt::AlignCenter);
}

HttpSetupDialog::~HttpSetupDialog() = default;

void HttpSetupDialog::setServer(QMUHttpServer *srv)
{
    if (!srv)
        return;
    server = srv;
    const uint port = storedPort();
    ui->srvPortSpin->setValue(int(port));
    // Exactly one of the two buttons ends up enabled, depending on whether the server runs.
    ui->srvEnableButton->setEnabled(!server->isRunning());
    ui->srvOpenButton->setEnabled(server->isRunning());
    if (server->isRunning())
        showAddress(port);
}

void HttpSetupDialog::showAddress(uint port)
{
    const QString url = address(port);
    ui->srvAddressLabel->setText(
        QStringLiteral("<a href=\"%1\" style=\"text-decoration: none; color: #0099de;\">%1</a>")
            .arg(url));
}

void HttpSetupDialog::on_srvEnableButton_clicked()
{
    if (server) {
        QSettings().setValue(QLatin1String(kRunKey), true);
        // The address shown uses the stored port, not a value in the spin box that was never
        // applied.
        const uint port = storedPort();
        server->start();
        showAddress(port);
        ui->srvOpenButton->setEnabled(true);
    }
    ui->srvEnableButton->setEnabled(false);
}

void HttpSetupDialog::on_srvOpenButton_clicked()
{
    QDesktopServices::openUrl(QUrl(address(storedPort())));
}

void HttpSetupDialog::on_srvPortApply_clicked()
{
    const int port = ui->srvPortSpin->value();
    QSettings().setValue(QLatin1String(kPortKey), port);
    showAddress(uint(port));
    // The new address is shown even while the server is stopped; start() is called again only on a
    // running server.
    if (server && server->isRunning())
        server->start();
}

void HttpSetupDialog::on_srvPortRestore_clicked()
{
    // Restore goes through Apply, so the default port is stored and a running server's start() is
    // called too.
    ui->srvPortSpin->setValue(kDefaultPort);
    on_srvPortApply_clicked();
}
