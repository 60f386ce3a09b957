/*
 * Runs the MQTT side on the GUI thread. start() reads the settings, derives the node and topics,
 * and creates an MqttLink on a thread of its own. It then queues the discovery configs and the
 * first state to the link before queueing the link's start. Every call into the link is a queued
 * invocation, so calls run on the link's thread in the order they were made. refresh() builds the
 * state document from the host and publishes it only when its bytes differ from the last one sent.
 * stop() queues the link's finish and waits a bounded time for its thread.
 */
#include "mqtt/mqttpublisher.h"

#include "mqtt/mqttlink.h"
#include "status/statushost.h"

#include <QCoreApplication>
#include <QSettings>
#include <QSysInfo>
#include <QThread>

namespace varnak::mqtt
{

MqttPublisher::MqttPublisher(const StatusHost &host, QObject *parent)
    : QObject(parent), m_host(host)
{
}

MqttPublisher::~MqttPublisher()
{
    stop();
}

bool MqttPublisher::start()
{
    // A second start while running keeps the existing link and still reports that it runs.
    if (m_thread)
        return true;
    QSettings settings;
    m_config = Config::read(settings);
    // Unusable settings are warned about and leave publishing off; an unset broker returns false
    // below without a warning.
    if (!m_config.error.isEmpty()) {
        qCWarning(lcMqtt, "MQTT stays off: %s", qPrintable(m_config.error));
        return false;
    }
    if (!m_config.enabled())
        return false;

    const QString hostName = QSysInfo::machineHostName();
    const QString node = nodeId(hostName);
    m_topics = Topics::of(m_config.prefix, node);
    // Two varnak of one computer (a user's and the system's) must not push
    // each other off the broker.
    const QString clientId =
        QStringLiteral("varnak-%1-%2").arg(node).arg(QCoreApplication::applicationPid());
    qCInfo(lcMqtt, "MQTT: publishing to %s as %s", qPrintable(m_config.describe()),
           qPrintable(clientId));

    m_thread = new QThread(this);
    m_thread->setObjectName(QStringLiteral("mqtt"));
    // The link is made without a parent so it can be moved to the new thread; the thread's
    // finished signal then deletes it.
    m_link = new MqttLink(m_config, m_topics.availability, clientId);
    m_link->moveToThread(m_thread);
    connect(m_thread, &QThread::finished, m_link, &QObject::deleteLater);
    // With this object as context, a signal emitted on the link's thread is delivered here on the
    // publisher's thread, so m_connected is written only there.
    connect(m_link, &MqttLink::connectedChanged, this, [this](bool connected) {
        m_connected = connected;
        emit connectedChanged(connected);
    });
    m_thread->start();
    // These publishes are queued ahead of MqttLink::start, so the link receives the discovery
    // configs and the first state before its start call runs.
    for (const Message &m : discovery(m_topics, node, hostName))
        publish(m.topic, m.payload);
    // Cleared so that after a restart the state is sent again, even when it equals what the
    // previous link published.
    m_lastState.clear();
    refresh();
    QMetaObject::invokeMethod(m_link, &MqttLink::start, Qt::QueuedConnection);
    return true;
}

void MqttPublisher::stop()
{
    if (!m_thread)
        return;
    // finish is queued to the link's thread before its event loop is told to quit.
    QMetaObject::invokeMethod(m_link, &MqttLink::finish, Qt::QueuedConnection);
    m_thread->quit();
    if (!m_thread->wait(kStopWaitMs)) {
        // Stuck in a name lookup or a TCP connection set-up: left to end
        // with the process rather than holding up the program's end.
        qCWarning(lcMqtt, "MQTT: the connection to %s does not end; left behind",
                  qPrintable(m_config.host));
        // Unparented so that destroying this publisher does not delete a still running QThread;
        // the thread deletes itself once it ends.
        m_thread->setParent(nullptr);
        connect(m_thread, &QThread::finished, m_thread, &QObject::deleteLater);
    } else {
        delete m_thread;
    }
    m_thread = nullptr;
    m_link = nullptr;
    // The disconnect is reported only when a connection had been reported up.
    if (m_connected) {
        m_connected = false;
        emit connectedChanged(false);
    }
}

void MqttPublisher::reload()
{
    QSettings settings;
    const Config config = Config::read(settings);
    // Unchanged settings keep a running link; changed settings, or a publisher that is not
    // running, go through a full stop and start.
    if (m_thread && config == m_config)
        return;
    stop();
    start();
}

void MqttPublisher::refresh()
{
    if (!m_link)
        return;
    BoardState state;
    state.board = m_host.watchdogSnapshot();
    state.counters = m_host.watchdogCounters();
    state.health = m_host.healthStatus();
    // The resets of the computer the reset record found, across restarts.
    const resets::History history = m_host.resetHistory();
    // The reset count is the sum of every source's count in the reset record.
    for (const quint64 n : history.resetsBySource)
        state.resets += n;
    if (history.lastReset)
        state.lastReset = LastReset{history.lastReset->about, history.lastReset->serial,
                                    history.lastReset->cause};
    const QByteArray payload = statePayload(state);
    // The document has no per-ping fields, so equal bytes mean the state did not change and
    // nothing is sent.
    if (payload == m_lastState)
        return;
    m_lastState = payload;
    publish(m_topics.state, payload);
}

void MqttPublisher::publish(const QByteArray &topic, const QByteArray &payload)
{
    // The lambda carries copies of the topic and payload; m_link as its context makes it run on
    // the link's thread, after the calls queued before it.
    QMetaObject::invokeMethod(
        m_link, [link = m_link, topic, payload]() { link->setRetained(topic, payload); },
        Qt::QueuedConnection);
}

} // namespace varnak::mqtt
