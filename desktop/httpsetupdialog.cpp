/*
 * Runs the web server's setup dialog. It turns the stored listen address and port into a label
 * text and a link, and enables the start and open buttons from the server's running state. It
 * writes the port and the run flag to the settings and sets or clears the stored password. Until
 * setServer() is given a server, the enable and apply buttons only change settings and widgets.
 * showPasswordState() runs after each password change, so the buttons, the placeholder and the
 * warning follow the stored hash.
 */
#include "desktop/httpsetupdialog.h"

#include "http/password.h"
#include "http/qmuhttpserver.h"
#include "ui_httpsetupdialog.h"

#include <QDesktopServices>
#include <QHostAddress>
#include <QKeyEvent>
#include <QSettings>
#include <QUrl>

#include <functional>

using namespace varnak::http;

namespace
{

// Where the server listens, as the label shows it, and the page's address
// from this computer (empty when there is none to open).
struct Shown {
    QString text;
    QUrl url;
};

Shown listening(uint port)
{
    const QString address = storedAddress();
    QHostAddress ip;
    // A wildcard address cannot be opened in a browser, so these links name a loopback host and
    // the port.
    auto local = [port](const char *host) {
        return QUrl(QStringLiteral("http://%1:%2").arg(QLatin1String(host)).arg(port));
    };
    if (address.isEmpty())
        return {HttpSetupDialog::tr("All interfaces, port %1").arg(port), local("localhost")};
    if (!ip.setAddress(address))
        return {HttpSetupDialog::tr("Not an IP address: %1").arg(address), QUrl()};
    if (ip == QHostAddress(QHostAddress::AnyIPv4))
        return {HttpSetupDialog::tr("All IPv4 interfaces, port %1").arg(port), local("127.0.0.1")};
    if (ip == QHostAddress(QHostAddress::AnyIPv6))
        return {HttpSetupDialog::tr("All IPv6 interfaces, port %1").arg(port), local("[::1]")};
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(ip.toString());
    url.setPort(int(port));
    return {url.toString(), url};
}

// Enter in the password field sets the password instead of closing the
// dialog through its default button.
class ReturnSetsPassword : public QObject
{
public:
    ReturnSetsPassword(QObject *parent, std::function<void()> set)
        : QObject(parent), set(std::move(set))
    {
    }

protected:
    // Swallows Return and Enter by returning true, so the dialog never sees them as a press of its
    // default button; every other event goes on as usual.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent *>(event)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter) {
                set();
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> set;
};

} // namespace

HttpSetupDialog::HttpSetupDialog(QWidget *parent)
    : QDialog(parent), ui(std::make_unique<Ui::HttpSetupDialog>())
{
    ui->setupUi(this);
    // Both server buttons stay off until setServer() reports whether the server runs.
    ui->srvEnableButton->setEnabled(false);
    ui->srvOpenButton->setEnabled(false);
    ui->srvAddressLabel->setOpenExternalLinks(true);
    ui->srvAddressLabel->setText(QString());
    ui->srvAddressLabel->setStyleSheet(QLatin1String(kAddressLabelStyle));
    ui->srvAddressLabel->setAlignment(Qt::AlignCenter);

    connect(ui->srvPasswordEdit, &QLineEdit::textChanged, this,
            [this](const QString &text) { ui->srvPasswordSet->setEnabled(!text.isEmpty()); });
    // The filter's parent is the dialog, so it is deleted along with it.
    ui->srvPasswordEdit->installEventFilter(
        new ReturnSetsPassword(this, [this] { on_srvPasswordSet_clicked(); }));
    showPasswordState();
}

HttpSetupDialog::~HttpSetupDialog() = default;

void HttpSetupDialog::setServer(QMUHttpServer *srv)
{
    // A null server leaves the earlier server and all widgets as they were.
    if (!srv)
        return;
    server = srv;
    const uint port = storedPort();
    ui->srvPortSpin->setValue(int(port));
    ui->srvEnableButton->setEnabled(!server->isRunning());
    ui->srvOpenButton->setEnabled(server->isRunning());
    if (server->isRunning())
        showAddress(port);
    showPasswordState();
}

