#pragma once

#include "mqtt/mqttconfig.h"
#include "mqtt/mqttmessages.h"

#include <QObject>

class QThread;
class StatusHost;

namespace varnak::mqtt
{

class MqttLink;

// Home Assistant over MQTT: publishes the board's state (answering, the
// channels, the temperature, pings held, the health checks, the last reset)
// as one retained JSON document, the availability of varnak through a last
// will, and Home Assistant's discovery configs. It only publishes: nothing
// that arrives over MQTT reaches the board. Off while "MQTT/Host" is empty.
//
// Lives on the GUI thread beside the monitor core and reads the core's
// state there (refresh()); the broker connection runs on a thread of its
// own (MqttLink), so neither a slow broker, a name lookup nor a TLS
// handshake ever delays a ping or the GUI.
class MqttPublisher : public QObject
{
    Q_OBJECT

public:
    // How long stop() waits for the connection's thread; a thread still
    // stuck in a name lookup after it is left to end with the process.
    static constexpr int kStopWaitMs = 5000;

    explicit MqttPublisher(const StatusHost &host, QObject *parent = nullptr);
    ~MqttPublisher() override;

    // Reads the settings and, when a broker is set, starts publishing (a
    // warning when the settings cannot be used). True when it runs.
    bool start();
    // Says "offline" to the broker and ends the connection.
    void stop();
    // Reads the settings again: a changed broker, credentials or prefix
    // restarts the connection; unchanged settings keep it.
    void reload();
    bool isRunning() const { return m_thread != nullptr; }
    bool isConnected() const { return m_connected; }
    Config config() const { return m_config; }
    Topics topics() const { return m_topics; }

public slots:
    // The host's state changed: publishes the state when its document did.
    void refresh();

signals:
    void connectedChanged(bool connected);

private:
    void publish(const QByteArray &topic, const QByteArray &payload);

    const StatusHost &m_host;
    Config m_config;
    Topics m_topics;
    QThread *m_thread = nullptr;
    MqttLink *m_link = nullptr; // lives on m_thread
    bool m_connected = false;
    QByteArray m_lastState;
};

} // namespace varnak::mqtt
