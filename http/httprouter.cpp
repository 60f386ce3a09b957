#include "httprouter.h"

#include "actionguard.h"
#include "httpclient.h"
#include "httplog.h"
#include "metrics.h"
#include "qmuhttpserver.h"
#include "statusapi.h"
#include "statuspage.h"

#include <QDebug>
#include <QTcpSocket>
#include <QUrl>
#include <QUrlQuery>

using namespace varnak::http;

namespace
{

void sendImage(HttpClient *client, const char *path)
{
    qCDebug(lcHttp) << "Request logo";
    QByteArray answer;
    if (!StatusPage::imageAnswer(path, &answer)) {
        qCWarning(lcHttp) << "Cannot read logo";
        client->write(kNotFound);
        return;
    }
    qCDebug(lcHttp) << "Sending logo (" << answer.size() - answer.indexOf("\r\n\r\n") - 4
                    << ") bytes";
    client->write(answer);
}

// The JSON answer is built again only when the board state has changed; it is
// compared at every request, so each answer shows the state of its moment.
void sendJson(HttpClient *client, const WatchdogSnapshot &s)
{
    static bool built = false;
    static WatchdogSnapshot builtFor;
    static QByteArray answer;
    if (!built || !(builtFor == s)) {
        answer = StatusPage::jsonAnswer(StatusPage::json(s));
        builtFor = s;
        built = true;
    }
    client->write(answer);
}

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

// A browser sends the name it reached the server by in Host. A page of a
// hostile site whose name is made to resolve to this computer (DNS
// rebinding) is same-origin to the Origin check, but its Host is that name.
bool hostMayAct(const Headers &headers)
{
    bool hasHost = false;
    const QByteArray host = headerValue(headers, "Host", &hasHost);
    // HTTP/1.0 clients may send none; no browser is among them.
    if (!hasHost || ActionGuard::isOwnHost(host, allowedHosts()))
        return true;
    qCWarning(lcHttp) << "Refusing a form post for the host name" << Quoted(host)
                      << "(not an address of this computer; a name the server is reached by"
                         " belongs in HTTP/Hosts)";
    return false;
}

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

// With "HTTP/Password" set, a form action needs it: true when it may run;
// otherwise the refusal has been written.
bool authorized(HttpClient *client, const Headers &headers)
{
    const QString stored = storedPasswordHash();
    if (stored.isEmpty())
        return true;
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
        qCWarning(lcHttp).noquote()
            << QStringLiteral("Refusing a form post from %1 without a password").arg(peer);
        client->write(StatusPage::unauthorizedAnswer());
        break;
    case ActionGuard::Verdict::Refused: {
        QString line = QStringLiteral("Refusing a form post from %1 with a wrong password "
                                      "(%2 in a row)")
                           .arg(peer)
                           .arg(d.failures);
        if (d.retryAfterS > 0)
            line += QStringLiteral("; its next password is checked in %1 s").arg(d.retryAfterS);
        qCWarning(lcHttp).noquote() << line;
        client->write(StatusPage::unauthorizedAnswer());
        break;
    }
    case ActionGuard::Verdict::Unusable:
        qCWarning(lcHttp).noquote()
            << QStringLiteral("Refusing a form post from %1: HTTP/Password holds no usable "
                              "password hash; set the password again in the web server settings")
                   .arg(peer);
        client->write(StatusPage::unauthorizedAnswer());
        break;
    case ActionGuard::Verdict::Waiting:
        if (!d.quiet) {
            qCWarning(lcHttp).noquote()
                << QStringLiteral("Refusing form posts from %1 unchecked for %2 s after too many "
                                  "wrong passwords")
                       .arg(peer)
                       .arg(d.retryAfterS);
        }
        client->write(StatusPage::waitAnswer(d.retryAfterS));
        break;
    }
    return false;
}

// The form posts exactly one of ping=1, reset=1, hreset=1; the first that
// applies in that order runs.
void formAction(const QByteArray &body, StatusHost &host)
{
    const int nul = body.indexOf('\0');
    const QString query = QString::fromUtf8(nul < 0 ? body : body.left(nul));
    const QUrl url(QStringLiteral("http://localhost/action?") + query, QUrl::TolerantMode);
    qCDebug(lcHttp) << "Requested" << Quoted(url.toString()) << ", path:" << Quoted(url.path());

    const QUrlQuery items(url);
    const QString one = QStringLiteral("1");
    if (items.queryItemValue(QStringLiteral("ping")) == one) {
        qCDebug(lcHttp) << "Request ping";
        host.statusPing();
    } else if (items.queryItemValue(QStringLiteral("reset")) == one) {
        qCDebug(lcHttp) << "Request reset";
        host.statusReset();
    } else if (items.queryItemValue(QStringLiteral("hreset")) == one) {
        qCDebug(lcHttp) << "Hard reset requested";
        host.statusHardReset();
    } else {
        qCWarning(lcHttp) << "Invalid query";
    }
}

} // namespace

void HttpRouter::handle(HttpClient *client, StatusHost &host)
{
    const QByteArray url = client->url();
    const int method = client->method();

    // Other methods, and POST elsewhere than "/", get no answer at all.
    if (method == kMethodPost && url == "/") {
        const Headers headers = client->headers();
        if (isCrossSite(headers)) {
            qCWarning(lcHttp) << "Refusing a form post from another site: Origin"
                              << Quoted(headerValue(headers, "Origin")) << "Host"
                              << Quoted(headerValue(headers, "Host")) << "Sec-Fetch-Site"
                              << Quoted(headerValue(headers, "Sec-Fetch-Site"));
            client->write(kForbidden);
        } else if (!hostMayAct(headers)) {
            client->write(kForbidden);
        } else if (authorized(client, headers)) {
            formAction(client->body(), host);
            client->write(StatusPage::withHealthLine(
                StatusPage::pageAnswer(host.watchdogSnapshot(), host.watchdogCounters()),
                host.healthStatus()));
        }
    } else if (method == kMethodGet) {
        if (url == "/") {
            qCDebug(lcHttp) << "Request main page";
            client->write(StatusPage::withHealthLine(
                StatusPage::pageAnswer(host.watchdogSnapshot(), host.watchdogCounters()),
                host.healthStatus()));
        } else if (url == "/logo") {
            sendImage(client, kLogoPath);
        } else if (url == "/favicon.png") {
            sendImage(client, kFaviconPath);
        } else if (url == "/data") {
            sendJson(client, host.watchdogSnapshot());
        } else if (url == kMetricsPath) {
            Metrics::send(client, host);
        } else if (url == kStatusApiPath) {
            StatusApi::send(client, host);
        } else {
            qCWarning(lcHttp) << "Unknown 'GET' url" << Quoted(url);
            client->write(kNotFound);
        }
    }
    client->setKeepAlive(false);
    client->replied();
}
