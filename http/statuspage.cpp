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
QString channelWord(bool open)
{
    return open ? QCoreApplication::translate("Varnak", "open")
                : QCoreApplication::translate("Varnak", "closed");
}

QString number(double value)
{
    return QString::number(value, 'g', 6);
}

QString thirdChannel(const wdg::ChannelStatus &c)
{
    switch (c.ch3Kind()) {
    case wdg::Ch3Input:
        return number(c.ch3Value) + QLatin1String(" (") +
               QCoreApplication::translate("Varnak", "input") + QLatin1Char(')');
    case wdg::Ch3Output:
        return number(c.ch3Value) + QLatin1String(" (") +
               QCoreApplication::translate("Varnak", "output") + QLatin1Char(')');
    case wdg::Ch3Temperature:
        if (!c.ch3HasValue)
            return QCoreApplication::translate("Varnak", "n/a");
        return QStringLiteral("%1&deg;C").arg(number(c.ch3Value));
    default:
        return QCoreApplication::translate("Varnak", "off");
    }
}

// The JSON words of the third channel's kind (fixed English).
QString kindWord(wdg::Ch3Type kind)
{
    switch (kind) {
    case wdg::Ch3Input:
        return QStringLiteral("input");
    case wdg::Ch3Output:
        return QStringLiteral("output");
    case wdg::Ch3Temperature:
        return QStringLiteral("temperature");
    default:
        return QStringLiteral("off");
    }
}

QJsonObject channelObject(bool present, quint8 state)
{
    QJsonObject o;
    if (present) {
        o.insert(QStringLiteral("value"), int(state));
        // Read in the opposite sense to the page's words, as clients expect.
        o.insert(QStringLiteral("state"), wdg::ChannelStatus::isOpen(state)
                                              ? QStringLiteral("closed")
                                              : QStringLiteral("open"));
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
    page.replace(QLatin1String("%WDG_CH1%"), channelWord(s.channels.ch1Open()));
    page.replace(QLatin1String("%WDG_CH2%"), channelWord(s.channels.ch2Open()));
    page.replace(QLatin1String("%WDG_TEMP%"), thirdChannel(s.channels));

    out << kPageHeader << page;
}

QByteArray StatusPage::json(const WatchdogSnapshot &s)
{
    QJsonObject root;
    root.insert(QStringLiteral("time"), s.lastReply.toString(QLatin1String(kTimeFormat)));
    const wdg::ChannelStatus &c = s.channels;
    root.insert(QStringLiteral("ch1"), channelObject(c.hasCh1(), c.ch1State));
    root.insert(QStringLiteral("ch2"), channelObject(c.hasCh2(), c.ch2State));
    QJsonObject ch3;
    if (c.ch3HasValue) {
        ch3.insert(QStringLiteral("type"), kindWord(c.ch3Kind()));
        ch3.insert(QStringLiteral("value"), c.ch3Value);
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
