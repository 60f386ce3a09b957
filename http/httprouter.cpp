#include "httprouter.h"

#include "actionguard.h"
#include "device/wdgprotocol.h"
#include "httpclient.h"
#include "httplog.h"
#include "journal/qjournal.h"
#include "metrics.h"
#include "qmuhttpserver.h"
#include "statusapi.h"
#include "statuspage.h"

#include <QCoreApplication>
#include <QDebug>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>

#include <algorithm>

using namespace varnak::http;

namespace
{

QByteArray headerValue(const QHash<QByteArray, QByteArray> &headers, const char *name,
                       bool *present = nullptr)
{
    for (auto it = headers.cbegin(); it != headers.cend(); ++it) {
        if (qstricmp(it.key().constData(), name) == 0) {
            if (present)
                *present = true;
            return it.value().trimmed();
        }
    }
    if (present)
        *present = false;
    return QByteArray();
}

// An origin of this server as a browser writes it: http, a host, maybe a port.
bool plainOrigin(const QUrl &url)
{
    return url.isValid() && url.scheme() == QLatin1String("http") && !url.host().isEmpty() &&
           url.userInfo().isEmpty() && url.path().isEmpty() && !url.hasQuery() &&
           !url.hasFragment();
}

} // namespace

// A form post may act only when it comes from the status page itself or from
// a client that is no browser page (curl and scripts send no Origin). Browsers
// name the page that posts in Origin, and say in Sec-Fetch-Site whether it is
// another site; a page elsewhere must not reset the computer through them.
bool HttpRouter::isCrossSite(const QHash<QByteArray, QByteArray> &headers)
{
    const QByteArray site = headerValue(headers, "Sec-Fetch-Site").toLower();
    if (site == "cross-site" || site == "same-site")
        return true;
    bool hasOrigin = false;
    const QByteArray origin = headerValue(headers, "Origin", &hasOrigin);
    if (!hasOrigin)
        return false;
    const QByteArray host = headerValue(headers, "Host");
    const QUrl from(QString::fromLatin1(origin), QUrl::StrictMode);
    const QUrl own(QLatin1String("http://") + QString::fromLatin1(host), QUrl::StrictMode);
    const bool same = !host.isEmpty() && plainOrigin(from) && plainOrigin(own) &&
                      from.host() == own.host() && from.port(80) == own.port(80);
    return !same;
}

namespace
{

using Headers = QHash<QByteArray, QByteArray>;

QString peerText(const HttpClient *client)
{
    const QHostAddress peer = client->socket()->peerAddress();
    bool v4 = false;
    const quint32 ip4 = peer.toIPv4Address(&v4);
    return v4 ? QHostAddress(ip4).toString() : peer.toString();
}

// The guard of the server the connection came from (one per server, so its
// memory of wrong passwords outlives a connection).
ActionGuard &guardOf(const HttpClient *client)
{
    if (auto *server = qobject_cast<QMUHttpServer *>(client->parent()))
        return server->actionGuard();
    static ActionGuard unowned;
    return unowned;
}

// A diagnostic line as qDebug() would write these parts (quoted as it quotes).
template <class... Parts> QString debugLine(const Parts &...parts)
{
    QString line;
    {
        QDebug debug(&line);
        (debug << ... << parts);
    }
    return line.trimmed();
}

// A peer on this computer's loopback (127.0.0.0/8, ::1, or either mapped
// into IPv6 by a dual-stack listener).
bool isLoopback(const QHostAddress &peer)
{
    bool v4 = false;
    const quint32 ip4 = peer.toIPv4Address(&v4);
    return v4 ? (ip4 >> 24) == 127 : peer.isLoopback();
}

// The form posts exactly one of ping=1, reset=1, hreset=1; the first that
// applies in that order is the command, 0 for none.
quint8 formCommand(const QByteArray &body)
{
    const int nul = body.indexOf('\0');
    const QString query = QString::fromUtf8(nul < 0 ? body : body.left(nul));
    const QUrl url(QStringLiteral("http://localhost/action?") + query, QUrl::TolerantMode);
    qCDebug(lcHttp) << "Requested" << Quoted(url.toString()) << ", path:" << Quoted(url.path());

    const QUrlQuery items(url);
    const QString one = QStringLiteral("1");
    if (items.queryItemValue(QStringLiteral("ping")) == one)
        return wdg::CmdPing;
    if (items.queryItemValue(QStringLiteral("reset")) == one)
        return wdg::CmdReset;
    if (items.queryItemValue(QStringLiteral("hreset")) == one)
        return wdg::CmdHardReset;
    return 0;
}

// What the journal and the page say when an action did not reach the board.
struct ActionWords {
    const char *journal; // the journal's line, English as the other lines of a command
    const char *page;    // the page's line, translated
};

ActionWords actionWords(quint8 cmd)
{
    switch (cmd) {
    case wdg::CmdReset:
        return {"System reset from the web server failed",
                QT_TRANSLATE_NOOP("StatusPage", "The reset did not reach the watchdog board.")};
    case wdg::CmdHardReset:
        return {
            "System hard reset from the web server failed",
            QT_TRANSLATE_NOOP("StatusPage", "The hard reset did not reach the watchdog board.")};
    default:
        return {"Ping from the web server failed",
                QT_TRANSLATE_NOOP("StatusPage",
                                  "The watchdog board did not answer the status request.")};
    }
}

} // namespace

