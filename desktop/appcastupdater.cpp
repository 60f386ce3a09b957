#include "desktop/appcastupdater.h"

#include <QAction>
#include <QDateTime>
#include <QDesktopServices>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QSettings>
#include <QTimer>
#include <QXmlStreamReader>
#include <QtConcurrent/QtConcurrentRun>
#include <QtDebug>

#include <algorithm>

#ifndef VARNAK_UPDATE_HOST
#define VARNAK_UPDATE_HOST "tolsen.example"
#endif

namespace
{

const char kFeedPath[] = "/software/varnak/updates/win/appcast.xml";
const char kSparkleNs[] = "http://www.andymatuschak.org/xml-namespaces/sparkle";

struct Item {
    QString version;
    QString shortVersion;
    QString os;
    QString link;
};

const char *findText(const char *from, const char *end, const char *text)
{
    const char *const textEnd = text + qstrlen(text);
    return std::search(from, end, text, textEnd);
}

bool startsWith(const char *at, const char *end, const char *text)
{
    const qsizetype length = qsizetype(qstrlen(text));
    return end - at >= length && std::equal(text, text + length, at);
}

// Counts the attributes of every tag before the XML reader sees the feed:
// the reader checks each attribute of a tag against all the earlier ones,
// so a megabyte of short attributes on one tag keeps it busy for a minute.
// A start tag has one '=' outside quotes per attribute. Comments, CDATA and
// processing instructions are skipped; any other declaration (a DTD) is
// refused here already. Malformed markup is the reader's to refuse.
bool attributesWithinBound(const QByteArray &feed)
{
    const char *p = feed.constData();
    const char *const end = p + feed.size();
    while ((p = std::find(p, end, '<')) != end) {
        ++p;
        if (startsWith(p, end, "!--")) {
            p = findText(p + 3, end, "-->");
        } else if (startsWith(p, end, "![CDATA[")) {
            p = findText(p + 8, end, "]]>");
        } else if (startsWith(p, end, "?")) {
            p = findText(p + 1, end, "?>");
        } else if (startsWith(p, end, "!")) {
            return false;
        } else {
            int attributes = 0;
            char quote = 0;
            for (; p != end && (quote || *p != '>'); ++p) {
                if (quote) {
                    if (*p == quote)
                        quote = 0;
                } else if (*p == '"' || *p == '\'') {
                    quote = *p;
                } else if (*p == '=' && ++attributes > AppcastUpdater::kMaxAttributes) {
                    return false;
                }
            }
        }
    }
    return true;
}

} // namespace

QString AppcastUpdater::defaultUrl()
{
    return QStringLiteral("https://") + QLatin1String(VARNAK_UPDATE_HOST) +
           QLatin1String(kFeedPath);
}

AppcastUpdater::AppcastUpdater(const QString &organization, const QString &name,
                               const QString &version, const QUrl &appcastUrl,
                               QWidget *dialogParent)
    : appVersion(version), url(appcastUrl), parentWidget(dialogParent)
{
    userAgent =
        (name + QLatin1Char('/') + version + QStringLiteral(" (") + organization + QLatin1Char(')'))
            .toUtf8();
    deadline = new QTimer(this);
    deadline->setSingleShot(true);
    connect(deadline, &QTimer::timeout, this, [this]() {
        if (reply)
            reply->abort();
    });
    parse = new QFutureWatcher<Result>(this);
    connect(parse, &QFutureWatcherBase::finished, this, [this]() { finishCheck(parse->result()); });
    dailyTimer = new QTimer(this);
    dailyTimer->setSingleShot(true);
    connect(dailyTimer, &QTimer::timeout, this, &AppcastUpdater::checkInBackground);
    scheduleNext();
}

AppcastUpdater::~AppcastUpdater()
{
    // The window may be rebuilt in the middle of a check: the reply must not
    // report into a half-destroyed object. A parse runs on (it is bounded and
    // holds nothing of this object); its outcome goes nowhere.
    parse->disconnect(this);
    if (reply) {
        disconnect(reply, nullptr, this, nullptr);
        reply->abort();
        delete reply;
        reply = nullptr;
    }
}

void AppcastUpdater::scheduleNext()
{
    if (!automatic)
        return;
    // Once a day, counted from the last check (which outlives the window),
    // but never right at start-up.
    const QDateTime last = QSettings().value(QLatin1String(kKeyLastCheck)).toDateTime();
    qint64 wait = qint64(intervalSeconds) * 1000;
    if (last.isValid())
        wait = QDateTime::currentDateTime().msecsTo(last.addSecs(intervalSeconds));
    wait = std::clamp<qint64>(wait, kFirstCheckDelay, qint64(intervalSeconds) * 1000);
    dailyTimer->start(int(wait));
}

void AppcastUpdater::checkForUpdates()
{
    startCheck(true);
}

void AppcastUpdater::checkInBackground()
{
    startCheck(false);
}

