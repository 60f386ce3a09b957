/*
 * Builds the web server's answers: the HTML status page, PNG images, /data JSON and the short
 * plain-text or HTML refusals. The page template is read from a compiled-in resource once and
 * split into literal texts and placeholder fields. pageAnswer() then joins texts and field values
 * in one pass, so a value's own text is never scanned for placeholders. Images are read on first
 * request and cached by path. Alert lines for the health check and for failed actions are inserted
 * after the page's "<main>" tag, and actionFailedAnswer swaps the status line.
 */
#include "statuspage.h"

#include "actionguard.h"
#include "base/uptime.h"
#include "resets/resetrules.h"
#include "status/boardpresenter.h"
#include "status/channeltext.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QTextStream>
#include <QVector>

using namespace varnak::http;

namespace
{

// An absent channel gives an empty object; a present one gives its raw byte as a number plus its
// state word.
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
// kPlaceholders[i] is the placeholder of Field i (splitTemplate casts the index straight to
// Field), so the enum and this list must keep the same order and length.
constexpr const char *kPlaceholders[] = {
    "%SYS_UPTIME%", "%APP_UPTIME%", "%SERIAL%",   "%WDG_TYPE%",    "%WDG_VER%", "%SYS_TIME%",
    "%WDG_CH1%",    "%WDG_CH2%",    "%WDG_TEMP%", "%LAST_ANSWER%", "%ALERT%",   "%LAST_RESET%"};
// Twelve, derived from the list, and used to size the per-page value arrays.
constexpr int kFieldCount = int(sizeof(kPlaceholders) / sizeof(kPlaceholders[0]));

// A default PageTemplate has valid false, which pageAnswer answers with kNotFound.
struct PageTemplate {
    bool valid = false;
    QVector<QByteArray> texts; // UTF-8; texts[i] comes before fields[i], one more text at the end
    QVector<Field> fields;
    // Only used to reserve the answer buffer before it is filled.
    int size = 0; // of the template
};

// Scans from one '%' to the next and tries each placeholder at that position; the first one that
// matches ends the current text. For example, "a%SERIAL%b" gives texts "a" and "b" and the single
// field Serial.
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
            // The length check keeps the comparison from reading past the end of the page when a
            // placeholder starts near the end.
            if (page.size() - at >= length &&
                qstrncmp(page.constData() + at, kPlaceholders[f], uint(length)) == 0)
                matched = f;
        }
        if (matched < 0) {
            // A '%' that starts no placeholder stays part of the text, e.g. "100%", and the search
            // goes on from the next byte.
            at = page.indexOf('%', at + 1);
            continue;
        }
        t.texts << page.mid(textStart, at - textStart);
        t.fields << Field(matched);
        // Scanning resumes after the whole placeholder, so its closing '%' is never taken as the
        // start of another one.
        textStart = at + int(qstrlen(kPlaceholders[matched]));
        at = page.indexOf('%', textStart);
    }
    // The trailing text is always added, so texts has one entry more than fields, even for an
    // empty page; pageAnswer relies on this for constLast().
    t.texts << page.mid(textStart);
    return t;
}

// The template is compiled in, so it is read once.
const PageTemplate &pageTemplate()
{
    // A function-local static, initialised on first use only; if the resource cannot be opened,
    // the invalid template is kept for the life of the program.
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
    // The age is clamped to 0 as in the API, so a reply stamped slightly in the future reads as 0
    // ago.
    if (!s.reported)
        return pageText(QT_TRANSLATE_NOOP("StatusPage", "none yet"));
    return pageText(QT_TRANSLATE_NOOP("StatusPage", "%1 (%2 ago)"))
        .arg(s.lastReply.toString(QLatin1String(kTimeFormat)),
             uptime_text(quint64(qMax<qint64>(0, c.reportAgeMs))));
}

// A line above everything else while the selected board does not answer.
QString alert(const WatchdogSnapshot &s)
{
    // No warning gives no markup at all, so the %ALERT% placeholder vanishes from the page.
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
    // The report sentence is HTML-escaped before it goes into the row.
    return QLatin1String("<tr><td>Last reset:</td><td>") +
           resets::reportText(*r.lastReset).toHtmlEscaped() + QLatin1String("</td></tr>");
}