HttpRouter::HttpRouter(StatusHost &host, QJournal *journal, QObject *parent)
    : QObject(parent), host(host), journal(journal), expiry(new QTimer(this)),
      resultTimeoutMs(kActionResultTimeoutMs), refusalLines(kRefusalLineBurst)
{
    expiry->setSingleShot(true);
    connect(expiry, &QTimer::timeout, this, &HttpRouter::expireActions);
    refusalClock.start();
}

HttpRouter::~HttpRouter() = default;

void HttpRouter::route(HttpClient *client)
{
    const int method = client->method();
    // Other methods, and POST elsewhere than "/", get no answer at all.
    if (method == kMethodPost && client->url() == "/") {
        post(client);
        return;
    }
    if (method == kMethodGet)
        get(client, client->url());
    answer(client, QByteArray());
}

void HttpRouter::answer(HttpClient *client, const QByteArray &bytes)
{
    if (!bytes.isEmpty())
        client->write(bytes);
    client->setKeepAlive(false);
    client->replied();
}

void HttpRouter::get(HttpClient *client, const QByteArray &url)
{
    if (url == "/") {
        qCDebug(lcHttp) << "Request main page";
        client->write(answers.answer(AnswerCache::PageAnswer, AnswerCache::read(host)));
    } else if (url == "/logo" || url == "/favicon.png") {
        qCDebug(lcHttp) << "Request logo";
        const QByteArray &image = answers.image(url == "/logo" ? kLogoPath : kFaviconPath);
        if (image.isEmpty()) {
            qCWarning(lcHttp) << "Cannot read logo";
            client->write(kNotFound);
            return;
        }
        qCDebug(lcHttp) << "Sending logo (" << image.size() - image.indexOf("\r\n\r\n") - 4
                        << ") bytes";
        client->write(image);
    } else if (url == "/data") {
        Metrics::State state;
        state.board = host.watchdogSnapshot();
        client->write(answers.answer(AnswerCache::DataAnswer, state));
    } else if (url == kMetricsPath) {
        qCDebug(lcHttp) << "Request metrics";
        client->write(answers.answer(AnswerCache::MetricsAnswer, AnswerCache::read(host)));
    } else if (url == kStatusApiPath) {
        qCDebug(lcHttp) << "Request status API";
        client->write(answers.answer(AnswerCache::StatusApiAnswer, AnswerCache::read(host)));
    } else {
        qCWarning(lcHttp) << "Unknown 'GET' url" << Quoted(url);
        client->write(kNotFound);
    }
}

