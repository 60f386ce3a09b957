#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace varnak::http
{
// Realm of the Basic authentication challenge of a form action.
constexpr char kRealm[] = "Varnak";
// Wrong passwords a peer may give before it has to wait.
constexpr int kFreeFailures = 5;
// The wait after the fifth wrong password; it doubles with each further one
// up to kMaxDelayMs. A right password clears the count, and so does
// kForgetMs without a wrong one.
constexpr int kFirstDelayMs = 1000;
constexpr int kMaxDelayMs = 60000;
constexpr qint64 kForgetMs = 15 * 60 * 1000;
// Peers remembered at once; when full, the one whose last wrong password is
// the oldest is forgotten first.
constexpr int kMaxPeers = 1024;
// Password checks of all peers together: a burst of kCheckBurst, then
// kChecksPerSecond. A check costs some milliseconds of the GUI thread, so
// many peers at once cannot stall it; past the budget a post is refused at
// once, unchecked. Malformed credentials take from it as a password does.
constexpr int kCheckBurst = 10;
constexpr int kChecksPerSecond = 5;
} // namespace varnak::http

// Who may run a form action when "HTTP/Password" is set: HTTP Basic
// authentication, with a growing wait for a peer that keeps giving wrong
// passwords. Never sleeps: a peer that must wait is answered at once, without
// its password being checked. Owned by the web server; GUI thread only.
class ActionGuard
{
public:
    enum class Verdict {
        Allowed,       // no password set, or the right one given
        NoCredentials, // none given (a browser asks the user then)
        Refused,       // wrong password or malformed credentials: counted
        Unusable,      // the stored value is no password hash: every action refused
        Waiting,       // the peer (or all of them, past the budget) must wait: unchecked
    };
    struct Decision {
        Verdict verdict = Verdict::Allowed;
        int retryAfterS = 0; // Waiting: seconds until a check is possible again
        int failures = 0;    // Refused: the peer's wrong passwords in a row
        // Waiting: not the first refusal of this wait, so not worth another
        // warning line (a flood must not flood the diagnostics too).
        bool quiet = false;
    };

    ActionGuard();

    // stored: the value of "HTTP/Password" (empty: actions need no password);
    // authorization: the request's Authorization header, if it has one.
    Decision check(const QHostAddress &peer, const std::optional<QByteArray> &authorization,
                   const QString &stored);

    // Milliseconds of a monotonic clock; tests drive the waits with their own.
    void setClock(std::function<qint64()> clock) { now = std::move(clock); }
    int peerCount() const { return peers.size(); }

    // Whether a request with this Host header may act: an IP literal,
    // "localhost", this computer's host name, or one of `names` ("HTTP/Hosts").
    // Anything else is a name that merely resolves here (DNS rebinding).
    static bool isOwnHost(const QByteArray &host, const QStringList &names);
    // The password of a Basic Authorization header value (the user name is
    // not looked at); nothing when the value is not well-formed Basic or the
    // password holds a NUL.
    static std::optional<QString> basicPassword(const QByteArray &authorization);
    // Its user name, as the client gave it (only a password is checked).
    static std::optional<QString> basicUser(const QByteArray &authorization);
    // The key a peer is remembered by: an IPv4 address, or an IPv6 /64 (one
    // machine usually holds a whole /64).
    static QByteArray peerKey(const QHostAddress &peer);

private:
    struct PeerState {
        int failures = 0;
        qint64 lastFailureMs = 0;
        qint64 waitUntilMs = 0;
        bool waitAnnounced = false;
    };

    bool takeCheck(qint64 t);
    void makeRoom(qint64 t);

    std::function<qint64()> now;
    QElapsedTimer clock;
    QHash<QByteArray, PeerState> peers;
    double checks = varnak::http::kCheckBurst; // what is left of the check budget
    qint64 checksAtMs = 0;
    qint64 budgetAnnouncedMs = -1000000;
};
