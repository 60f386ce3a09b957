/*
 * Hashes and checks passwords with PBKDF2-HMAC-SHA256, stored as one text of four '$'-separated
 * fields: kScheme, the iteration count, the base64 salt and the base64 hash. make() writes that
 * text with a fresh random salt, and parse() reads it back under strict limits. matches() derives
 * again with the stored salt and count, then compares the result byte by byte.
 */
#include "password.h"

#include <QCryptographicHash>
#include <QPasswordDigestor>
#include <QRandomGenerator>
#include <QStringList>
#include <QVector>

#include <algorithm>

namespace varnak::http::password
{

namespace
{

struct Parsed {
    bool ok = false;
    int iterations = 0;
    QByteArray salt;
    QByteArray hash;
};

bool decodeBase64(const QString &text, QByteArray *out)
{
    const auto result =
        QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    // Empty text is refused even though it would decode to an empty array. Any character outside
    // base64 aborts the decode, including one that toLatin1() cannot map.
    if (!result || text.isEmpty())
        return false;
    *out = *result;
    return true;
}

Parsed parse(const QString &stored)
{
    Parsed p;
    const QStringList parts = stored.split(QLatin1Char('$'));
    // There must be exactly four fields: a '$' inside a field, or a missing field, makes the text
    // malformed.
    if (parts.size() != 4 || parts.at(0) != QLatin1String(kScheme))
        return p;
    const QString &count = parts.at(1);
    // Digits only: no sign, blank or "0x" that toInt() would take.
    if (count.isEmpty() || count.size() > 9 ||
        !std::all_of(count.cbegin(), count.cend(), [](QChar c) { return c.isDigit(); }))
        return p;
    p.iterations = count.toInt();
    if (p.iterations < kMinIterations || p.iterations > kMaxIterations)
        return p;
    if (!decodeBase64(parts.at(2), &p.salt) || p.salt.size() < kMinSaltBytes)
        return p;
    if (!decodeBase64(parts.at(3), &p.hash) || p.hash.size() != kHashBytes)
        return p;
    p.ok = true;
    return p;
}

} // namespace

QByteArray derive(const QByteArray &password, const QByteArray &salt, int iterations)
{
    return QPasswordDigestor::deriveKeyPbkdf2(QCryptographicHash::Sha256, password, salt,
                                              iterations, kHashBytes);
}

QString make(const QString &password, int iterations)
{
    // An empty password gives an empty text, which parse() refuses, so that text matches no
    // password.
    if (password.isEmpty())
        return QString();
    // The salt is drawn as 32-bit words from the system generator, and its bytes are taken as they
    // lie in memory.
    QVector<quint32> words(kSaltBytes / int(sizeof(quint32)));
    QRandomGenerator::system()->fillRange(words.data(), words.size());
    const QByteArray salt(reinterpret_cast<const char *>(words.constData()), kSaltBytes);
    const QByteArray hash = derive(password.toUtf8(), salt, iterations);
    return QLatin1String(kScheme) + QLatin1Char('$') + QString::number(iterations) +
           QLatin1Char('$') + QString::fromLatin1(salt.toBase64()) + QLatin1Char('$') +
           QString::fromLatin1(hash.toBase64());
}

bool isWellFormed(const QString &stored)
{
    return parse(stored).ok;
}

bool matches(const QString &password, const QString &stored)
{
    const Parsed p = parse(stored);
    // A malformed stored text matches no password at all.
    if (!p.ok)
        return false;
    return sameBytes(derive(password.toUtf8(), p.salt, p.iterations), p.hash);
}

bool sameBytes(const QByteArray &a, const QByteArray &b)
{
    if (a.size() != b.size())
        return false;
    unsigned char diff = 0;
    // Every byte pair is XORed and ORed into diff with no early exit, so the work depends only on
    // the length, not on where a difference lies.
    for (int i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a.at(i) ^ b.at(i));
    return diff == 0;
}

} // namespace varnak::http::password
