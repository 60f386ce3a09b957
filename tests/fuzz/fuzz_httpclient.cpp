// libFuzzer target: arbitrary bytes, cut at arbitrary points, through a
// connection's parsing path (HttpClient::feed, as its socket handler calls
// it). The first input byte gives the number of cuts, the following pairs of
// bytes their positions; the rest is what the peer sends. After a complete
// request the connection is kept alive, so pipelined requests are parsed too.
#include "http/httpclient.h"

#include <QCoreApplication>
#include <QTcpSocket>
#include <algorithm>
#include <cstdint>
#include <vector>

namespace
{
constexpr int kMaxCuts = 15;
}

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    // Quiet: the connection writes a debug line per read.
    qputenv("QT_LOGGING_RULES", "*.debug=false");
    static QCoreApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const int cuts = data[0] % (kMaxCuts + 1);
    const size_t head = 1 + size_t(cuts) * 2;
    if (size < head)
        return 0;
    const QByteArray payload(reinterpret_cast<const char *>(data + head), int(size - head));

    std::vector<int> points{0, payload.size()};
    for (int i = 0; i < cuts; ++i) {
        const int at = (data[1 + 2 * i] << 8) | data[2 + 2 * i];
        points.push_back(at % (payload.size() + 1));
    }
    std::sort(points.begin(), points.end());

    HttpClient client(new QTcpSocket);
    HttpClient::Feed result = HttpClient::Feed::Incomplete;
    int requests = 0;
    for (size_t i = 0; i + 1 < points.size() && result != HttpClient::Feed::Refused; ++i) {
        result = client.feed(payload.mid(points[i], points[i + 1] - points[i]));
        // Answer and go on with whatever followed, as a kept-alive connection does.
        while (result == HttpClient::Feed::Complete && ++requests < 64) {
            if (client.url().isEmpty())
                __builtin_trap(); // a complete request always has a target
            client.setKeepAlive(true);
            client.replied();
            result = client.feed(QByteArray());
        }
    }
    if (result == HttpClient::Feed::Incomplete)
        client.feed(QByteArray()); // end of input
    return 0;
}
