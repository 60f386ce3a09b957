// ActionGuard on its own, with a clock the test moves: the growing wait of a
// peer that keeps giving wrong passwords, what clears it, the bounded memory
// and check budget, and the parsing of Authorization and Host.
#include "http/actionguard.h"
#include "http/password.h"
#include "testmain.h"

#include <QHostInfo>

using Verdict = ActionGuard::Verdict;
Q_DECLARE_METATYPE(Verdict)

namespace
{

QByteArray basic(const QByteArray &userAndPassword)
{
    return "Basic " + userAndPassword.toBase64();
}

} // namespace

class TestActionGuard : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void noPasswordSet();
    void unusableStoredValue();
    void waitGrowsAfterFiveFailures();
    void waitingPeerIsNotChecked();
    void rightPasswordClearsTheCount();
    void quietFailuresAreForgotten();
    void peersAreApart();
    void ipv6PeersByPrefix();
    void memoryIsBounded();
    void checkBudget();
    void malformedCredentialsTakeFromTheBudget_data();
    void malformedCredentialsTakeFromTheBudget();
    void basicPassword_data();
    void basicPassword();
    void ownHost_data();
    void ownHost();

private:
    ActionGuard::Decision check(const QByteArray &password,
                                const QHostAddress &peer = QHostAddress(QStringLiteral("10.0.0.1")))
    {
        return guard->check(peer, basic("user:" + password), stored);
    }
    // Moves the clock on, beyond any wait the budget of checks imposes.
    void later(qint64 ms) { nowMs += ms; }

    QString stored;
    qint64 nowMs = 0;
    std::unique_ptr<ActionGuard> guard;
};

void TestActionGuard::initTestCase()
{
    // A low count keeps this test fast; the count plays no part here.
    stored = varnak::http::password::make(QStringLiteral("right"), 1);
}

void TestActionGuard::init()
{
    nowMs = 1000000;
    guard = std::make_unique<ActionGuard>();
    guard->setClock([this] { return nowMs; });
}

void TestActionGuard::noPasswordSet()
{
    for (int i = 0; i < 10; ++i) {
        QCOMPARE(guard->check(QHostAddress::LocalHost, std::nullopt, QString()).verdict,
                 Verdict::Allowed);
        QCOMPARE(guard->check(QHostAddress::LocalHost, basic("u:wrong"), QString()).verdict,
                 Verdict::Allowed);
    }
    QCOMPARE(guard->peerCount(), 0);
}

void TestActionGuard::unusableStoredValue()
{
    // A clear password typed into the file is no hash: nothing matches it,
    // not even itself, and the peer is not blamed for it.
    for (int i = 0; i < 8; ++i) {
        QCOMPARE(guard->check(QHostAddress::LocalHost, basic("u:right"), QStringLiteral("right"))
                     .verdict,
                 Verdict::Unusable);
    }
    QCOMPARE(guard->peerCount(), 0);
}

// Four wrong passwords cost nothing; the fifth makes the peer wait 1 s, and
// each further one doubles the wait up to 60 s.
void TestActionGuard::waitGrowsAfterFiveFailures()
{
    for (int failure = 1; failure <= 4; ++failure) {
        const auto d = check("wrong");
        QCOMPARE(d.verdict, Verdict::Refused);
        QCOMPARE(d.failures, failure);
        QCOMPARE(d.retryAfterS, 0);
        later(100);
    }
    const int waits[] = {1, 2, 4, 8, 16, 32, 60, 60, 60};
    int failure = 5;
    for (int wait : waits) {
        const auto d = check("wrong");
        QCOMPARE(d.verdict, Verdict::Refused);
        QCOMPARE(d.failures, failure);
        QCOMPARE(d.retryAfterS, wait);
        // Still waiting a moment before the end, checked again at the end.
        later(wait * 1000 - 1);
        const auto early = check("right");
        QCOMPARE(early.verdict, Verdict::Waiting);
        QCOMPARE(early.retryAfterS, 1);
        later(1);
        ++failure;
    }
    QCOMPARE(check("right").verdict, Verdict::Allowed);
}

// While it waits, a peer gets an answer at once: no password is checked, not
// even the right one, and nothing is counted.
void TestActionGuard::waitingPeerIsNotChecked()
{
    for (int i = 0; i < 5; ++i)
        check("wrong");
    for (int i = 0; i < 100; ++i) {
        const auto d = check(i % 2 ? "right" : "wrong");
        QCOMPARE(d.verdict, Verdict::Waiting);
        QCOMPARE(d.retryAfterS, 1);
        // Only the first refusal of a wait is worth a warning line.
        QCOMPARE(d.quiet, i > 0);
    }
    // Missing credentials wait too (a browser's first try).
    QCOMPARE(guard->check(QHostAddress(QStringLiteral("10.0.0.1")), std::nullopt, stored).verdict,
             Verdict::Waiting);
    later(1000);
    // The hundred tries in the wait did not lengthen it.
    const auto d = check("wrong");
    QCOMPARE(d.failures, 6);
    QCOMPARE(d.retryAfterS, 2);
}

