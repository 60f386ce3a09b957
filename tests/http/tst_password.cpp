// The stored form of the action password: a salted PBKDF2-HMAC-SHA256 hash
// that holds nothing of the password, matches only the password it was made
// from, and refuses every value that was changed or cut.
#include "http/password.h"
#include "testmain.h"

namespace pw = varnak::http::password;

class TestPassword : public QObject
{
    Q_OBJECT

private slots:
    void publishedVector();
    void storedForm();
    void matchesOnlyItsPassword_data();
    void matchesOnlyItsPassword();
    void alteredStoredValue_data();
    void alteredStoredValue();
    void madeElsewhere();
    void sameBytes_data();
    void sameBytes();
};

// PBKDF2-HMAC-SHA256 of RFC 7914, section 11: P "passwd", S "salt", c 1;
// the first 32 bytes of its 64-byte key.
void TestPassword::publishedVector()
{
    QCOMPARE(pw::derive("passwd", "salt", 1).toHex(),
             QByteArray("55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"));
    // A stored value built from the vector is accepted for "passwd" only.
    const QString stored = QStringLiteral("pbkdf2-sha256$1$") +
                           QString::fromLatin1(QByteArray("saltsalt").toBase64()) +
                           QLatin1Char('$') +
                           QString::fromLatin1(pw::derive("passwd", "saltsalt", 1).toBase64());
    QVERIFY(pw::matches(QStringLiteral("passwd"), stored));
    QVERIFY(!pw::matches(QStringLiteral("passwe"), stored));
}

void TestPassword::storedForm()
{
    const QString secret = QStringLiteral("S3cret-päss");
    const QString stored = pw::make(secret);
    const QStringList parts = stored.split(QLatin1Char('$'));
    QCOMPARE(parts.size(), 4);
    QCOMPARE(parts.at(0), QStringLiteral("pbkdf2-sha256"));
    QCOMPARE(parts.at(1).toInt(), pw::kIterations);
    QCOMPARE(QByteArray::fromBase64(parts.at(2).toLatin1()).size(), 16);
    QCOMPARE(QByteArray::fromBase64(parts.at(3).toLatin1()).size(), 32);
    // The hash is of this password with this salt and count.
    QCOMPARE(QByteArray::fromBase64(parts.at(3).toLatin1()),
             pw::derive(secret.toUtf8(), QByteArray::fromBase64(parts.at(2).toLatin1()),
                        pw::kIterations));
    // Nothing of the password in it, in any spelling.
    QVERIFY(!stored.contains(secret));
    QVERIFY(!stored.toLatin1().contains(secret.toUtf8().toBase64()));
    QVERIFY(!stored.toLatin1().contains(secret.toUtf8().toHex()));
    // A fresh salt each time: the same password never gives the same value.
    const QString again = pw::make(secret);
    QVERIFY(again != stored);
    QVERIFY(again.section(QLatin1Char('$'), 2, 2) != stored.section(QLatin1Char('$'), 2, 2));
    QVERIFY(pw::matches(secret, again));
    // No password, nothing stored.
    QVERIFY(pw::make(QString()).isEmpty());
}

void TestPassword::matchesOnlyItsPassword_data()
{
    QTest::addColumn<QString>("given");
    QTest::addColumn<bool>("matches");
    QTest::newRow("the password") << QStringLiteral("S3cret-päss") << true;
    QTest::newRow("other case") << QStringLiteral("s3cret-päss") << false;
    QTest::newRow("one letter less") << QStringLiteral("S3cret-pä") << false;
    QTest::newRow("one letter more") << QStringLiteral("S3cret-päss!") << false;
    QTest::newRow("empty") << QString() << false;
}

void TestPassword::matchesOnlyItsPassword()
{
    static const QString stored = pw::make(QStringLiteral("S3cret-päss"));
    QFETCH(QString, given);
    QTEST(pw::matches(given, stored), "matches");
}