void AppcastUpdater::showProgressOn(QAction *entry)
{
    const QString idle = entry->text();
    const auto show = [entry, idle](bool running) {
        entry->setEnabled(!running);
        entry->setText(running ? tr("Checking for Updates...") : idle);
    };
    connect(this, &AppcastUpdater::checkingChanged, entry, show);
    show(checking);
}

void AppcastUpdater::startCheck(bool interactive)
{
    interactiveCheck = interactiveCheck || interactive;
    if (checking)
        return; // the running check answers both
    checking = true;
    dailyTimer->stop();

    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::UserAgentHeader, userAgent);
    // Asked for explicitly, so that Qt does not ask for gzip and unpack an
    // answer of any size behind the size bound.
    request.setRawHeader("Accept-Encoding", "identity");
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(5);
    // While a network manager lives, Qt polls the network interfaces every
    // 10 s on a thread of its own: it lives for one check.
    if (!network)
        network = new QNetworkAccessManager(this);
    reply = network->get(request);
    // A full read buffer stops reading from the socket, so a huge feed
    // cannot fill memory before it is refused.
    reply->setReadBufferSize(kMaxFeedSize + 1);
    // Refused by its headers before the body is read: announced too large,
    // or encoded although the request asked for none.
    connect(reply, &QNetworkReply::metaDataChanged, this, [this]() {
        if (!reply)
            return;
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        const QByteArray encoding = reply->rawHeader("Content-Encoding").trimmed().toLower();
        if ((length.isValid() && length.toLongLong() > kMaxFeedSize) ||
            !(encoding.isEmpty() || encoding == "identity"))
            reply->abort();
    });
    connect(reply, &QNetworkReply::downloadProgress, this, [this](qint64 received, qint64 total) {
        if ((received > kMaxFeedSize || total > kMaxFeedSize) && reply)
            reply->abort();
    });
    connect(reply, &QNetworkReply::finished, this, &AppcastUpdater::downloaded);
    deadline->start(timeoutMs);
    emit checkingChanged(true);
}

void AppcastUpdater::downloaded()
{
    QNetworkReply *done = reply;
    reply = nullptr;
    deadline->stop();
    QByteArray feed;
    const int status = done->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (done->error() == QNetworkReply::NoError && (status == 0 || status == 200)) {
        feed = done->read(kMaxFeedSize + 1);
        if (done->bytesAvailable() != 0)
            feed.clear();
    } else {
        qWarning().noquote() << QStringLiteral("Update check failed: ") + done->errorString();
    }
    done->deleteLater();
    network->deleteLater();
    network = nullptr;
    if (feed.isEmpty() || feed.size() > kMaxFeedSize) {
        finishCheck(Result());
        return;
    }
    // Off the GUI thread: the feed and the version go by value, the outcome
    // comes back through the watcher's queued signal.
    const QString current = appVersion;
    parse->setFuture(QtConcurrent::run([feed, current]() { return evaluate(feed, current); }));
}

void AppcastUpdater::finishCheck(const Result &result)
{
    QSettings().setValue(QLatin1String(kKeyLastCheck), QDateTime::currentDateTime());
    const bool tell = interactiveCheck || result.outcome == NewerVersion;
    interactiveCheck = false;
    checking = false;
    scheduleNext();
    if (tell)
        present(result);
    emit checkingChanged(false);
    emit checkFinished(result.outcome, result.version, result.link);
}

void AppcastUpdater::present(const Result &result)
{
    // Not modal to the application and not a nested event loop: the
    // window's pings go on while the box is open.
    // One box at a time: a day-old notice unanswered gives way to the new one.
    if (shownBox)
        shownBox->close();
    auto *box = new QMessageBox(parentWidget);
    shownBox = box;
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowTitle(tr("varnak"));
    box->setTextFormat(Qt::PlainText);
    switch (result.outcome) {
    case UpToDate:
        box->setIcon(QMessageBox::Information);
        box->setText(tr("You are using the latest version of varnak (%1).").arg(appVersion));
        box->setStandardButtons(QMessageBox::Ok);
        break;
    case NewerVersion: {
        box->setIcon(QMessageBox::Information);
        QString text = tr("A newer version of varnak is available: %1 (you have %2).")
                           .arg(result.version, appVersion);
        if (result.link.isValid()) {
            text += QLatin1Char('\n') + tr("Open its page in the browser?");
            box->setStandardButtons(QMessageBox::Yes | QMessageBox::No);
            box->setDefaultButton(QMessageBox::No);
            const QUrl link = result.link;
            connect(box, &QMessageBox::finished, box, [box, link]() {
                if (box->standardButton(box->clickedButton()) == QMessageBox::Yes &&
                    link.scheme() == QLatin1String("https"))
                    QDesktopServices::openUrl(link);
            });
        } else {
            box->setStandardButtons(QMessageBox::Ok);
        }
        box->setText(text);
        break;
    }
    case Failed:
        box->setIcon(QMessageBox::Warning);
        box->setText(tr("The update information could not be read."));
        box->setStandardButtons(QMessageBox::Ok);
        break;
    }
    box->open();
}

