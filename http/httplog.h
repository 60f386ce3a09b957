#pragma once

#include <QByteArray>
#include <QDebug>
#include <QLoggingCategory>
#include <QString>

// The web server's diagnostics. Its debug lines (one or more per request) are
// off unless switched on, e.g. QT_LOGGING_RULES="varnak.http.debug=true", so a
// busy server does not fill a disk; its warnings are on.
Q_DECLARE_LOGGING_CATEGORY(lcHttp)

namespace varnak::http
{
// What a diagnostic line quotes at most of anything a peer sent; the rest is
// only counted.
constexpr int kQuoteLimit = 200;

// A peer's bytes (or text made from them) as a diagnostic line quotes them:
// the first kQuoteLimit bytes (characters), then the count of the rest.
struct Quoted {
    explicit Quoted(const QByteArray &bytes) : bytes(bytes) {}
    explicit Quoted(const QString &text) : text(text), isText(true) {}
    QByteArray bytes;
    QString text;
    bool isText = false;
};
QDebug operator<<(QDebug debug, const Quoted &quoted);
} // namespace varnak::http
