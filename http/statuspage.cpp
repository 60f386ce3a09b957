#include "statuspage.h"

#include "actionguard.h"
#include "base/uptime.h"
#include "httpclient.h"
#include "httplog.h"
#include "metrics.h"
#include "qmuhttpserver.h"
#include "resets/resetrules.h"
#include "status/boardpresenter.h"
#include "status/channeltext.h"
#include "statusapi.h"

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
#include <QVector>

using namespace varnak::http;

// The JSON answer's cache compares whole snapshots (operator== in the header).
// This trips when a field is added, so that the comparison is kept complete.
static_assert(QT_POINTER_SIZE != 8 || sizeof(WatchdogSnapshot) == 80,
              "WatchdogSnapshot changed: update its operator==");

namespace
{

QJsonObject channelObject(bool present, quint8 state)
{
    QJsonObject o;
    if (present) {
        o.insert(QStringLiteral("value"), int(state));
        o.insert(QStringLiteral("state"), ChannelText::jsonState(state));
    }
    return o;
}

// The page template split once into its text and its placeholders, so that a
// page is filled in one pass over the template's own text: what a value puts
// in is never read as a placeholder.
enum Field {
    SysUptime,
    AppUptime,
    Serial,
    WdgType,
    WdgVer,
    SysTime,
    WdgCh1,
    WdgCh2,
    WdgTemp,
    LastAnswer,
    Alert,
    LastReset
};
constexpr const char *kPlaceholders[] = {
    "%SYS_UPTIME%", "%APP_UPTIME%", "%SERIAL%",   "%WDG_TYPE%",    "%WDG_VER%", "%SYS_TIME%",
    "%WDG_CH1%",    "%WDG_CH2%",    "%WDG_TEMP%", "%LAST_ANSWER%", "%ALERT%",   "%LAST_RESET%"};
constexpr int kFieldCount = int(sizeof(kPlaceholders) / sizeof(kPlaceholders[0]));

struct PageTemplate {
    bool valid = false;
    QVector<QByteArray> texts; // UTF-8; texts[i] comes before fields[i], one more text at the end
    QVector<Field> fields;
    int size = 0; // of the template
};

PageTemplate splitTemplate(const QByteArray &page)
{
    PageTemplate t;
    t.valid = true;
    t.size = page.size();
    int textStart = 0;
    int at = page.indexOf('%');
    while (at >= 0) {
        int matched = -1;
        for (int f = 0; f < kFieldCount && matched < 0; ++f) {
            const int length = int(qstrlen(kPlaceholders[f]));
            if (page.size() - at >= length &&
                qstrncmp(page.constData() + at, kPlaceholders[f], uint(length)) == 0)
                matched = f;
        }
        if (matched < 0) {
            at = page.indexOf('%', at + 1);
            continue;
        }
        t.texts << page.mid(textStart, at - textStart);
        t.fields << Field(matched);
        textStart = at + int(qstrlen(kPlaceholders[matched]));
        at = page.indexOf('%', textStart);
    }
    t.texts << page.mid(textStart);
    return t;
}

// The template is compiled in, so it is read once.
const PageTemplate &pageTemplate()
{
    static const PageTemplate t = [] {
        QFile file(QString::fromLatin1(kTemplatePath));
        return file.open(QIODevice::ReadOnly) ? splitTemplate(file.readAll()) : PageTemplate();
    }();
    return t;
}

QString pageText(const char *text)
{
    return QCoreApplication::translate("StatusPage", text);
}

// The time of the last good status report and how long ago it came.
QString lastAnswer(const WatchdogSnapshot &s, const WatchdogCounters &c)
{
    if (!s.reported)
        return pageText(QT_TRANSLATE_NOOP("StatusPage", "none yet"));
    return pageText(QT_TRANSLATE_NOOP("StatusPage", "%1 (%2 ago)"))
        .arg(s.lastReply.toString(QLatin1String(kTimeFormat)),
             uptime_text(quint64(qMax<qint64>(0, c.reportAgeMs))));
}

// A line above everything else while the selected board does not answer.
QString alert(const WatchdogSnapshot &s)
{
    const QString text = BoardPresenter::pageWarning(s, QLatin1String(kTimeFormat));
    if (text.isEmpty())
        return QString();
    return QLatin1String("<div class=\"alert\" role=\"alert\">") + text + QLatin1String("</div>");
}

// A row with the last reset of the computer the reset record found, when
// there is one.
QString lastReset(const resets::History &r)
{
    if (!r.lastReset)
        return QString();
    return QLatin1String("<tr><td>Last reset:</td><td>") +
           resets::reportText(*r.lastReset).toHtmlEscaped() + QLatin1String("</td></tr>");
}

QString fieldValue(Field field, const WatchdogSnapshot &s, const WatchdogCounters &c,
                   const resets::History &r)
{
    // Serial, model and version come from the board: made printable and
    // escaped so that a device string cannot add markup or script to the page
    // nor reorder its text. Ordinary values (no <, >, & or ") come out
    // unchanged.
    switch (field) {
    case SysUptime:
        return uptime_text(system_uptime());
    case AppUptime:
        return uptime_text(app_uptime());
    case Serial:
        return wdg::printable(s.serial).toHtmlEscaped();
    case WdgType:
        return wdg::printable(s.model).toHtmlEscaped();
    case WdgVer:
        return wdg::printable(s.version).toHtmlEscaped();
    case SysTime:
        return s.lastReply.toString(QLatin1String(kTimeFormat));
    case WdgCh1:
        return ChannelText::word(s.channels.ch1Open());
    case WdgCh2:
        return ChannelText::word(s.channels.ch2Open());
    case WdgTemp:
        return ChannelText::pageThirdChannel(s.channels);
    case LastAnswer:
        return lastAnswer(s, c);
    case Alert:
        return alert(s);
    case LastReset:
        return lastReset(r);
    }
    return QString();
}

// The images are compiled in too; an unreadable one stays empty.
struct Image {
    bool valid = false;
    QByteArray bytes;
};

const Image &image(const char *path)
{
    static QHash<QByteArray, Image> images;
    auto it = images.find(path);
    if (it == images.end()) {
        Image image;
        QFile file(QString::fromLatin1(path));
        image.valid = file.open(QIODevice::ReadOnly);
        if (image.valid)
            image.bytes = file.readAll();
        it = images.insert(path, image);
    }
    return it.value();
}

void sendImage(HttpClient *client, const char *path)
{
    qCDebug(lcHttp) << "Request logo";
    const Image &file = image(path);
    if (!file.valid) {
        qCWarning(lcHttp) << "Cannot read logo";
        client->write(kNotFound);
        return;
    }
    qCDebug(lcHttp) << "Sending logo (" << file.bytes.size() << ") bytes";
    const QString date =
        QLocale::system().toString(QDateTime::currentDateTime(), QLatin1String(kDateHeaderFormat));
    client->write("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nDate: " + date.toUtf8() +
                  "\r\nContent-Length: " + QByteArray::number(file.bytes.size()) + "\r\n\r\n" +
                  file.bytes);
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
bool StatusPage::isCrossSite(const QHash<QByteArray, QByteArray> &headers)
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

// Who posts an action: the client's address and the user name it gave, for
// the reset record (made printable and short: both come from the client).
resets::Requester requester(const HttpClient *client, const Headers &headers)
{
    resets::Requester by(resets::Source::Web, peerText(client));
    bool hasAuthorization = false;
    const QByteArray authorization = headerValue(headers, "Authorization", &hasAuthorization);
    if (hasAuthorization) {
        constexpr int kMaxUser = 64;
        by.user = wdg::printable(ActionGuard::basicUser(authorization).value_or(QString()))
                      .left(kMaxUser);
    }
    return by;
}

// The form posts exactly one of ping=1, reset=1, hreset=1; the first that
// applies in that order runs.
void formAction(const QByteArray &body, StatusHost &host, const resets::Requester &by)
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
        host.statusReset(by);
    } else if (items.queryItemValue(QStringLiteral("hreset")) == one) {
        qCDebug(lcHttp) << "Hard reset requested";
        host.statusHardReset(by);
    } else {
        qCWarning(lcHttp) << "Invalid query";
    }
}

} // namespace