void TestActionGuard::rightPasswordClearsTheCount()
{
    for (int i = 0; i < 4; ++i)
        check("wrong");
    QCOMPARE(check("right").verdict, Verdict::Allowed);
    QCOMPARE(guard->peerCount(), 0);
    // Four more wrong ones are free again.
    for (int i = 1; i <= 4; ++i)
        QCOMPARE(check("wrong").retryAfterS, 0);
    QCOMPARE(check("wrong").retryAfterS, 1);
    // Missing and malformed credentials: missing is no guess, malformed is.
    later(1000);
    QCOMPARE(check("right").verdict, Verdict::Allowed);
    const QHostAddress peer(QStringLiteral("10.0.0.1"));
    for (int i = 0; i < 10; ++i)
        QCOMPARE(guard->check(peer, std::nullopt, stored).verdict, Verdict::NoCredentials);
    QCOMPARE(guard->peerCount(), 0);
    const auto d = guard->check(peer, QByteArray("Basic !!!"), stored);
    QCOMPARE(d.verdict, Verdict::Refused);
    QCOMPARE(d.failures, 1);
}

void TestActionGuard::quietFailuresAreForgotten()
{
    for (int i = 0; i < 7; ++i) {
        check("wrong");
        later(60000);
    }
    // 15 minutes after the last wrong password the count starts afresh.
    later(15 * 60 * 1000 - 60000 - 1);
    QCOMPARE(check("wrong").failures, 8);
    later(15 * 60 * 1000);
    const auto d = check("wrong");
    QCOMPARE(d.failures, 1);
    QCOMPARE(d.retryAfterS, 0);
}

void TestActionGuard::peersAreApart()
{
    const QHostAddress a(QStringLiteral("10.0.0.1"));
    const QHostAddress b(QStringLiteral("10.0.0.2"));
    for (int i = 0; i < 5; ++i)
        check("wrong", a);
    QCOMPARE(check("right", a).verdict, Verdict::Waiting);
    QCOMPARE(check("right", b).verdict, Verdict::Allowed);
    // An IPv4 peer seen through an IPv4-mapped IPv6 address is the same peer.
    QCOMPARE(check("right", QHostAddress(QStringLiteral("::ffff:10.0.0.1"))).verdict,
             Verdict::Waiting);
}

void TestActionGuard::ipv6PeersByPrefix()
{
    // One machine holds a whole /64: its addresses are one peer.
    for (int i = 0; i < 5; ++i)
        check("wrong", QHostAddress(QStringLiteral("2001:db8:1:2::%1").arg(i + 1)));
    QCOMPARE(check("right", QHostAddress(QStringLiteral("2001:db8:1:2:ffff::9"))).verdict,
             Verdict::Waiting);
    QCOMPARE(check("right", QHostAddress(QStringLiteral("2001:db8:1:3::1"))).verdict,
             Verdict::Allowed);
}

void TestActionGuard::memoryIsBounded()
{
    // Many peers with wrong credentials each: at most 1024 are remembered,
    // the newest among them. (Malformed credentials count as wrong; 200 ms
    // apart the budget of checks always has one.)
    auto wrong = [this](quint32 i) {
        later(200);
        return guard->check(QHostAddress(0x0a000000u + i), QByteArray("Basic !"), stored);
    };
    for (quint32 i = 0; i < 3000; ++i) {
        QCOMPARE(wrong(i).failures, 1);
        later(1);
    }
    QCOMPARE(guard->peerCount(), 1024);
    QCOMPARE(wrong(2999).failures, 2);
    QCOMPARE(wrong(2000).failures, 2);
    QCOMPARE(wrong(0).failures, 1);
    QCOMPARE(guard->peerCount(), 1024);
}

// At most 10 checks at once and 5 a second after that, for all peers
// together; past the budget a post waits 1 s, unchecked.
void TestActionGuard::checkBudget()
{
    int checked = 0;
    for (quint32 i = 0; i < 30; ++i) {
        const auto d = check("wrong", QHostAddress(0x0a000000u + i));
        if (d.verdict == Verdict::Refused)
            ++checked;
        else
            QCOMPARE(d.retryAfterS, 1);
    }
    QCOMPARE(checked, 10);
    // A second later five more.
    later(1000);
    checked = 0;
    for (quint32 i = 100; i < 130; ++i)
        checked += check("right", QHostAddress(0x0a000000u + i)).verdict == Verdict::Allowed;
    QCOMPARE(checked, 5);
    // Posts without credentials need no check and are not held back.
    QCOMPARE(guard->check(QHostAddress(0x0b000001u), std::nullopt, stored).verdict,
             Verdict::NoCredentials);
}

