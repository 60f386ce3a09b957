#pragma once

#include "metrics.h"

#include <QByteArray>

class StatusHost;

// The answers that show the board's state (the page, /data, the status API
// and the metrics) and the page's images, built when what they show changes
// and then served as bytes: a busy scraper or a page reloaded in a loop costs
// a comparison of the state, not a JSON document, a page or a time-zone
// lookup per request. Ages and uptimes count in whole seconds, so an answer
// is built at most once a second while nothing else changes. One per router;
// GUI thread only.
class AnswerCache
{
public:
    enum Kind { PageAnswer, DataAnswer, StatusApiAnswer, MetricsAnswer, KindCount };

    // The host's state at this moment, ages and uptimes in whole seconds.
    static Metrics::State read(const StatusHost &host);

    // The whole answer of one kind for this state; built again only when the
    // parts of the state it shows differ from those it was built for.
    const QByteArray &answer(Kind kind, const Metrics::State &state);
    // The answer for one of the page's images (kLogoPath, kFaviconPath) with
    // the Date header of this second; empty when the resource cannot be read.
    const QByteArray &image(const char *path);

    // Answers of this kind built so far (tests: a cached answer is not built
    // again for the same state).
    int builds(Kind kind) const { return entries[kind].builds; }

private:
    struct Entry {
        bool built = false;
        Metrics::State state;
        QByteArray bytes;
        int builds = 0;
    };
    struct ImageEntry {
        QByteArray path;
        qint64 second = -1;
        QByteArray bytes;
    };

    Entry entries[KindCount];
    ImageEntry images[2];
};