namespace
{

QByteArray textAnswer(const QByteArray &statusAndHeaders, const QByteArray &body)
{
    return statusAndHeaders + "Content-Type: text/plain; charset=utf-8\r\nContent-Length: " +
           QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

} // namespace

QByteArray StatusPage::jsonAnswer(const QByteArray &doc)
{
    return "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=utf-8\r\n"
           "Content-Length: " +
           QByteArray::number(doc.size()) + "\r\n\r\n" + doc;
}

QByteArray StatusPage::unauthorizedAnswer()
{
    static const QByteArray answer =
        textAnswer(QByteArray("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"") +
                       kRealm + "\"\r\n",
                   "This action needs the password of the web server.\n");
    return answer;
}

QByteArray StatusPage::waitAnswer(int seconds)
{
    const QByteArray n = QByteArray::number(seconds);
    return textAnswer("HTTP/1.1 429 Too Many Requests\r\nRetry-After: " + n + "\r\n",
                      "Too many wrong passwords: try again in " + n + " s.\n");
}

QByteArray StatusPage::pageAnswer(const WatchdogSnapshot &s, const WatchdogCounters &c,
                                  const resets::History &r)
{
    if (s.serial.isEmpty())
        return kUnavailable;
    const PageTemplate &page = pageTemplate();
    if (!page.valid)
        return kNotFound;

    QByteArray values[kFieldCount];
    bool have[kFieldCount] = {};
    QByteArray answer(kPageHeader);
    answer.reserve(answer.size() + page.size + 1024);
    for (int i = 0; i < page.fields.size(); ++i) {
        answer += page.texts.at(i);
        const Field f = page.fields.at(i);
        if (!have[f]) {
            values[f] = fieldValue(f, s, c, r).toUtf8();
            have[f] = true;
        }
        answer += values[f];
    }
    answer += page.texts.constLast();
    return answer;
}

void StatusPage::render(QTextStream &out, const WatchdogSnapshot &s, const WatchdogCounters &c,
                        const resets::History &r)
{
    out << QString::fromUtf8(pageAnswer(s, c, r));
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
        ch3.insert(QStringLiteral("type"), ChannelText::kindWord(c.ch3Kind()));
        ch3.insert(QStringLiteral("value"), c.ch3Value);
    }
    root.insert(QStringLiteral("ch3"), ch3);
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

QByteArray StatusPage::withHealthLine(const QByteArray &page, const HealthStatus &health)
{
    static const QByteArray kMain = QByteArrayLiteral("<main>");
    const int at = page.indexOf(kMain);
    if (!health.pingsHeld || at < 0)
        return page;
    const QString line =
        QCoreApplication::translate("StatusPage",
                                    "Pings are held by the health check (%1 failed): the board "
                                    "will reset the computer when its timeout runs out.")
            .arg(health.failedCheck.toHtmlEscaped());
    QByteArray out = page;
    out.insert(at + kMain.size(),
               QByteArrayLiteral("\n<p class=\"card\" role=\"alert\" style=\"color:#B00020;"
                                 "font-weight:bold;margin-bottom:16px\">") +
                   line.toUtf8() + QByteArrayLiteral("</p>"));
    return out;
}

void StatusPage::handle(HttpClient *client, StatusHost &host)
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
            formAction(client->body(), host, requester(client, headers));
            client->write(withHealthLine(
                pageAnswer(host.watchdogSnapshot(), host.watchdogCounters(), host.resetHistory()),
                host.healthStatus()));
        }
    } else if (method == kMethodGet) {
        if (url == "/") {
            qCDebug(lcHttp) << "Request main page";
            client->write(withHealthLine(
                pageAnswer(host.watchdogSnapshot(), host.watchdogCounters(), host.resetHistory()),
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