// Malformed credentials from ever new addresses take from the same budget:
// a flood of them ends in waits (429) as a flood of passwords does.
void TestActionGuard::malformedCredentialsTakeFromTheBudget_data()
{
    QTest::addColumn<QByteArray>("authorization");
    QTest::newRow("not base64") << QByteArray("Basic !");
    QTest::newRow("other scheme") << QByteArray("Bearer abc");
    QTest::newRow("password with NUL") << basic(QByteArray("u:right\0more", 12));
}

void TestActionGuard::malformedCredentialsTakeFromTheBudget()
{
    QFETCH(QByteArray, authorization);
    int refused = 0;
    int waiting = 0;
    for (quint32 i = 0; i < 30; ++i) {
        const auto d = guard->check(QHostAddress(0x0a000000u + i), authorization, stored);
        refused += d.verdict == Verdict::Refused;
        waiting += d.verdict == Verdict::Waiting;
    }
    QCOMPARE(refused, 10);
    QCOMPARE(waiting, 20);
}

void TestActionGuard::basicPassword_data()
{
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<bool>("wellFormed");
    QTest::addColumn<QString>("password");

    QTest::newRow("user and password") << basic("admin:s3cret") << true << "s3cret";
    QTest::newRow("any user name") << basic("x:s3cret") << true << "s3cret";
    QTest::newRow("empty user name") << basic(":s3cret") << true << "s3cret";
    QTest::newRow("colon in the password") << basic("admin:a:b") << true << "a:b";
    QTest::newRow("UTF-8 password") << basic("u:p\xc3\xa4ss") << true << "p\u00e4ss";
    QTest::newRow("scheme in lower case")
        << "basic " + QByteArray("u:pw").toBase64() << true << "pw";
    QTest::newRow("blanks around")
        << "  Basic   " + QByteArray("u:pw").toBase64() + "  " << true << "pw";
    QTest::newRow("empty password") << basic("u:") << true << "";
    QTest::newRow("no colon") << basic("s3cret") << false << "";
    // Qt's text from bytes would end at the NUL and let "right" pass.
    QTest::newRow("NUL in the password") << basic(QByteArray("u:right\0more", 12)) << false << "";
    QTest::newRow("not base64") << QByteArray("Basic s3cret!") << false << "";
    QTest::newRow("other scheme") << "Bearer " + QByteArray("u:pw").toBase64() << false << "";
    QTest::newRow("scheme only") << QByteArray("Basic") << false << "";
    QTest::newRow("empty") << QByteArray() << false << "";
}

void TestActionGuard::basicPassword()
{
    QFETCH(QByteArray, header);
    QFETCH(bool, wellFormed);
    const auto password = ActionGuard::basicPassword(header);
    QCOMPARE(password.has_value(), wellFormed);
    if (wellFormed)
        QTEST(*password, "password");
}

void TestActionGuard::ownHost_data()
{
    QTest::addColumn<QByteArray>("host");
    QTest::addColumn<bool>("own");

    const QByteArray self = QHostInfo::localHostName().toLatin1();
    QTest::newRow("IPv4 literal") << QByteArray("127.0.0.1:34242") << true;
    QTest::newRow("IPv4 literal without port") << QByteArray("192.0.2.7") << true;
    QTest::newRow("IPv6 literal") << QByteArray("[::1]:34242") << true;
    QTest::newRow("IPv6 literal without port") << QByteArray("[2001:db8::7]") << true;
    QTest::newRow("localhost") << QByteArray("localhost:34242") << true;
    QTest::newRow("localhost in capitals, root dot") << QByteArray("LOCALHOST.:34242") << true;
    QTest::newRow("this computer's name") << self + ":34242" << true;
    QTest::newRow("listed name") << QByteArray("watchdog.example:34242") << true;
    QTest::newRow("second listed name, other case") << QByteArray("Rack7.Example") << true;
    QTest::newRow("rebinding name") << QByteArray("attacker.example:34242") << false;
    QTest::newRow("listed name as a suffix") << QByteArray("evil.watchdog.example") << false;
    QTest::newRow("localhost as a prefix") << QByteArray("localhost.attacker.example") << false;
    QTest::newRow("this name as a subdomain") << self + ".attacker.example" << false;
    QTest::newRow("IPv6 literal unbracketed") << QByteArray("::1") << false;
    QTest::newRow("bracketed name") << QByteArray("[localhost]:80") << false;
    QTest::newRow("port not a number") << QByteArray("localhost:http") << false;
    QTest::newRow("junk after the literal") << QByteArray("[::1]x") << false;
    QTest::newRow("empty") << QByteArray() << false;
    QTest::newRow("port only") << QByteArray(":34242") << false;
}

void TestActionGuard::ownHost()
{
    QFETCH(QByteArray, host);
    const QStringList listed{QStringLiteral("watchdog.example"),
                             QStringLiteral(" rack7.example. ")};
    QTEST(ActionGuard::isOwnHost(host, listed), "own");
}

VARNAK_TEST_MAIN(TestActionGuard)
#include "tst_actionguard.moc"
