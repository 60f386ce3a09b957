/*
 * Decides whether a request may run a form action under HTTP Basic authentication, keeping a
 * failure record per peer and one check budget shared by all peers. check() is the entry point. It
 * forgets a record that has been quiet for kForgetMs, then answers a peer still inside its wait
 * without checking anything. Next it spends one unit of the budget through takeCheck() before
 * comparing the password. Wrong or non-Basic credentials grow the peer's record, and makeRoom()
 * keeps the number of records within kMaxPeers. The static helpers only parse the Authorization
 * and Host headers and touch no state.
 */
#include "actionguard.h"

#include "password.h"

#include <QHostInfo>

#include <algorithm>

using namespace varnak::http;

ActionGuard::ActionGuard()
{
    clock.start();
    // By default times count from construction. With checks starting at the full burst and
    // checksAtMs at 0, the first takeCheck() finds the budget full.
    now = [this] { return clock.elapsed(); };
    checksAtMs = 0;
}

QByteArray ActionGuard::peerKey(const QHostAddress &peer)
{
    bool v4 = false;
    const quint32 ip4 = peer.toIPv4Address(&v4); // IPv4-mapped IPv6 too
    if (v4) {
        QByteArray key(4, '\0');
        for (int i = 0; i < 4; ++i)
            key[i] = char(ip4 >> (24 - 8 * i));
        return key;
    }
    const Q_IPV6ADDR ip6 = peer.toIPv6Address();
    // The first 8 of the 16 bytes are the /64 prefix, so every address in one /64 shares a record.
    // The 4-byte IPv4 keys can never equal these 8-byte keys.
    return QByteArray(reinterpret_cast<const char *>(ip6.c), 8);
}

