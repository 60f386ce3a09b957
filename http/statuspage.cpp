#include "statuspage.h"

#include "app/uptime.h"
#include "httpclient.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QTcpSocket>
#include <QTextStream>
#include <QUrl>
#include <QUrlQuery>

using namespace varnak::http;

namespace
{

// The channel words belong to the monitor window's translation context, so
// the page follows the interface language.
QString channelWord(quint8 state)
{
    return state ? QCoreApplication::translate("Varnak", "open")
                 : QCoreApplication::translate("Varnak", "closed");
}

QString number(double value)
{
    return QString::number(value, 'g', 6);
}

QString thirdChannel(const WatchdogSnapshot &s)
{
    switch (s.ch3Type) {
    case 1:
        return number(s.ch3Value) + QLatin1String(" (") +
               QCoreApplication::translate("Varnak", "input") + QLatin1Char(')');
    case 2:
        return number(s.ch3Value) + QLatin1String(" (") +
               QCoreApplication::translate("Varnak", "output") + QLatin1Char(')');
    case 3:
        if (s.ch3Value < 0)
            return QCoreApplication::translate("Varnak", "n/a");
        return QStringLiteral("%1&deg;C").arg(number(s.ch3Value));
    default:
        return QCoreApplication::translate("Varnak", "off");
    }
}

QJsonObject channelObject(quint8 state)
{
    QJsonObject o;
    if (state != 0xFF) {
        o.insert(QStringLiteral("value"), int(state));
        // Read in the opposite sense to the page's words, as clients expect.
        o.insert(QStringLiteral("state"),
                 state ? QStringLiteral("closed") : QStringLiteral("open"));
    }
    return o;
}

void sendImage(QTextStream &out, QTcpSocket *socket, const char *path)
{
    qDebug() << "Request logo";
    QFile file(QString::fromLatin1(path));
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning() << "Cannot read logo";
        out << kNotFound;
        return;
    }
    qDebug() << "Sending logo (" << file.size() << ") bytes";
    out << "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nDate: "
        << QLocale::system().toString(QDateTime::currentDateTime(),
                                      QLatin1String(kDateHeaderFormat))
        << "\r\nContent-Length: " << file.size() << "\r\n\r\n";
    out.flush();
    socket->write(file.readAll());
}

void sendJson(QTextStream &out, QTcpSocket *socket, const WatchdogSnapshot &s)
{
    const QByteArray doc = StatusPage::json(s);
    out << "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: "
        << doc.size() << "\r\n\r\n";
    out.flush();
    socket->write(doc);
}

// The form posts exactly one of ping=1, reset=1, hreset=1; the first that
// applies in that order runs.
void formAction(const QByteArray &body, StatusHost &host)
{
    const int nul = body.indexOf('\0');
    const QString query = QString::fromUtf8(nul < 0 ? body : body.left(nul));
    const QUrl url(QStringLiteral("http://localhost/action?") + query, QUrl::TolerantMode);
    qDebug() << "Requested" << url.toString() << ", path:" << url.path();

    const QUrlQuery items(url);
    const QString one = QStringLiteral("1");
    if (items.queryItemValue(QStringLiteral("ping")) == one) {
        qDebug() << "Request ping";
        host.statusPing();
    } else if (items.queryItemValue(QStringLiteral("reset")) == one) {
        qDebug() << "Request reset";
        host.statusReset();
    } else if (items.queryItemValue(QStringLiteral("hreset")) == one) {
        qDebug() << "Hard reset requested";
        host.statusHardReset();
    } else {
        qWarning() << "Invalid query";
    }
}

} // namespace

void StatusPage::render(QTextStream &out, const WatchdogSnapshot &s)
{
    if (s.serial.isEmpty()) {
        out << kUnavailable;
        return;
    }
    QFile file(QString::fromLatin1(kTemplatePath));
    if (!file.open(QIODevice::ReadOnly)) {
        out << kNotFound;
        return;
    }
    QString page = QString::fromUtf8(file.readAll());
    file.close();

    // Serial, model and version come from the board: escaped so that a device
    // string cannot add markup or script to the page. Ordinary values (no <, >,
    // & or ") come out unchanged.
    page.replace(QLatin1String("%SYS_UPTIME%"), uptime_text(system_uptime()));
    page.replace(QLatin1String("%APP_UPTIME%"), uptime_text(app_uptime()));
    page.replace(QLatin1String("%SERIAL%"), s.serial.toHtmlEscaped());
    page.replace(QLatin1String("%WDG_TYPE%"), s.model.toHtmlEscaped());
    page.replace(QLatin1String("%WDG_VER%"), s.version.toHtmlEscaped());
    page.replace(QLatin1String("%SYS_TIME%"), s.lastReply.toString(QLatin1String(kTimeFormat)));
    page.replace(QLatin1String("%WDG_CH1%"), channelWord(s.ch1State));
    page.replace(QLatin1String("%WDG_CH2%"), channelWord(s.ch2State));
    page.replace(QLatin1String("%WDG_TEMP%"), thirdChannel(s));

    out << kPageHeader << page;
}

QByteArray StatusPage::json(const WatchdogSnapshot &s)
{
    QJsonObject root;
    root.insert(QStringLiteral("time"), s.lastReply.toString(QLatin1String(kTimeFormat)));
    root.insert(QStringLiteral("ch1"), channelObject(s.ch1State));
    root.insert(QStringLiteral("ch2"), channelObject(s.ch2State));
    QJsonObject ch3;
    if (s.ch3Value >= 0) {
        QString type;
        switch (s.ch3Type) {
        case 1:
            type = QStringLiteral("input");
            break;
        case 2:
            type = QStringLiteral("output");
            break;
        case 3:
            type = QStringLiteral("temperature");
            break;
        default:
            type = QStringLiteral("off");
            break;
        }
        ch3.insert(QStringLiteral("type"), type);
        ch3.insert(QStringLiteral("value"), s.ch3Value);
    }
    root.insert(QStringLiteral("ch3"), ch3);
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

void StatusPage::handle(HttpClient *client, StatusHost &host)
{
    QTcpSocket *socket = client->socket();
    const QByteArray url = client->url();
    const int method = client->method();

    // Other methods, and POST elsewhere than "/", get no answer at all.
    if (method == kMethodGet || (method == kMethodPost && url == "/")) {
        QTextStream out(socket);
        out.setCodec("UTF-8");
        if (method == kMethodPost) {
            formAction(client->body(), host);
            render(out, host.watchdogSnapshot());
        } else if (url == "/") {
            qDebug() << "Request main page";
            render(out, host.watchdogSnapshot());
        } else if (url == "/logo") {
            sendImage(out, socket, kLogoPath);
        } else if (url == "/favicon.png") {
            sendImage(out, socket, kFaviconPath);
        } else if (url == "/data") {
            sendJson(out, socket, host.watchdogSnapshot());
        } else {
            qWarning() << "Unknown 'GET' url" << url;
            out << kNotFound;
        }
        out.flush();
    }
    client->setKeepAlive(false);
    client->replied();
}
