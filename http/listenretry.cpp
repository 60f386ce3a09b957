/*
 * Calls the server's start() until it runs, with a single-shot timer between tries. The wait
 * doubles from kFirstListenRetryMs up to kLongestListenRetryMs. Each outcome is reported as a text
 * only when it differs from the last one.
 */
#include "http/listenretry.h"

#include "http/httplog.h"
#include "http/qmuhttpserver.h"

#include <QTimer>

#include <algorithm>

using namespace varnak::http;

ListenRetry::ListenRetry(QMUHttpServer *server, QObject *parent)
    : QObject(parent), m_server(server), m_retry(new QTimer(this))
{
    m_retry->setSingleShot(true);
    connect(m_retry, &QTimer::timeout, this, &ListenRetry::attempt);
}

void ListenRetry::start()
{
    m_retry->stop();
    m_waitMs = kFirstListenRetryMs;
    attempt();
}

void ListenRetry::stop()
{
    m_retry->stop();
    m_server->stop();
    setState(QString());
}

bool ListenRetry::retrying() const
{
    return m_retry->isActive();
}

int ListenRetry::nextRetryMs() const
{
    // This is the interval of the try already scheduled; by then m_waitMs has been doubled for the
    // try after it.
    return m_retry->isActive() ? m_retry->interval() : 0;
}

void ListenRetry::attempt()
{
    m_server->start();
    if (m_server->isRunning()) {
        setState(tr("web server listening on %1").arg(m_server->listeningAt()));
        return;
    }
    setState(tr("web server not listening: %1").arg(m_server->startError()));
    // A failure that start() cannot get past leaves no timer running, so retrying() reads false.
    if (!m_server->startMayRecover())
        return;
    qCDebug(lcHttp, "trying to listen again in %d ms", m_waitMs);
    m_retry->start(m_waitMs);
    // For example the waits go 1000, 2000, 4000 … 32000 ms, then 60000 for every later try.
    m_waitMs = std::min(m_waitMs * 2, kLongestListenRetryMs);
}

void ListenRetry::setState(const QString &state)
{
    if (state == m_state)
        return;
    m_state = state;
    emit stateChanged(state);
}
