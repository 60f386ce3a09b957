#pragma once

#include "answercache.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <deque>

class HttpClient;
class QJournal;
class QTimer;
class StatusHost;

namespace varnak::http
{
// How long a form action's answer waits for the board command's result
// before it answers 504 (a board that takes 5 s per report, behind a ping
// in progress, still answers within it).
constexpr int kActionResultTimeoutMs = 10000;
// Refusal lines (another site, another host name, another computer without a
// password, a wrong or missing password): a burst of this many, then one a
// second; the lines left out are counted in the next one written.
constexpr int kRefusalLineBurst = 10;
constexpr int kRefusalLinesPerSecond = 1;
} // namespace varnak::http

// The web server's router: every complete request passes here, whatever its
// path. It holds who may have what (the Origin and Host rules, actions from
// other computers only with a password, the password and its refusals) and
// the diagnostics of every request; it takes the answers from AnswerCache and
// StatusPage, which decide nothing about access.
//
// A form action is answered when the monitor core reports the board
// command's result (commandFinished(), connected by the owner), or after
// kActionResultTimeoutMs: the GUI thread never waits for the board. An
// action that did not reach the board gets an error status and a journal
// line. Lives on the GUI thread; `host` and `journal` outlive it.
class HttpRouter : public QObject
{
    Q_OBJECT

public:
    explicit HttpRouter(StatusHost &host, QJournal *journal = nullptr, QObject *parent = nullptr);
    ~HttpRouter() override;

    // Routes one complete request (QMUHttpServer::newMessage) and answers it
    // on the connection, now or when its action's result comes; every
    // answer ends with setKeepAlive(false) and replied().
    void route(HttpClient *client);

    // Tests: a shorter wait for an action's result.
    void setActionResultTimeout(int ms) { resultTimeoutMs = ms; }
    // Answers built so far, by kind (tests).
    const AnswerCache &answerCache() const { return answers; }

    // A request whose Origin is another than its own (http, Host and port),
    // or whose Sec-Fetch-Site is cross-site or same-site: a browser page
    // elsewhere. Header names are matched in any case.
    static bool isCrossSite(const QHash<QByteArray, QByteArray> &headers);

public slots:
    // A board command finished (BoardMonitor::commandFinished): 1 when it
    // reached the board (and, for a ping, its status report came back).
    void commandFinished(const QString &serial, quint8 cmd, int result);

private:
    struct PendingAction {
        QPointer<HttpClient> client;
        quint8 cmd = 0;
        QElapsedTimer since;
    };

    void get(HttpClient *client, const QByteArray &url);
    void post(HttpClient *client);
    bool mayAct(HttpClient *client);
    static resets::Requester requester(const HttpClient *client);
    bool authorized(HttpClient *client);
    void runAction(HttpClient *client);
    void finishAction(const PendingAction &action, int result, bool timedOut);
    void expireActions();
    void refusal(const QString &line);
    void answer(HttpClient *client, const QByteArray &bytes);

    StatusHost &host;
    QJournal *journal; // not owned
    AnswerCache answers;
    std::deque<PendingAction> pending; // in the order the commands were queued
    QTimer *expiry;
    int resultTimeoutMs;
    // What is left of the refusal lines' budget, and the lines left out.
    QElapsedTimer refusalClock;
    double refusalLines;
    qint64 refusalLinesAtMs = 0;
    int refusalsLeftOut = 0;
};
