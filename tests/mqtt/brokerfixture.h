#pragma once

// A real mosquitto broker of the test's own (its config file in a scratch
// folder, a free loopback port, no system service), and a subscriber that
// records what the broker delivers.

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QVector>

#include <mosquitto.h>

#include <csignal>
#include <mutex>
#include <thread>
#include <vector>

class Broker
{
public:
    Broker() { m_process.setProcessChannelMode(QProcess::MergedChannels); }
    ~Broker() { kill(); }

    static bool available() { return QFile::exists(QStringLiteral(MOSQUITTO_BINARY)); }
    QString dir() const { return m_dir.path(); }
    int port() const { return m_port; }

    // Starts the broker with these lines added to its config (a listener's
    // options, authentication); again after kill() on the same port.
    bool start(const QString &listenerOptions = QString(), const QString &options = QString())
    {
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (m_port == 0 || attempt > 0)
                m_port = freePort();
            QFile conf(m_dir.filePath(QStringLiteral("mosquitto.conf")));
            if (!conf.open(QIODevice::WriteOnly | QIODevice::Truncate))
                return false;
            // As root, mosquitto would switch to its own user, who cannot
            // read the test's folder.
            conf.write(
                QStringLiteral("user root\n"
                               "persistence false\n"
                               "log_dest stdout\n"
                               "log_type all\n"
                               "per_listener_settings false\n"
                               "%1\n"
                               "listener %2 127.0.0.1\n"
                               "%3\n")
                    .arg(options.isEmpty() ? QStringLiteral("allow_anonymous true") : options)
                    .arg(m_port)
                    .arg(listenerOptions)
                    .toUtf8());
            conf.close();
            m_process.start(QStringLiteral(MOSQUITTO_BINARY),
                            {QStringLiteral("-c"), conf.fileName()});
            if (!m_process.waitForStarted(5000))
                continue;
            QElapsedTimer clock;
            clock.start();
            while (clock.elapsed() < 5000 && m_process.state() == QProcess::Running) {
                QTcpSocket probe;
                probe.connectToHost(QStringLiteral("127.0.0.1"), quint16(m_port));
                if (probe.waitForConnected(200))
                    return true;
                QTest::qWait(50);
            }
            kill();
        }
        return false;
    }

    void kill()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
        m_log += m_process.readAll();
    }
    void stopProcess() { ::kill(pid_t(m_process.processId()), SIGSTOP); }
    void continueProcess() { ::kill(pid_t(m_process.processId()), SIGCONT); }

    QByteArray log()
    {
        m_log += m_process.readAll();
        return m_log;
    }

    static int freePort()
    {
        QTcpServer server;
        server.listen(QHostAddress::LocalHost);
        return server.serverPort();
    }

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    int m_port = 0;
    QByteArray m_log;
};

// One message as a subscriber got it.
struct Received {
    QByteArray topic;
    QByteArray payload;
    bool retained = false;
};

// A client of the broker on a thread of its own, subscribed to every topic;
// what it got is read from the test's thread.
class Subscriber
{
public:
    Subscriber()
    {
        mosquitto_lib_init();
        m_mosq = mosquitto_new(nullptr, true, this);
        mosquitto_message_callback_set(m_mosq, [](mosquitto *, void *self,
                                                  const mosquitto_message *m) {
            auto *s = static_cast<Subscriber *>(self);
            std::lock_guard<std::mutex> lock(s->m_mutex);
            s->m_got.push_back({QByteArray(m->topic),
                                QByteArray(static_cast<const char *>(m->payload), m->payloadlen),
                                m->retain});
        });
        mosquitto_connect_callback_set(m_mosq, [](mosquitto *mosq, void *, int rc) {
            if (rc == 0)
                mosquitto_subscribe(mosq, nullptr, "#", 1);
        });
    }
    ~Subscriber()
    {
        mosquitto_disconnect(m_mosq);
        if (m_loop.joinable())
            m_loop.join();
        mosquitto_destroy(m_mosq);
    }

    // The network loop runs on a thread started here rather than by
    // libmosquitto (mosquitto_loop_start), which ThreadSanitizer could not
    // follow into a library it does not see.
    bool connectTo(int port)
    {
        mosquitto_threaded_set(m_mosq, true);
        if (mosquitto_connect(m_mosq, "127.0.0.1", port, 30) != MOSQ_ERR_SUCCESS)
            return false;
        m_loop = std::thread([this]() { mosquitto_loop_forever(m_mosq, 100, 1); });
        return true;
    }

    QVector<Received> all() const
    {
        // Element by element: a shared copy would be read outside the lock.
        std::lock_guard<std::mutex> lock(m_mutex);
        return QVector<Received>(m_got.begin(), m_got.end());
    }
    QVector<Received> on(const QByteArray &topic) const
    {
        QVector<Received> out;
        for (const Received &r : all())
            if (r.topic == topic)
                out.append(r);
        return out;
    }
    // The payload last delivered on the topic; empty when none came.
    QByteArray last(const QByteArray &topic) const
    {
        const QVector<Received> got = on(topic);
        return got.isEmpty() ? QByteArray() : got.last().payload;
    }
    QList<QByteArray> topics() const
    {
        QList<QByteArray> out;
        for (const Received &r : all())
            if (!out.contains(r.topic))
                out.append(r.topic);
        return out;
    }

private:
    mosquitto *m_mosq = nullptr;
    std::thread m_loop;
    // A std::mutex, which ThreadSanitizer sees (Qt's is not instrumented).
    mutable std::mutex m_mutex;
    std::vector<Received> m_got;
};
