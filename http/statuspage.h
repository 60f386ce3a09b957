#pragma once

#include "device/wdgprotocol.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

class HttpClient;
class QTextStream;

// What the status page and the JSON document report about the selected board.
struct WatchdogSnapshot {
    QString serial;  // current text of the device list; empty = no board listed
    QString model;   // wdgModel
    QString version; // wdgVersion (16 chars from the device, untrusted)
    QDateTime lastReply;
    wdg::ChannelStatus channels; // of the last good status report
};

// The owner of the board state (the monitor window) as the responder sees it.
class StatusHost
{
public:
    virtual ~StatusHost() = default;
    virtual WatchdogSnapshot watchdogSnapshot() const = 0;
    virtual void statusPing() = 0;      // form action "ping": wdg_command(serial, 1)
    virtual void statusReset() = 0;     // form action "reset": the window's Reset button slot
    virtual void statusHardReset() = 0; // form action "hreset": the window's Power button slot
};

namespace varnak::http
{
constexpr char kTemplatePath[] = ":/srv/http/index.html";
constexpr char kLogoPath[] = ":/srv/http/logo.png";
constexpr char kFaviconPath[] = ":/srv/http/favicon.png";
constexpr char kPageHeader[] = "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n\r\n";
constexpr char kNotFound[] = "HTTP/1.1 404 Not Found\r\n\r\n";
constexpr char kUnavailable[] = "HTTP/1.1 503 Service Unavailable\r\n\r\n";
constexpr char kTimeFormat[] = "yyyy.MM.dd hh:mm:ss";
constexpr char kDateHeaderFormat[] = "ddd, dd MMM yyyy hh:mm:ss t";
} // namespace varnak::http

// The web server's responder: routes a complete request and answers it on
// the connection. Runs on the GUI thread inside the server's signal chain.
namespace StatusPage
{
// Routing; always ends with setKeepAlive(false) and replied().
void handle(HttpClient *client, StatusHost &host);
// The page answer: 503 without a board, 404 without the template, else the page.
void render(QTextStream &out, const WatchdogSnapshot &s);
// The JSON document (indented, keys in ascending order).
QByteArray json(const WatchdogSnapshot &s);
} // namespace StatusPage
