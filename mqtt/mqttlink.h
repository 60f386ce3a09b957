#pragma once

#include "mqtt/mqttconfig.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QLoggingCategory>
#include <QObject>
#include <QVector>

class QSocketNotifier;
class QTimer;
struct mosquitto;

namespace varnak::mqtt
{

// "varnak.mqtt": connections and their failures (info and warnings on by
// default), every publication (debug).
Q_DECLARE_LOGGING_CATEGORY(lcMqtt)

// The wait before the next try to reach the broker: 1 s after the first
// failure, twice as long after each further one, at most a minute; a
// connection the broker accepted starts it afresh.
class Backoff
{
public:
    static constexpr int kFirstMs = 1000;
    static constexpr int kLastMs = 60000;

    int next()
    {
        const int wait = m_next;
        m_next = qMin(m_next * 2, kLastMs);
        return wait;
    }
    void reset() { m_next = kFirstMs; }

private:
    int m_next = kFirstMs;
};

// One client of one broker, through libmosquitto. It keeps the retained
// messages varnak wants on the broker (each topic's latest payload) and
// publishes what the broker does not have yet: all of them after every
// (re)connection, since a restarted broker may have lost them. The
// availability topic says "online" while connected, and the broker says
// "offline" for it (the last will) when the connection breaks without a
// goodbye.
//
// Lives on a thread of its own (MqttPublisher's): the connection's name
// lookup, TCP and TLS set-up block that thread only, and the network work
// runs there through socket notifiers. Not thread-safe: reach it through
// queued calls.
class MqttLink : public QObject
{
    Q_OBJECT

public:
    static constexpr int kKeepAliveSeconds = 30;
    // The broker must accept the connection within this long.
    static constexpr int kConnAckTimeoutMs = 10000;
    // libmosquitto's keep-alive pings and retries are driven this often.
    static constexpr int kServiceIntervalMs = 5000;
    // Publications not yet acknowledged by the broker; beyond it a topic's
    // newest payload waits, so a broker that stops reading costs no memory.
    static constexpr int kMaxUnacknowledged = 16;
    // How long the goodbye ("offline", then DISCONNECT) may take.
    static constexpr int kGoodbyeMs = 2000;

    MqttLink(const Config &config, const QByteArray &availabilityTopic, const QString &clientId);
    ~MqttLink() override;

    bool isConnected() const { return m_connected; }

public slots:
    // Connects, and keeps trying with back-off.
    void start();
    // The payload this topic should have on the broker (retained).
    void setRetained(const QByteArray &topic, const QByteArray &payload);
    // "offline", then a clean disconnect; no more tries. Blocks this thread
    // for at most kGoodbyeMs.
    void finish();

signals:
    void connectedChanged(bool connected);

private:
    static void onConnect(struct mosquitto *, void *self, int rc);
    static void onDisconnect(struct mosquitto *, void *self, int rc);
    static void onPublish(struct mosquitto *, void *self, int mid);

    void connectNow();
    void pump(int (*step)(struct mosquitto *));
    void afterPump();
    void watchSocket();
    void dropClient();
    void failed(const QString &reason);
    void lost(int rc);
    void publishPending();

    Config m_config;
    QByteArray m_availability;
    QByteArray m_clientId;
    struct mosquitto *m_mosq = nullptr;
    int m_fd = -1;
    QSocketNotifier *m_read = nullptr;
    QSocketNotifier *m_write = nullptr;
    QTimer *m_service = nullptr; // keep-alive while a socket is open
    QTimer *m_retry = nullptr;
    QTimer *m_connAck = nullptr;
    Backoff m_backoff;
    bool m_connected = false;
    bool m_finished = false;
    // Set by libmosquitto's callbacks during a pump, acted on after it.
    int m_connAckCode = -1; // -1: none came
    bool m_lost = false;
    QString m_lostReason;
    QString m_lastProblem; // warned once until it changes or a connection holds

    QVector<QByteArray> m_order;          // topics, first set first
    QHash<QByteArray, QByteArray> m_want; // topic -> payload wanted on the broker
    QHash<QByteArray, QByteArray> m_sent; // topic -> payload published on this connection
    int m_unacknowledged = 0;
};

} // namespace varnak::mqtt
