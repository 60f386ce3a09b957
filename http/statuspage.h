#pragma once

#include "status/statushost.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QString>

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
} // namespace varnak::http

// The web server's answers, as bytes: the page, the images, the JSON
// document and the refusals. They decide nothing about who may have them;
// HttpRouter does.
namespace StatusPage
{
// The page answer: 503 without a board, 404 without the template, else the
// header and the page, filled in one pass over the template. The counters
// give the age of the last status report and the failed pings in a row; the
// reset record the row of the last reset of the computer.
QByteArray pageAnswer(const WatchdogSnapshot &s, const WatchdogCounters &c = WatchdogCounters(),
                      const resets::History &r = resets::History());
// The same with the uptimes the page shows given.
QByteArray pageAnswer(const WatchdogSnapshot &s, const WatchdogCounters &c,
                      const resets::History &r, quint64 appUptimeMs, quint64 systemUptimeMs);
// The same answer written to a text stream.
void render(QTextStream &out, const WatchdogSnapshot &s,
            const WatchdogCounters &c = WatchdogCounters(),
            const resets::History &r = resets::History());
// The answer for one of the page's images (kLogoPath, kFaviconPath) with
// this Date header: false when the resource cannot be read.
bool imageAnswer(const char *path, const QDateTime &date, QByteArray *answer);
// A time as HTTP writes it in a Date header: "Thu, 17 Dec 2026 13:53:37 GMT".
QByteArray httpDate(const QDateTime &t);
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
// A page answer (from pageAnswer()) for a form action that did not reach the
// board: this status line (without CR LF) in place of 200 and `line` in
// red above the rest. Other answers (the 503 without a board) as they are.
QByteArray actionFailedAnswer(const QByteArray &page, const char *statusLine, const QString &line);
// The answer to a form post from another computer while the server has no
// password: 403, and a page that tells how to set one.
QByteArray remoteActionsForbiddenAnswer();
// The JSON document (indented, keys in ascending order).
QByteArray json(const WatchdogSnapshot &s);
// A JSON text as a 200 answer with its Content-Type and Content-Length.
QByteArray jsonAnswer(const QByteArray &doc);
} // namespace StatusPage
