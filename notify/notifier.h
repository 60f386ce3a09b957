#pragma once

#include "notify/notifyconfig.h"
#include "notify/outbox.h"
#include "resets/monitorevent.h"

#include <QObject>
#include <QPointer>

#include <optional>

class BoardMonitor;
class QNetworkAccessManager;
class QNetworkReply;
class QTimer;

// Sends the monitor's events to the webhook of "Notify/URL" (a JSON POST,
// see notify::body), one at a time and in order. Each event waits in the
// outbox on the disk until the server took it (a 2xx answer): an event that
// cannot be sent (no network, the server down, the computer rebooting) is
// tried again with a growing wait and delivered after a restart. A server
// that refuses the body for good (a 4xx other than 401, 403, 408, 429) has it
// given up. The network work is asynchronous on the GUI thread: it never
// waits there, and the board thread never sees it. Without a URL it does
// nothing and opens no network.
class Notifier : public QObject
{
    Q_OBJECT

public:
    static constexpr int kRetryFirstMs = 5000;
    static constexpr int kRetryMaxMs = 10 * 60 * 1000;
    static constexpr int kTransferTimeoutMs = 30000;

    // Reads "Notify/*"; the outbox lives in `stateFolder`/outbox. Undelivered
    // events of an earlier run go out once the event loop runs.
    explicit Notifier(const QString &stateFolder, QObject *parent = nullptr);
    ~Notifier() override;

    // Sends the events of a monitor core.
    void watch(BoardMonitor *monitor);
    // Test seam: the waits between tries (the program uses the constants).
    void setRetryDelays(int firstMs, int maxMs);
    const notify::Config &config() const { return m_config; }
    int pending() { return m_outbox.size(); }

public slots:
    void post(const MonitorEvent &event);
    // Reads "Notify/*" again (the reload of the settings).
    void reload();

signals:
    // The server took an event (its body).
    void delivered(const QByteArray &body);

private:
    void sendNext();
    void finished();
    void retryLater(const QString &why);

    notify::Config m_config;
    Outbox m_outbox;
    QString m_host;
    QNetworkAccessManager *m_network = nullptr; // made when first needed
    QPointer<QNetworkReply> m_reply;
    std::optional<Outbox::Item> m_sending;
    QTimer *m_retry;
    int m_failures = 0;
    int m_retryFirstMs = kRetryFirstMs;
    int m_retryMaxMs = kRetryMaxMs;
};