void HttpRouter::post(HttpClient *client)
{
    if (!mayAct(client) || !authorized(client))
        return answer(client, QByteArray());
    const quint8 cmd = formCommand(client->body());
    if (cmd == 0) {
        qCWarning(lcHttp) << "Invalid query";
        return answer(client, answers.answer(AnswerCache::PageAnswer, AnswerCache::read(host)));
    }
    PendingAction action;
    action.client = client;
    action.cmd = cmd;
    action.since.start();
    pending.push_back(action);
    if (!expiry->isActive())
        expiry->start(resultTimeoutMs);
    // The host queues the command; its result comes through commandFinished().
    if (cmd == wdg::CmdPing) {
        qCDebug(lcHttp) << "Request ping";
        host.statusPing();
    } else if (cmd == wdg::CmdReset) {
        qCDebug(lcHttp) << "Request reset";
        host.statusReset(requester(client));
    } else {
        qCDebug(lcHttp) << "Hard reset requested";
        host.statusHardReset(requester(client));
    }
}

// Who posts an action: the client's address and the user name it gave, for
// the reset record (made printable and short: both come from the client).
resets::Requester HttpRouter::requester(const HttpClient *client)
{
    resets::Requester by(resets::Source::Web, peerText(client));
    bool hasAuthorization = false;
    const QByteArray authorization =
        headerValue(client->headers(), "Authorization", &hasAuthorization);
    if (hasAuthorization) {
        constexpr int kMaxUser = 64;
        by.user = wdg::printable(ActionGuard::basicUser(authorization).value_or(QString()))
                      .left(kMaxUser);
    }
    return by;
}

// The rules every form post must pass before its password is even looked
// at: from the page itself or no browser page at all, under one of this
// computer's names, and from this computer unless a password is set.
// False: the refusal has been written.
bool HttpRouter::mayAct(HttpClient *client)
{
    const Headers headers = client->headers();
    if (isCrossSite(headers)) {
        refusal(debugLine("Refusing a form post from another site: Origin",
                          Quoted(headerValue(headers, "Origin")), "Host",
                          Quoted(headerValue(headers, "Host")), "Sec-Fetch-Site",
                          Quoted(headerValue(headers, "Sec-Fetch-Site"))));
        client->write(kForbidden);
        return false;
    }
    // A browser sends the name it reached the server by in Host. A page of a
    // hostile site whose name is made to resolve to this computer (DNS
    // rebinding) is same-origin to the Origin check, but its Host is that
    // name. HTTP/1.0 clients may send none; no browser is among them.
    bool hasHost = false;
    const QByteArray hostName = headerValue(headers, "Host", &hasHost);
    if (hasHost && !ActionGuard::isOwnHost(hostName, allowedHosts())) {
        refusal(debugLine("Refusing a form post for the host name", Quoted(hostName),
                          "(not an address of this computer; a name the server is reached by"
                          " belongs in HTTP/Hosts)"));
        client->write(kForbidden);
        return false;
    }
    // Without a password anyone who reaches the port could reset the
    // computer: then only this computer's own clients may act.
    if (!actionsNeedPassword() && !isLoopback(client->socket()->peerAddress())) {
        refusal(QStringLiteral("Refusing a form post from %1: the web server has no password, so "
                               "actions are taken from this computer only (set one in the web "
                               "server settings)")
                    .arg(peerText(client)));
        client->write(StatusPage::remoteActionsForbiddenAnswer());
        return false;
    }
    return true;
}