namespace
{

// "user:password" of a Basic Authorization header value.
std::optional<QByteArray> basicCredentials(const QByteArray &authorization)
{
    const QByteArray value = authorization.trimmed();
    const int space = value.indexOf(' ');
    // The scheme is compared without regard to case. A value with no space after the scheme is
    // rejected.
    if (space < 0 || qstricmp(value.left(space).constData(), "Basic") != 0)
        return std::nullopt;
    const auto decoded = QByteArray::fromBase64Encoding(value.mid(space + 1).trimmed(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    // A failed decode, or a decoded text without a colon, is not Basic credentials.
    if (!decoded || !decoded.decoded.contains(':'))
        return std::nullopt;
    return decoded.decoded;
}

} // namespace

std::optional<QString> ActionGuard::basicPassword(const QByteArray &authorization)
{
    const std::optional<QByteArray> credentials = basicCredentials(authorization);
    if (!credentials)
        return std::nullopt;
    // Qt's text from bytes ends at a NUL: "right\0anything" would pass for
    // "right". No password holds one.
    const QByteArray given = credentials->mid(credentials->indexOf(':') + 1);
    if (given.contains('\0'))
        return std::nullopt;
    return QString::fromUtf8(given.constData(), given.size());
}

std::optional<QString> ActionGuard::basicUser(const QByteArray &authorization)
{
    const std::optional<QByteArray> credentials = basicCredentials(authorization);
    if (!credentials)
        return std::nullopt;
    // The text before the first colon, which may be empty.
    return QString::fromUtf8(credentials->left(credentials->indexOf(':')));
}

namespace
{

bool digitsOnly(const QByteArray &text)
{
    // An empty text passes, so "host:" with an empty port is accepted.
    return std::all_of(text.cbegin(), text.cend(), [](char c) { return c >= '0' && c <= '9'; });
}

} // namespace

bool ActionGuard::isOwnHost(const QByteArray &hostHeader, const QStringList &names)
{
    const QByteArray host = hostHeader.trimmed();
    if (host.startsWith('[')) {
        // "[v6]" or "[v6]:port": an IP literal, if it is one.
        const int close = host.indexOf(']');
        if (close < 0)
            return false;
        const QByteArray rest = host.mid(close + 1);
        // "[::1]:8080" leaves ":8080" and passes; "[::1]x" fails.
        if (!rest.isEmpty() && !(rest.startsWith(':') && digitsOnly(rest.mid(1))))
            return false;
        return QHostAddress(QString::fromLatin1(host.mid(1, close - 1))).protocol() ==
               QAbstractSocket::IPv6Protocol;
    }
    const int colon = host.indexOf(':');
    QByteArray name = colon < 0 ? host : host.left(colon);
    // An unbracketed IPv6 such as "::1" splits at its first colon into an empty name and ":1",
    // which is not digits, so it is refused.
    if (colon >= 0 && !digitsOnly(host.mid(colon + 1)))
        return false;
    // A fully qualified "localhost." counts as "localhost".
    if (name.endsWith('.'))
        name.chop(1);
    const QString text = QString::fromLatin1(name).toLower();
    if (text.isEmpty())
        return false;
    // Any IPv4 literal is accepted, whether or not it is an address of this computer.
    if (QHostAddress(text).protocol() == QAbstractSocket::IPv4Protocol)
        return true;
    if (text == QLatin1String("localhost"))
        return true;
    const QString local = QHostInfo::localHostName().toLower();
    const QString domain = QHostInfo::localDomainName().toLower();
    // The bare host name, or the host name with the local domain appended.
    if (!local.isEmpty() &&
        (text == local || (!domain.isEmpty() && text == local + QLatin1Char('.') + domain)))
        return true;
    for (QString allowed : names) {
        // Entries of `names` are normalized the same way as the header; empty entries match
        // nothing.
        allowed = allowed.trimmed().toLower();
        if (allowed.endsWith(QLatin1Char('.')))
            allowed.chop(1);
        if (!allowed.isEmpty() && allowed == text)
            return true;
    }
    return false;
}

ActionGuard::Decision ActionGuard::check(const QHostAddress &peer,
                                         const std::optional<QByteArray> &authorization,
                                         const QString &stored)
{
    Decision d;
    // The default Decision is Allowed.
    if (stored.isEmpty())
        return d;
    if (!password::isWellFormed(stored)) {
        // Checked before any peer bookkeeping, so an unusable stored value counts no failures.
        d.verdict = Verdict::Unusable;
        return d;
    }
    const qint64 t = now();
    const QByteArray key = peerKey(peer);
    auto it = peers.find(key);
    if (it != peers.end() && t - it->lastFailureMs >= kForgetMs) {
        peers.erase(it);
        it = peers.end();
    }
    if (it != peers.end() && it->waitUntilMs > t) {
        d.verdict = Verdict::Waiting;
        // Rounds up: 1500 ms left gives 2 s.
        d.retryAfterS = int((it->waitUntilMs - t + 999) / 1000);
        d.quiet = it->waitAnnounced;
        it->waitAnnounced = true;
        return d;
    }
    if (!authorization) {
        // A request without credentials is neither counted nor charged to the budget.
        d.verdict = Verdict::NoCredentials;
        return d;
    }
    // Malformed credentials take from the budget as a password does: a
    // flood of them from ever new addresses must end in waits too.
    if (!takeCheck(t)) {
        d.verdict = Verdict::Waiting;
        d.retryAfterS = 1;
        // At most one non-quiet budget refusal per second. The large negative start makes the
        // first one loud.
        d.quiet = t - budgetAnnouncedMs < 1000;
        if (!d.quiet)
            budgetAnnouncedMs = t;
        return d;
    }
    const std::optional<QString> given = basicPassword(*authorization);
    if (given && password::matches(*given, stored)) {
        // The right password clears the peer's record; d stays Allowed.
        if (it != peers.end())
            peers.erase(it);
        return d;
    }
    // A wrong password, or credentials that are not Basic at all.
    if (it == peers.end()) {
        // makeRoom() runs before the insert, so the table never exceeds kMaxPeers.
        makeRoom(t);
        it = peers.insert(key, PeerState());
    }
    it->failures += 1;
    it->lastFailureMs = t;
    if (it->failures >= kFreeFailures) {
        // failures 5 waits 1000 ms, 6 waits 2000 ms, and 11 would wait 64000 ms but is capped at
        // 60000. The cap of 16 doublings keeps the shift bounded.
        const int doublings = std::min(it->failures - kFreeFailures, 16);
        it->waitUntilMs = t + std::min<qint64>(qint64(kFirstDelayMs) << doublings, kMaxDelayMs);
        it->waitAnnounced = false;
    }
    d.verdict = Verdict::Refused;
    d.failures = it->failures;
    d.retryAfterS = it->waitUntilMs > t ? int((it->waitUntilMs - t + 999) / 1000) : 0;
    return d;
}

// The budget refills continuously at kChecksPerSecond up to kCheckBurst.
bool ActionGuard::takeCheck(qint64 t)
{
    // Example: with 0.5 left, 100 ms later the budget is 0.5 + 100 × 5 / 1000 = 1.0, so this check
    // passes and leaves 0.
    checks = std::min<double>(kCheckBurst, checks + (t - checksAtMs) * kChecksPerSecond / 1000.0);
    checksAtMs = t;
    if (checks < 1)
        return false;
    checks -= 1;
    return true;
}

void ActionGuard::makeRoom(qint64 t)
{
    if (peers.size() < kMaxPeers)
        return;
    // Records forgotten by kForgetMs go first; the scans run only when the table is full.
    for (auto it = peers.begin(); it != peers.end();) {
        if (t - it->lastFailureMs >= kForgetMs)
            it = peers.erase(it);
        else
            ++it;
    }
    // Then the record with the oldest wrong password is evicted until one slot is free.
    while (peers.size() >= kMaxPeers) {
        auto oldest = std::min_element(peers.begin(), peers.end(),
                                       [](const PeerState &a, const PeerState &b) {
                                           return a.lastFailureMs < b.lastFailureMs;
                                       });
        peers.erase(oldest);
    }
}
