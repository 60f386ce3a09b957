/*
 * Delivers monitor events to a webhook, one at a time. post() writes the body of each wanted event
 * into the outbox on disk. sendNext() posts the outbox's head, with at most one reply in flight.
 * finished() removes the item on a 2xx answer or on a lasting 4xx refusal, then moves on to the
 * next. Any other outcome leaves the file in place, and retryLater() arms the single-shot timer
 * with a doubling wait. The timer, reload() and new events all lead to sendNext(), which does
 * nothing while a reply is outstanding.
 */
#include "notify/notifier.h"

#include "base/identity.h"
#include "monitor/boardmonitor.h"

#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSettings>
#include <QSysInfo>
#include <QTimer>

namespace
{
Q_LOGGING_CATEGORY(lcNotify, "varnak.notify", QtInfoMsg)
}

Notifier::Notifier(const QString &stateFolder, QObject *parent)
    : QObject(parent),
      m_outbox(stateFolder.isEmpty() ? QString() : stateFolder + QStringLiteral("/outbox")),
      m_host(QSysInfo::machineHostName()), m_retry(new QTimer(this))
{
    // Single-shot: each wait is armed explicitly by reload, post or retryLater.
    m_retry->setSingleShot(true);
    connect(m_retry, &QTimer::timeout, this, &Notifier::sendNext);
    // When enabled, reload() arms the timer at 0, so items left from a previous run are sent once
    // the event loop runs.
    reload();
}

Notifier::~Notifier()
{
    // An answer must not come to a half-destroyed notifier.
    if (m_reply) {
        // Disconnected first, so the finished signal that abort() emits cannot reach finished() on
        // this object.
        m_reply->disconnect(this);
        m_reply->abort();
    }
}

void Notifier::watch(BoardMonitor *monitor)
{
    connect(monitor, &BoardMonitor::event, this, &Notifier::post);
}

void Notifier::setRetryDelays(int firstMs, int maxMs)
{
    m_retryFirstMs = firstMs;
    m_retryMaxMs = maxMs;
}

void Notifier::reload()
{
    // The whole configuration is replaced, and each of its errors is logged again on every reload.
    m_config = notify::load(QSettings());
    for (const QString &error : qAsConst(m_config.errors))
        qCWarning(lcNotify).noquote() << QStringLiteral("Notifications: %1").arg(error);
    if (!m_config.enabled())
        return;
    qCInfo(lcNotify).noquote()
        << QStringLiteral("Notifications go to %1").arg(notify::shownUrl(m_config.url));
    // What waits from before goes out once the event loop runs.
    m_failures = 0;
    m_retry->start(0);
}

void Notifier::post(const MonitorEvent &event)
{
    // wants() is false while disabled, so without a usable URL nothing is written to the outbox.
    if (!m_config.wants(event.kind))
        return;
    m_outbox.add(notify::body(event, notify::topicOf(m_config.url), m_host),
                 QDateTime::currentDateTimeUtc());
    // A new event tries at once: the network may be back.
    if (!m_reply)
        m_retry->start(0);
}

void Notifier::sendNext()
{
    // One request at a time: while a reply is pending, its finished() continues the queue.
    if (m_reply || !m_config.enabled())
        return;
    // head() drops expired or unreadable items on the way, so the item returned is the oldest one
    // that can be sent.
    m_sending = m_outbox.head(QDateTime::currentDateTimeUtc());
    if (!m_sending)
        return;
    // Created lazily, so a notifier with nothing to send never opens a network manager.
    if (!m_network)
        m_network = new QNetworkAccessManager(this);
    QNetworkRequest request(m_config.url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    request.setHeader(QNetworkRequest::UserAgentHeader,
                      QByteArrayLiteral("varnak/") + varnak::kApplicationVersion);
    if (!m_config.token.isEmpty())
        request.setRawHeader("Authorization", "Bearer " + m_config.token);
    request.setTransferTimeout(kTransferTimeoutMs);
    // Redirects are followed except from https to http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    qCDebug(lcNotify).noquote() << "Sending" << m_sending->name;
    m_reply = m_network->post(request, m_sending->body);
    connect(m_reply, &QNetworkReply::finished, this, &Notifier::finished);
}

void Notifier::finished()
{
    // The QPointer is taken and cleared first, so sendNext() may start the next request from
    // within this call.
    QNetworkReply *reply = m_reply;
    m_reply = nullptr;
    if (!reply)
        return;
    // The deletion is deferred, so the reply stays readable until this method returns.
    reply->deleteLater();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QNetworkReply::NetworkError error = reply->error();
    if (!m_sending)
        return;
    qCDebug(lcNotify).noquote() << m_sending->name << "answered" << status << reply->errorString();
    if (status >= 200 && status < 300) {
        if (m_failures > 0)
            qCInfo(lcNotify).noquote() << QStringLiteral("Notifications reach %1 again")
                                              .arg(notify::shownUrl(m_config.url));
        m_failures = 0;
        // The body is copied out because m_sending is emptied before delivered is emitted.
        const QByteArray body = m_sending->body;
        m_outbox.remove(*m_sending);
        m_sending.reset();
        emit delivered(body);
        sendNext();
        return;
    }
    // A body the server will never take: waiting would hold back the rest.
    const bool refused = status >= 400 && status < 500 && status != 401 && status != 403 &&
                         status != 408 && status != 429;
    // For example, 400, 404 or 413 drop the item, while 401, 403, 408, 429, any 5xx answer or a
    // network failure retry it later.
    if (refused) {
        qCWarning(lcNotify).noquote()
            << QStringLiteral("%1 refused a notification with HTTP status %2; it is given up")
                   .arg(notify::shownUrl(m_config.url))
                   .arg(status);
        m_outbox.remove(*m_sending);
        m_sending.reset();
        sendNext();
        return;
    }
    // Status 0 means no HTTP answer: the network error's text is used, or "no answer" when no
    // error is set either.
    retryLater(status > 0 ? QStringLiteral("HTTP status %1").arg(status)
                          : (error == QNetworkReply::NoError ? QStringLiteral("no answer")
                                                             : reply->errorString()));
}

void Notifier::retryLater(const QString &why)
{
    // Only the in-memory copy is cleared; the file stays in the outbox, and head() returns it
    // again on the next try.
    m_sending.reset();
    ++m_failures;
    // With the defaults of 5000 and 600000 ms, failures 1, 2 and 3 wait 5, 10 and 20 s; from the
    // eighth on, the 640 s would exceed the maximum and is clamped to 600 s. Doubling stops once
    // the maximum is reached, so wait cannot grow without bound.
    qint64 wait = m_retryFirstMs;
    for (int i = 1; i < m_failures && wait < m_retryMaxMs; ++i)
        wait *= 2;
    wait = qMin<qint64>(wait, m_retryMaxMs);
    // The first failure of a run of them is a warning; the rest would only repeat it.
    if (m_failures == 1)
        qCWarning(lcNotify).noquote()
            << QStringLiteral("Cannot deliver a notification to %1 (%2); trying again, "
                              "first in %3 s")
                   .arg(notify::shownUrl(m_config.url), why)
                   .arg(double(wait) / 1000.0);
    m_retry->start(int(wait));
}