QString fieldValue(Field field, const WatchdogSnapshot &s, const WatchdogCounters &c,
                   const resets::History &r, quint64 appUptimeMs, quint64 systemUptimeMs)
{
    // Serial, model and version come from the board: made printable and
    // escaped so that a device string cannot add markup or script to the page
    // nor reorder its text. Ordinary values (no <, >, & or ") come out
    // unchanged.
    switch (field) {
    case SysUptime:
        return uptime_text(systemUptimeMs);
    case AppUptime:
        return uptime_text(appUptimeMs);
    case Serial:
        return wdg::printable(s.serial).toHtmlEscaped();
    case WdgType:
        return wdg::printable(s.model).toHtmlEscaped();
    case WdgVer:
        return wdg::printable(s.version).toHtmlEscaped();
    case SysTime:
        // The page's "system time" is the time of the board's last reply, in kTimeFormat.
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
    // Reached only for a value outside the enum; such a field is filled with nothing.
    return QString();
}

// The images are compiled in too; an unreadable one stays empty.
struct Image {
    bool valid = false;
    QByteArray bytes;
};

// Each path is read from the resources once and then cached, including a failed read, which stays
// invalid without being retried.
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

QByteArray textAnswer(const QByteArray &statusAndHeaders, const QByteArray &body)
{
    // statusAndHeaders must already end with CRLF; Content-Length counts the body's bytes.
    return statusAndHeaders + "Content-Type: text/plain; charset=utf-8\r\nContent-Length: " +
           QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

} // namespace

QByteArray StatusPage::httpDate(const QDateTime &t)
{
    // HTTP's own form (RFC 9110's IMF-fixdate): English names, always GMT,
    // whatever the system's language and time zone.
    return QLocale::c()
               .toString(t.toUTC(), QStringLiteral("ddd, dd MMM yyyy hh:mm:ss"))
               .toLatin1() +
           " GMT";
}

// False leaves *answer untouched, so the caller must choose another answer for an unreadable
// image.
bool StatusPage::imageAnswer(const char *path, const QDateTime &date, QByteArray *answer)
{
    const Image &file = image(path);
    if (!file.valid)
        return false;
    *answer = "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nDate: " + httpDate(date) +
              "\r\nContent-Length: " + QByteArray::number(file.bytes.size()) + "\r\n\r\n" +
              file.bytes;
    return true;
}

QByteArray StatusPage::jsonAnswer(const QByteArray &doc)
{
    // doc is sent as given; Content-Length is its size in bytes.
    return "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=utf-8\r\n"
           "Content-Length: " +
           QByteArray::number(doc.size()) + "\r\n\r\n" + doc;
}

QByteArray StatusPage::unauthorizedAnswer()
{
    // Built once on first use, since neither the realm nor the text changes.
    static const QByteArray answer =
        textAnswer(QByteArray("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"") +
                       kRealm + "\"\r\n",
                   "This action needs the password of the web server.\n");
    return answer;
}

QByteArray StatusPage::waitAnswer(int seconds)
{
    // The same number goes into Retry-After and into the body text.
    const QByteArray n = QByteArray::number(seconds);
    return textAnswer("HTTP/1.1 429 Too Many Requests\r\nRetry-After: " + n + "\r\n",
                      "Too many wrong passwords: try again in " + n + " s.\n");
}

QByteArray StatusPage::pageAnswer(const WatchdogSnapshot &s, const WatchdogCounters &c,
                                  const resets::History &r)
{
    // Fills the page with the current program and system uptimes.
    return pageAnswer(s, c, r, app_uptime(), system_uptime());
}

QByteArray StatusPage::pageAnswer(const WatchdogSnapshot &s, const WatchdogCounters &c,
                                  const resets::History &r, quint64 appUptimeMs,
                                  quint64 systemUptimeMs)
{
    // With no board serial the whole answer is the fixed unavailable answer, before the template
    // is even looked up.
    if (s.serial.isEmpty())
        return kUnavailable;
    const PageTemplate &page = pageTemplate();
    if (!page.valid)
        return kNotFound;

    // Each field's value is computed at most once per page and reused if its placeholder appears
    // again; have[] marks the ones already done.
    QByteArray values[kFieldCount];
    bool have[kFieldCount] = {};
    QByteArray answer(kPageHeader);
    // Room for the header, the template and about 1 KiB of values, so an ordinary page is joined
    // without reallocating.
    answer.reserve(answer.size() + page.size + 1024);
    for (int i = 0; i < page.fields.size(); ++i) {
        answer += page.texts.at(i);
        const Field f = page.fields.at(i);
        if (!have[f]) {
            values[f] = fieldValue(f, s, c, r, appUptimeMs, systemUptimeMs).toUtf8();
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
    // The whole HTTP answer, status line and headers included, is written to the stream as text.
    out << QString::fromUtf8(pageAnswer(s, c, r));
}

// The /data object: the reply time and three channel objects, where a channel without a value is
// an empty object.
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

namespace
{

// The page with a line in red at the top of its main part.
QByteArray withAlertLine(const QByteArray &page, const QString &line)
{
    // The line goes right after the first "<main>"; a page without that tag comes back unchanged.
    // Callers pass line already escaped.
    static const QByteArray kMain = QByteArrayLiteral("<main>");
    const int at = page.indexOf(kMain);
    if (at < 0)
        return page;
    QByteArray out = page;
    out.insert(at + kMain.size(),
               QByteArrayLiteral("\n<p class=\"card\" role=\"alert\" style=\"color:#B00020;"
                                 "font-weight:bold;margin-bottom:16px\">") +
                   line.toUtf8() + QByteArrayLiteral("</p>"));
    return out;
}

} // namespace

QByteArray StatusPage::withHealthLine(const QByteArray &page, const HealthStatus &health)
{
    // The page stays as it is unless the health check is holding the pings.
    if (!health.pingsHeld)
        return page;
    return withAlertLine(page, QCoreApplication::translate(
                                   "StatusPage",
                                   "Pings are held by the health check (%1 failed): the "
                                   "board will reset the computer when its timeout runs out.")
                                   .arg(health.failedCheck.toHtmlEscaped()));
}

QByteArray StatusPage::actionFailedAnswer(const QByteArray &page, const char *statusLine,
                                          const QString &line)
{
    static const QByteArray kOk = QByteArrayLiteral("HTTP/1.1 200 OK\r\n");
    // Without a board the page is the 503 answer, which says enough.
    if (!page.startsWith(kOk))
        return page;
    // kOk is 17 bytes, so mid(15) keeps the page from its first CRLF on; statusLine must therefore
    // come without its own CRLF, and only the original status line is replaced.
    return statusLine + withAlertLine(page, line.toHtmlEscaped()).mid(kOk.size() - 2);
}

QByteArray StatusPage::remoteActionsForbiddenAnswer()
{
    // Built at each refusal: the language may change meanwhile.
    const QByteArray body =
        QByteArrayLiteral("<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">"
                          "<title>Varnak</title></head><body>\n<h1>403 Forbidden</h1>\n<p>") +
        QCoreApplication::translate(
            "StatusPage",
            "The web server has no password, so it takes actions (update, reset, hard reset) "
            "only from this computer itself. To take them from other computers, set a "
            "password: on the computer with the watchdog, open \"Web Server\", \"Settings\" "
            "in the tray or settings menu, type a password and press \"Set\" (without a "
            "desktop, put its hash into HTTP/Password, as the README shows). Then give it "
            "when the browser asks, or with curl -u.")
            .toHtmlEscaped()
            .toUtf8() +
        QByteArrayLiteral("</p>\n<p>") +
        QCoreApplication::translate("StatusPage",
                                    "Reading the page, /data, /api/v1/status and /metrics "
                                    "stays open to every computer that reaches the server.")
            .toHtmlEscaped()
            .toUtf8() +
        QByteArrayLiteral("</p>\n</body></html>\n");
    // Content-Length counts the UTF-8 bytes of the body built above.
    return "HTTP/1.1 403 Forbidden\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
           QByteArray::number(body.size()) + "\r\n\r\n" + body;
}
