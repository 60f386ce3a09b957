#pragma once

#include <QObject>
#include <QString>

class QMUHttpServer;
class QTimer;

namespace varnak::http
{
// Wait before the first new try when the address is not there yet or the
// port is taken; doubled after each failed try, up to the longest wait.
constexpr int kFirstListenRetryMs = 1000;
constexpr int kLongestListenRetryMs = 60000;
} // namespace varnak::http

// Keeps a web server listening while "HTTP/Run" asks for it: when the
// address is not there yet (a network that comes up after the program) or
// another program holds the port, it tries again with back-off, and it
// tells its state: "listening on 127.0.0.1:34242" or "not listening:
// <reason>". Does not own the server. GUI thread.
class ListenRetry : public QObject
{
    Q_OBJECT

public:
    explicit ListenRetry(QMUHttpServer *server, QObject *parent = nullptr);

    // Starts the server now (stopping a running one first), trying again
    // later while that may help.
    void start();
    // Stops the server and any try to come.
    void stop();

    // The text of state(); empty while the server is meant to be off.
    QString state() const { return m_state; }
    bool retrying() const;
    // The wait before the next try, in ms (0 when none is due).
    int nextRetryMs() const;

signals:
    // The state's text changed (a new try that fails for the same reason
    // does not change it).
    void stateChanged(const QString &state);

private:
    void attempt();
    void setState(const QString &state);

    QMUHttpServer *m_server;
    QTimer *m_retry;
    int m_waitMs = varnak::http::kFirstListenRetryMs;
    QString m_state;
};