bool AppcastUpdater::isValidVersion(const QString &version)
{
    static const QRegularExpression pattern(QStringLiteral("^[0-9]{1,9}(\\.[0-9]{1,9}){0,7}$"));
    return pattern.match(version).hasMatch();
}

int AppcastUpdater::compareVersions(const QString &a, const QString &b)
{
    const QStringList pa = a.split(QLatin1Char('.'));
    const QStringList pb = b.split(QLatin1Char('.'));
    for (int i = 0; i < std::max(pa.size(), pb.size()); ++i) {
        const long long va = i < pa.size() ? pa.at(i).toLongLong() : 0;
        const long long vb = i < pb.size() ? pb.at(i).toLongLong() : 0;
        if (va != vb)
            return va < vb ? -1 : 1;
    }
    return 0;
}

AppcastUpdater::Result AppcastUpdater::evaluate(const QByteArray &feed, const QString &current)
{
    Result failed;
    if (feed.size() > kMaxFeedSize || !attributesWithinBound(feed))
        return failed;

    QXmlStreamReader xml(feed);
    QList<Item> items;
    Item item;
    bool inItem = false;
    bool sawRss = false;
    int depth = 0;
    int elements = 0;
    QString text;
    const QString ns = QLatin1String(kSparkleNs);
    while (!xml.atEnd()) {
        switch (xml.readNext()) {
        case QXmlStreamReader::DTD:
        case QXmlStreamReader::EntityReference:
            // No declarations, no entities: nothing to expand.
            return failed;
        case QXmlStreamReader::StartElement: {
            if (++depth > kMaxDepth || ++elements > kMaxElements)
                return failed;
            if (depth == 1)
                sawRss = xml.name() == QLatin1String("rss");
            text.clear();
            const bool plain = xml.namespaceUri().isEmpty();
            if (plain && xml.name() == QLatin1String("item")) {
                inItem = true;
                item = Item();
            } else if (inItem && plain && xml.name() == QLatin1String("enclosure")) {
                const QXmlStreamAttributes attrs = xml.attributes();
                if (attrs.hasAttribute(ns, QStringLiteral("version")))
                    item.version = attrs.value(ns, QStringLiteral("version")).toString().trimmed();
                if (attrs.hasAttribute(ns, QStringLiteral("shortVersionString")))
                    item.shortVersion =
                        attrs.value(ns, QStringLiteral("shortVersionString")).toString().trimmed();
                if (attrs.hasAttribute(ns, QStringLiteral("os")))
                    item.os = attrs.value(ns, QStringLiteral("os")).toString().trimmed();
            }
            break;
        }
        case QXmlStreamReader::Characters:
            if (inItem && text.size() < 4096)
                text += xml.text();
            break;
        case QXmlStreamReader::EndElement: {
            --depth;
            if (!inItem)
                break;
            const bool plain = xml.namespaceUri().isEmpty();
            const bool sparkle = xml.namespaceUri() == ns;
            if (plain && xml.name() == QLatin1String("item")) {
                items << item;
                inItem = false;
            } else if (plain && xml.name() == QLatin1String("link")) {
                item.link = text.trimmed();
            } else if (sparkle && xml.name() == QLatin1String("version")) {
                item.version = text.trimmed();
            } else if (sparkle && xml.name() == QLatin1String("shortVersionString")) {
                item.shortVersion = text.trimmed();
            } else if (sparkle && xml.name() == QLatin1String("os")) {
                item.os = text.trimmed();
            }
            text.clear();
            break;
        }
        default:
            break;
        }
    }
    if (xml.hasError() || !sawRss)
        return failed;

    Result result;
    result.outcome = UpToDate;
    QString newest;
    bool unreadable = false;
    for (const Item &i : items) {
        if (!i.os.isEmpty() && i.os.compare(QLatin1String(kPlatform), Qt::CaseInsensitive) != 0)
            continue;
        const QString version = i.version.isEmpty() ? i.shortVersion : i.version;
        // A pre-release such as "3.6.0b1" has no place in the numeric order:
        // it is passed over, and the other items still count.
        if (!isValidVersion(version)) {
            unreadable = true;
            continue;
        }
        if (newest.isEmpty() || compareVersions(version, newest) > 0) {
            newest = version;
            const QUrl link(i.link, QUrl::StrictMode);
            result.link = link.isValid() && link.scheme() == QLatin1String("https") ? link : QUrl();
        }
    }
    // Items for this platform, but none of them readable: nothing was learnt.
    if (unreadable && newest.isEmpty())
        return failed;
    result.version = newest;
    if (!newest.isEmpty() && compareVersions(newest, current) > 0)
        result.outcome = NewerVersion;
    else
        result.link = QUrl();
    return result;
}
