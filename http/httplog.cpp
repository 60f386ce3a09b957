/*
 * Writes a Quoted value to a debug stream: at most kQuoteLimit bytes or characters as quoted text,
 * then a count of the rest.
 */
#include "httplog.h"

Q_LOGGING_CATEGORY(lcHttp, "varnak.http", QtInfoMsg)

QDebug varnak::http::operator<<(QDebug debug, const Quoted &quoted)
{
    const int size = quoted.isText ? quoted.text.size() : quoted.bytes.size();
    if (quoted.isText)
        debug << quoted.text.left(kQuoteLimit);
    else
        debug << quoted.bytes.left(kQuoteLimit);
    // A 250-byte input prints its first 200 bytes, then "(and 50 more bytes)"; the saver restores
    // the stream's spacing afterwards.
    if (size > kQuoteLimit) {
        const QDebugStateSaver saver(debug);
        debug.nospace() << " (and " << (size - kQuoteLimit) << " more "
                        << (quoted.isText ? "characters" : "bytes") << ')';
    }
    return debug;
}