void HttpSetupDialog::showAddress(uint port)
{
    const Shown shown = listening(port);
    // The label is rich text with external links opened, so both the plain text and the link's
    // parts are HTML-escaped.
    if (shown.url.isEmpty()) {
        ui->srvAddressLabel->setText(shown.text.toHtmlEscaped());
        return;
    }
    ui->srvAddressLabel->setText(
        QStringLiteral("<a href=\"%1\" style=\"text-decoration: none; color: #0099de;\">%2</a>")
            .arg(shown.url.toString().toHtmlEscaped(), shown.text.toHtmlEscaped()));
}

void HttpSetupDialog::showPasswordState()
{
    const QString stored = storedPasswordHash();
    ui->srvPasswordClear->setEnabled(!stored.isEmpty());
    ui->srvPasswordSet->setEnabled(!ui->srvPasswordEdit->text().isEmpty());
    ui->srvPasswordEdit->setPlaceholderText(
        stored.isEmpty() ? tr("none") : tr("set; type a new one to change it"));
    // There are three states: no hash, a hash that is not well formed, and a usable one; only the
    // last clears the warning style.
    if (stored.isEmpty()) {
        ui->srvSecurityLabel->setText(tr("Without a password, actions are taken from\n"
                                         "this computer only: set one for the others."));
        ui->srvSecurityLabel->setStyleSheet(QLatin1String(kWarningStyle));
    } else if (!password::isWellFormed(stored)) {
        ui->srvSecurityLabel->setText(tr("The stored password is unusable, so every\n"
                                         "action is refused: set a new one."));
        ui->srvSecurityLabel->setStyleSheet(QLatin1String(kWarningStyle));
    } else {
        ui->srvSecurityLabel->setText(tr("Reset and hard reset need the password."));
        ui->srvSecurityLabel->setStyleSheet(QString());
    }
}

void HttpSetupDialog::on_srvEnableButton_clicked()
{
    if (server) {
        // The run flag is stored before the server starts, so a later settings reload keeps it
        // running.
        QSettings().setValue(QLatin1String(kRunKey), true);
        const uint port = storedPort();
        server->start();
        showAddress(port);
        ui->srvOpenButton->setEnabled(true);
    }
    ui->srvEnableButton->setEnabled(false);
}

void HttpSetupDialog::on_srvOpenButton_clicked()
{
    const QUrl url = listening(storedPort()).url;
    if (!url.isEmpty())
        QDesktopServices::openUrl(url);
}

// The port is stored first; a running server then gets start() again, while a stopped one stays
// stopped.
void HttpSetupDialog::on_srvPortApply_clicked()
{
    const int port = ui->srvPortSpin->value();
    QSettings().setValue(QLatin1String(kPortKey), port);
    showAddress(uint(port));
    if (server && server->isRunning())
        server->start();
}

void HttpSetupDialog::on_srvPortRestore_clicked()
{
    // Setting the spin box and then applying it both stores and shows the default port.
    ui->srvPortSpin->setValue(kDefaultPort);
    on_srvPortApply_clicked();
}

void HttpSetupDialog::on_srvPasswordSet_clicked()
{
    const QString typed = ui->srvPasswordEdit->text();
    // Enter in an empty field lands here too and does nothing.
    if (typed.isEmpty())
        return;
    if (!setPassword(typed))
        return; // a NUL, which no browser could send back
    ui->srvPasswordEdit->clear();
    showPasswordState();
}

void HttpSetupDialog::on_srvPasswordClear_clicked()
{
    // An empty string clears the stored password; the warning for "no password" then appears.
    setPassword(QString());
    ui->srvPasswordEdit->clear();
    showPasswordState();
}