void TestPassword::alteredStoredValue_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<bool>("wellFormed");

    const QString good = pw::make(QStringLiteral("right"));
    const QStringList p = good.split(QLatin1Char('$'));
    auto join = [](const QStringList &parts) { return parts.join(QLatin1Char('$')); };
    auto with = [&](int index, const QString &value) {
        QStringList parts = p;
        parts[index] = value;
        return join(parts);
    };
    QByteArray salt = QByteArray::fromBase64(p.at(2).toLatin1());
    salt[0] = char(salt.at(0) ^ 1);
    QByteArray hash = QByteArray::fromBase64(p.at(3).toLatin1());
    hash[31] = char(hash.at(31) ^ 0x80);

    QTest::newRow("unchanged") << good << true;
    QTest::newRow("salt changed") << with(2, QString::fromLatin1(salt.toBase64())) << true;
    QTest::newRow("hash changed") << with(3, QString::fromLatin1(hash.toBase64())) << true;
    QTest::newRow("count changed") << with(1, QString::number(pw::kIterations + 1)) << true;
    QTest::newRow("truncated hash") << good.left(good.size() - 4) << false;
    QTest::newRow("hash missing") << join(p.mid(0, 3)) << false;
    QTest::newRow("cut after the scheme") << QStringLiteral("pbkdf2-sha256$") << false;
    QTest::newRow("other scheme") << with(0, QStringLiteral("pbkdf2-sha1")) << false;
    QTest::newRow("count zero") << with(1, QStringLiteral("0")) << false;
    QTest::newRow("count negative") << with(1, QStringLiteral("-2000")) << false;
    QTest::newRow("count with sign") << with(1, QStringLiteral("+2000")) << false;
    QTest::newRow("count too large to check") << with(1, QStringLiteral("100000000")) << false;
    QTest::newRow("count not a number") << with(1, QStringLiteral("x")) << false;
    QTest::newRow("salt too short")
        << with(2, QString::fromLatin1(QByteArray("1234567").toBase64())) << false;
    QTest::newRow("salt not base64") << with(2, QStringLiteral("*not*base64*")) << false;
    QTest::newRow("extra field") << good + QStringLiteral("$x") << false;
    QTest::newRow("the password itself") << QStringLiteral("right") << false;
    QTest::newRow("empty") << QString() << false;
}

void TestPassword::alteredStoredValue()
{
    QFETCH(QString, stored);
    QFETCH(bool, wellFormed);
    QCOMPARE(pw::isWellFormed(stored), wellFormed);
    const bool unchanged = QTest::currentDataTag() == QByteArray("unchanged");
    QCOMPARE(pw::matches(QStringLiteral("right"), stored), unchanged);
}

// The form is the common one: a hash made by another PBKDF2 (Python's
// hashlib, as the README shows for machines without a desktop) is accepted.
void TestPassword::madeElsewhere()
{
    // python3 -c 'import hashlib; print(hashlib.pbkdf2_hmac("sha256",
    //     b"correct horse", bytes(range(16)), 2000).hex())'
    const QByteArray salt = QByteArray::fromHex("000102030405060708090a0b0c0d0e0f");
    const QByteArray hash =
        QByteArray::fromHex("836de9733297defe77e6630c60de1bf2b5887851936f54c92d480bc4e7f11c5b");
    const QString stored =
        QStringLiteral("pbkdf2-sha256$2000$%1$%2")
            .arg(QString::fromLatin1(salt.toBase64()), QString::fromLatin1(hash.toBase64()));
    QVERIFY(pw::matches(QStringLiteral("correct horse"), stored));
}

void TestPassword::sameBytes_data()
{
    QTest::addColumn<QByteArray>("a");
    QTest::addColumn<QByteArray>("b");
    QTest::addColumn<bool>("same");
    const QByteArray h(32, '\x5a');
    QByteArray last = h;
    last[31] = 0;
    QByteArray first = h;
    first[0] = 0;
    QTest::newRow("equal") << h << h << true;
    QTest::newRow("last byte differs") << h << last << false;
    QTest::newRow("first byte differs") << h << first << false;
    QTest::newRow("prefix") << h << h.left(31) << false;
    QTest::newRow("both empty") << QByteArray() << QByteArray() << true;
}

void TestPassword::sameBytes()
{
    QFETCH(QByteArray, a);
    QFETCH(QByteArray, b);
    QTEST(pw::sameBytes(a, b), "same");
    QTEST(pw::sameBytes(b, a), "same");
}

VARNAK_TEST_MAIN(TestPassword)
#include "tst_password.moc"
