#pragma once

#include <QByteArray>
#include <QString>

// The web server's action password as it is stored: never the password,
// only a salted PBKDF2-HMAC-SHA256 hash of it, in one text
//   pbkdf2-sha256$<iterations>$<salt, base64>$<hash, base64>
// (the form other tools write too, so a hash can be made without varnak).
// Widget-free; the check runs on the GUI thread.
namespace varnak::http::password
{
constexpr char kScheme[] = "pbkdf2-sha256";
// Iterations of new hashes. Qt's PBKDF2 is slow per iteration, and a check
// blocks the GUI thread while it runs: this count keeps one check at about
// 9 ms while a core is free, and at a median of 28 ms at a load average
// of 15 on two cores (bench/http_password.sh measures it).
constexpr int kIterations = 5000;
// Stored hashes with a count outside this range are not checked at all: a
// hand-edited count must not stall the program for seconds per request.
constexpr int kMinIterations = 1;
constexpr int kMaxIterations = 20000;
constexpr int kSaltBytes = 16;
constexpr int kHashBytes = 32; // SHA-256
// Salts shorter than this are refused when checking.
constexpr int kMinSaltBytes = 8;

// A new stored value for `password` with a fresh random salt. An empty
// password gives an empty value (no password).
QString make(const QString &password, int iterations = kIterations);

// Whether `password` is the one `stored` was made from. False for an empty
// or malformed stored value. The hashes are compared in constant time.
bool matches(const QString &password, const QString &stored);

// Whether `stored` has the form above with a usable count, salt and hash.
bool isWellFormed(const QString &stored);

// The same hash as `stored` would hold for this salt and count; exposed for
// tests against published vectors.
QByteArray derive(const QByteArray &password, const QByteArray &salt, int iterations);

// Equal contents, in a time that depends on the lengths only.
bool sameBytes(const QByteArray &a, const QByteArray &b);
} // namespace varnak::http::password
