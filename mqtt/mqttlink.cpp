/*
 * Drives a libmosquitto client from the Qt event loop of the link's thread. connectNow builds and
 * connects a client, then socket notifiers and the service timer feed pump. The library's
 * callbacks only record what happened, and afterPump acts on it once the library call has
 * returned. Every failure goes through failed, which destroys the client and arms the retry timer
 * with a doubling back-off. While connected, publishPending sends each wanted retained topic whose
 * payload differs from what this connection already sent, up to a cap on unacknowledged
 * publications.
 */
#include "mqtt/mqttlink.h"

#include "mqtt/mqttmessages.h"

#include <QSocketNotifier>
#include <QTimer>

#include <mosquitto.h>

#include <cerrno>
#include <mutex>

namespace varnak::mqtt
{

Q_LOGGING_CATEGORY(lcMqtt, "varnak.mqtt", QtInfoMsg)

namespace
{

void initLibrary()
{
    static std::once_flag once;
    // Several links may be created, but the library is initialised once per process.
    std::call_once(once, []() { mosquitto_lib_init(); });
}

QString errorText(int rc)
{
    // This code means a system error whose cause is in errno.
    if (rc == MOSQ_ERR_ERRNO)
        return qt_error_string(errno);
    return QString::fromUtf8(mosquitto_strerror(rc));
}

} // namespace

MqttLink::MqttLink(const Config &config, const QByteArray &availabilityTopic,
                   const QString &clientId)
    : m_config(config), m_availability(availabilityTopic), m_clientId(clientId.toUtf8())
{
    initLibrary();
    m_retry = new QTimer(this);
    m_retry->setSingleShot(true);
    // Reconnects after the back-off wait that failed chose.
    connect(m_retry, &QTimer::timeout, this, &MqttLink::connectNow);
    m_connAck = new QTimer(this);
    m_connAck->setSingleShot(true);
    m_connAck->setInterval(kConnAckTimeoutMs);
    // Without a CONNACK within 10 s, the attempt is abandoned like any other failure.
    connect(m_connAck, &QTimer::timeout, this, [this]() {
        failed(
            QStringLiteral("no answer from the broker within %1 s").arg(kConnAckTimeoutMs / 1000));
    });
    m_service = new QTimer(this);
    m_service->setInterval(kServiceIntervalMs);
    m_service->setTimerType(Qt::CoarseTimer);
    // Drives keep-alive pings and resends when the socket is idle.
    connect(m_service, &QTimer::timeout, this, [this]() { pump(mosquitto_loop_misc); });
    // Registered first, so the availability topic heads m_order and "online" is the first payload
    // published after each connection.
    setRetained(m_availability, kOnline);
}

MqttLink::~MqttLink()
{
    dropClient();
}

void MqttLink::start()
{
    // Clears an earlier finish, so a finished link can be started again.
    m_finished = false;
    connectNow();
}

void MqttLink::connectNow()
{
    // Each attempt starts from a fresh client; the previous one, if any, is destroyed first.
    dropClient();
    if (m_finished)
        return;
    // Clean session; this is the userdata that the static callbacks receive as self.
    m_mosq = mosquitto_new(m_clientId.constData(), true, this);
    if (!m_mosq) {
        failed(qt_error_string(errno));
        return;
    }
    mosquitto_int_option(m_mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    mosquitto_connect_callback_set(m_mosq, &MqttLink::onConnect);
    mosquitto_disconnect_callback_set(m_mosq, &MqttLink::onDisconnect);
    mosquitto_publish_callback_set(m_mosq, &MqttLink::onPublish);
    // Set before connecting: if the connection breaks without a DISCONNECT, the broker publishes
    // "offline", retained and at QoS 1.
    mosquitto_will_set(m_mosq, m_availability.constData(), int(qstrlen(kOffline)), kOffline, 1,
                       true);
    if (!m_config.user.isEmpty()) {
        const QByteArray user = m_config.user.toUtf8();
        const QByteArray password = m_config.password.toUtf8();
        // An empty password is sent as none rather than as an empty string.
        mosquitto_username_pw_set(m_mosq, user.constData(),
                                  m_config.password.isEmpty() ? nullptr : password.constData());
    }
    if (m_config.tls) {
        const QByteArray caFile = m_config.caFile.toLocal8Bit();
        // Without a CA file, the system's certificate directory is used instead.
        const int rc = mosquitto_tls_set(m_mosq, caFile.isEmpty() ? nullptr : caFile.constData(),
                                         caFile.isEmpty() ? kSystemCaPath : nullptr, nullptr,
                                         nullptr, nullptr);
        if (rc != MOSQ_ERR_SUCCESS) {
            failed(QStringLiteral("TLS set-up failed (%1): %2")
                       .arg(caFile.isEmpty() ? QString::fromLatin1(kSystemCaPath) : m_config.caFile,
                            errorText(rc)));
            return;
        }
    }
    // Name lookup, TCP and TLS block this thread (never the GUI thread).
    const QByteArray host = m_config.host.toUtf8();
    const int rc = mosquitto_connect(m_mosq, host.constData(), m_config.port, kKeepAliveSeconds);
    if (rc != MOSQ_ERR_SUCCESS) {
        failed(errorText(rc));
        return;
    }
    // Cleared before the first pump, so results recorded for an earlier client cannot act on this
    // attempt.
    m_connAckCode = -1;
    m_lost = false;
    m_lostReason.clear();
    m_connAck->start();
    m_service->start();
    watchSocket();
    // Runs no library step, only afterPump, which sets up the notifiers and enables writing while
    // output waits.
    pump(nullptr);
}

void MqttLink::watchSocket()
{
    // The descriptor can change with each client, so the notifiers are rebuilt only when it
    // differs.
    const int fd = m_mosq ? mosquitto_socket(m_mosq) : -1;
    if (fd != m_fd) {
        delete m_read;
        delete m_write;
        m_read = m_write = nullptr;
        m_fd = fd;
        if (fd >= 0) {
            m_read = new QSocketNotifier(fd, QSocketNotifier::Read, this);
            connect(m_read, &QSocketNotifier::activated, this,
                    [this]() { pump([](mosquitto *m) { return mosquitto_loop_read(m, 1); }); });
            m_write = new QSocketNotifier(fd, QSocketNotifier::Write, this);
            connect(m_write, &QSocketNotifier::activated, this,
                    [this]() { pump([](mosquitto *m) { return mosquitto_loop_write(m, 1); }); });
        }
    }
    // A connected socket is nearly always writable, so the write notifier is enabled only while
    // the library has output queued; otherwise it would fire continuously.
    if (m_write)
        m_write->setEnabled(mosquitto_want_write(m_mosq));
}

void MqttLink::pump(int (*step)(struct mosquitto *))
{
    if (!m_mosq)
        return;
    // A null step only runs afterPump.
    if (step) {
        const int rc = step(m_mosq);
        // lost only records the error, and afterPump turns it into failed.
        if (rc != MOSQ_ERR_SUCCESS)
            lost(rc);
    }
    afterPump();
}

void MqttLink::afterPump()
{
    // Callbacks fired during the step are handled here, outside the library call, because failed
    // destroys the client.
    if (m_connAckCode >= 0) {
        const int code = m_connAckCode;
        m_connAckCode = -1;
        m_connAck->stop();
        if (code != 0) {
            failed(QStringLiteral("the broker refused the connection: %1")
                       .arg(QString::fromUtf8(mosquitto_connack_string(code))));
            return;
        }
        m_connected = true;
        m_backoff.reset();
        m_lastProblem.clear();
        // Forgetting what was sent makes publishPending republish every wanted topic on the new
        // connection; the previous client's unacknowledged count no longer applies.
        m_sent.clear();
        m_unacknowledged = 0;
        qCInfo(lcMqtt, "connected to %s:%d", qPrintable(m_config.host), m_config.port);
        emit connectedChanged(true);
    }
    if (m_lost) {
        // A failure before the CONNACK keeps the bare reason, so repeated failures to reach the
        // broker give the same text and are warned about once.
        failed(m_connected ? QStringLiteral("connection lost: %1").arg(m_lostReason)
                           : m_lostReason);
        return;
    }
    if (m_connected)
        publishPending();
    watchSocket();
}

void MqttLink::publishPending()
{
    for (const QByteArray &topic : qAsConst(m_order)) {
        // E.g. once 16 publications are unacknowledged, the rest wait; each acknowledgement lowers
        // the count in onPublish, and the next pump resumes from the first topic that still
        // differs.
        if (m_unacknowledged >= kMaxUnacknowledged)
            return;
        const QByteArray &payload = m_want[topic];
        auto sent = m_sent.constFind(topic);
        // Skipped when this connection already published the same payload.
        if (sent != m_sent.constEnd() && *sent == payload)
            continue;
        const int rc = mosquitto_publish(m_mosq, nullptr, topic.constData(), payload.size(),
                                         payload.constData(), 1, true);
        if (rc != MOSQ_ERR_SUCCESS) {
            lost(rc);
            return;
        }
        qCDebug(lcMqtt, "published %s (%d bytes)", topic.constData(), int(payload.size()));
        m_sent.insert(topic, payload);
        ++m_unacknowledged;
    }
}

void MqttLink::setRetained(const QByteArray &topic, const QByteArray &payload)
{
    // A topic keeps its first position even when its payload changes.
    if (!m_want.contains(topic))
        m_order.append(topic);
    m_want.insert(topic, payload);
    // While disconnected, only the wanted payload is stored for the next connection; afterPump
    // handles a publish failure and re-arms the write notifier.
    if (m_connected) {
        publishPending();
        afterPump();
    }
}

void MqttLink::finish()
{
    m_finished = true;
    m_retry->stop();
    // A clean DISCONNECT makes the broker discard the last will, so "offline" is published
    // explicitly first.
    if (m_mosq && m_connected) {
        mosquitto_publish(m_mosq, nullptr, m_availability.constData(), int(qstrlen(kOffline)),
                          kOffline, 1, true);
        mosquitto_disconnect(m_mosq);
        // The goodbye leaves before the socket closes; a broker that reads
        // nothing does not hold the end up for long.
        QElapsedTimer clock;
        clock.start();
        // Loops while the socket is open and output is still queued, waiting up to 100 ms per
        // round and at most 2 s in all.
        while (mosquitto_socket(m_mosq) >= 0 && mosquitto_want_write(m_mosq) &&
               clock.elapsed() < kGoodbyeMs)
            mosquitto_loop(m_mosq, 100, 1);
    }
    dropClient();
}

void MqttLink::dropClient()
{
    m_connAck->stop();
    m_service->stop();
    delete m_read;
    delete m_write;
    m_read = m_write = nullptr;
    m_fd = -1;
    if (m_mosq) {
        mosquitto_destroy(m_mosq);
        m_mosq = nullptr;
    }
    // The signal fires only if the broker had accepted the connection.
    if (m_connected) {
        m_connected = false;
        emit connectedChanged(false);
    }
}

void MqttLink::failed(const QString &reason)
{
    const bool wasConnected = m_connected;
    dropClient();
    if (m_finished)
        return;
    // E.g. successive failures wait 1, 2, 4, 8, 16 and 32 s, then 60 s each time, until a CONNACK
    // resets the back-off.
    const int wait = m_backoff.next();
    const QString where = QStringLiteral("%1:%2").arg(m_config.host).arg(m_config.port);
    // A broker that stays away is told once, not at every try.
    if (reason != m_lastProblem || wasConnected)
        qCWarning(lcMqtt, "MQTT broker %s: %s; trying again in %d s (and less often after)",
                  qPrintable(where), qPrintable(reason), wait / 1000);
    else
        qCDebug(lcMqtt, "MQTT broker %s: %s; trying again in %d s", qPrintable(where),
                qPrintable(reason), wait / 1000);
    m_lastProblem = reason;
    m_retry->start(wait);
}

void MqttLink::onConnect(struct mosquitto *, void *self, int rc)
{
    // Only recorded; afterPump acts once the library call returns.
    static_cast<MqttLink *>(self)->m_connAckCode = rc;
}

void MqttLink::onDisconnect(struct mosquitto *, void *self, int rc)
{
    auto *link = static_cast<MqttLink *>(self);
    // A disconnect during finish is expected; otherwise even a zero code is reported as a lost
    // connection, so failed schedules a retry.
    if (!link->m_finished)
        link->lost(rc == MOSQ_ERR_SUCCESS ? MOSQ_ERR_CONN_LOST : rc);
}

void MqttLink::lost(int rc)
{
    // The first cause counts; errno is read before anything else changes it.
    if (!m_lost) {
        // Later errors in the same pump leave the first reason in place.
        m_lost = true;
        m_lostReason = errorText(rc);
    }
}

void MqttLink::onPublish(struct mosquitto *, void *self, int)
{
    auto *link = static_cast<MqttLink *>(self);
    // Never drops below zero, e.g. for the goodbye publication in finish, which is not counted.
    if (link->m_unacknowledged > 0)
        --link->m_unacknowledged;
}

} // namespace varnak::mqtt
