#pragma once

#include "status/statushost.h"

#include <QByteArray>
#include <QHash>
#include <QString>

class HttpClient;
class QTextStream;

namespace varnak::http
{
constexpr char kTemplatePath[] = ":/srv/http/index.html";
constexpr char kLogoPath[] = ":/srv/http/logo.png";
constexpr char kFaviconPath[] = ":/srv/http/favicon.png";
constexpr char kPageHeader[] = "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n\r\n";
constexpr char kNotFound[] = "HTTP/1.1 404 Not Found\r\n\r\n";
constexpr char kUnavailable[] = "HTTP/1.1 503 Service Unavailable\r\n\r\n";
// A form post from a page of another origin or site.
constexpr char kForbidden[] = "HTTP/1.1 403 Forbidden\r\n\r\n";
constexpr char kTimeFormat[] = "yyyy.MM.dd hh:mm:ss";
constexpr char kDateHeaderFormat[] = "ddd, dd MMM yyyy hh:mm:ss t";
} // namespace varnak::http

// The web server's responder: routes a complete request and answers it on
// the connection. Runs on the GUI thread inside the server's signal chain.
namespace StatusPage
{
// Routing; always ends with setKeepAlive(false) and replied().
void handle(HttpClient *client, StatusHost &host);
// The page answer: 503 without a board, 404 without the template, else the
// header and the page, filled in one pass over the template. The counters
// give the age of the last status report and the failed pings in a row; the
// reset record the row of the last reset of the computer.
QByteArray pageAnswer(const WatchdogSnapshot &s, const WatchdogCounters &c = WatchdogCounters(),
                      const resets::History &r = resets::History());
// The same answer written to a text stream.
void render(QTextStream &out, const WatchdogSnapshot &s,
            const WatchdogCounters &c = WatchdogCounters(),
            const resets::History &r = resets::History());
// A request whose Origin is another than its own (http, Host and port), or
// whose Sec-Fetch-Site is cross-site or same-site: a browser page elsewhere.
// Header names are matched in any case.
bool isCrossSite(const QHash<QByteArray, QByteArray> &headers);
// The answer to a form post without the right password while
// "HTTP/Password" is set: 401 with the Basic challenge of realm "Varnak",
// which makes a browser ask for it.
QByteArray unauthorizedAnswer();
// The answer to a peer that must wait `seconds` before its password is
// checked again: 429 with Retry-After.
QByteArray waitAnswer(int seconds);
// The page with a line saying that the health check holds the pings, when
// it does (after the opening of its main part).
QByteArray withHealthLine(const QByteArray &page, const HealthStatus &health);
// The JSON document (indented, keys in ascending order).
QByteArray json(const WatchdogSnapshot &s);
// A JSON text as a 200 answer with its Content-Type and Content-Length.
QByteArray jsonAnswer(const QByteArray &doc);
} // namespace StatusPage