// With "HTTP/Password" set, a form action needs it: true when it may run;
// otherwise the refusal has been written.
bool HttpRouter::authorized(HttpClient *client)
{
    const QString stored = storedPasswordHash();
    if (stored.isEmpty())
        return true;
    const Headers headers = client->headers();
    bool hasAuthorization = false;
    const QByteArray authorization = headerValue(headers, "Authorization", &hasAuthorization);
    const ActionGuard::Decision d = guardOf(client).check(
        client->socket()->peerAddress(),
        hasAuthorization ? std::optional<QByteArray>(authorization) : std::nullopt, stored);
    const QString peer = peerText(client);
    switch (d.verdict) {
    case ActionGuard::Verdict::Allowed:
        return true;
    case ActionGuard::Verdict::NoCredentials:
        refusal(QStringLiteral("Refusing a form post from %1 without a password").arg(peer));
        client->write(StatusPage::unauthorizedAnswer());
        break;
    case ActionGuard::Verdict::Refused: {
        QString line = QStringLiteral("Refusing a form post from %1 with a wrong password "
                                      "(%2 in a row)")
                           .arg(peer)
                           .arg(d.failures);
        if (d.retryAfterS > 0)
            line += QStringLiteral("; its next password is checked in %1 s").arg(d.retryAfterS);
        refusal(line);
        client->write(StatusPage::unauthorizedAnswer());
        break;
    }
    case ActionGuard::Verdict::Unusable:
        refusal(QStringLiteral("Refusing a form post from %1: HTTP/Password holds no usable "
                               "password hash; set the password again in the web server settings")
                    .arg(peer));
        client->write(StatusPage::unauthorizedAnswer());
        break;
    case ActionGuard::Verdict::Waiting:
        if (!d.quiet) {
            refusal(QStringLiteral("Refusing form posts from %1 unchecked for %2 s after too many "
                                   "wrong passwords")
                        .arg(peer)
                        .arg(d.retryAfterS));
        }
        client->write(StatusPage::waitAnswer(d.retryAfterS));
        break;
    }
    return false;
}

// A flood of refused posts must not flood the diagnostics too: the lines
// share a budget that refills at kRefusalLinesPerSecond.
void HttpRouter::refusal(const QString &line)
{
    const qint64 t = refusalClock.elapsed();
    refusalLines =
        std::min<double>(kRefusalLineBurst, refusalLines + double(t - refusalLinesAtMs) *
                                                               kRefusalLinesPerSecond / 1000.0);
    refusalLinesAtMs = t;
    if (refusalLines < 1) {
        ++refusalsLeftOut;
        return;
    }
    refusalLines -= 1;
    if (refusalsLeftOut > 0) {
        qCWarning(lcHttp).noquote()
            << line + QStringLiteral(" (and %1 refusals before it not shown)").arg(refusalsLeftOut);
        refusalsLeftOut = 0;
    } else {
        qCWarning(lcHttp).noquote() << line;
    }
}

void HttpRouter::commandFinished(const QString &serial, quint8 cmd, int result)
{
    Q_UNUSED(serial)
    // Commands reach the board thread in the order they are queued, so the
    // oldest action waiting for this command is the one it answers.
    const auto it = std::find_if(pending.begin(), pending.end(),
                                 [cmd](const PendingAction &a) { return a.cmd == cmd; });
    if (it == pending.end())
        return;
    const PendingAction action = *it;
    pending.erase(it);
    finishAction(action, result, false);
}

void HttpRouter::expireActions()
{
    while (!pending.empty() && pending.front().since.elapsed() >= resultTimeoutMs) {
        const PendingAction action = pending.front();
        pending.pop_front();
        finishAction(action, 0, true);
    }
    if (!pending.empty())
        expiry->start(int(std::max<qint64>(0, resultTimeoutMs - pending.front().since.elapsed())));
}

void HttpRouter::finishAction(const PendingAction &action, int result, bool timedOut)
{
    const ActionWords words = actionWords(action.cmd);
    if (result != 1 && journal) {
        journal->log(timedOut ? QStringLiteral("%1: no result within %2 s")
                                    .arg(QLatin1String(words.journal))
                                    .arg(resultTimeoutMs / 1000.0)
                              : QLatin1String(words.journal));
    }
    // The client may have gone meanwhile; the journal line stands anyway.
    if (!action.client)
        return;
    const QByteArray page = answers.answer(AnswerCache::PageAnswer, AnswerCache::read(host));
    if (result == 1)
        return answer(action.client, page);
    if (timedOut)
        qCWarning(lcHttp).noquote() << QStringLiteral("%1: no result within %2 ms")
                                           .arg(QLatin1String(words.journal))
                                           .arg(resultTimeoutMs);
    answer(action.client,
           StatusPage::actionFailedAnswer(
               page, timedOut ? "HTTP/1.1 504 Gateway Timeout" : "HTTP/1.1 502 Bad Gateway",
               QCoreApplication::translate("StatusPage", words.page)));
}
