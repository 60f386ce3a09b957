// What the reset record costs the GUI thread: an append with its flush to
// the disk (the wait before a hold or a reset command takes effect), an
// append that compacts the file at its bound, and the read at a start.
//   bench_reset_record [folder] [appends]
// The folder should be on the disk the program's state lives on (default:
// a new folder under /var/tmp).
#include "resets/resetrecord.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>

namespace
{

double percentile(QVector<double> v, double p)
{
    std::sort(v.begin(), v.end());
    return v.at(qMin(v.size() - 1, int(p * v.size())));
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    QTemporaryDir scratch(QStringLiteral("/var/tmp/varnak-bench-XXXXXX"));
    const QString folder = args.value(1).isEmpty() ? scratch.path() : args.value(1);
    const int appends = args.value(2, QStringLiteral("300")).toInt();
    QDir(folder).remove(QString::fromLatin1(ResetRecord::kFileName));

    ResetRecord record(folder);
    record.open(QStringLiteral("bench"), QDateTime::currentDateTimeUtc());
    QVector<double> synced;
    QVector<double> compacting;
    qint64 size = 0;
    for (int i = 0; i < appends; ++i) {
        resets::Entry e;
        e.at = QDateTime::currentDateTimeUtc();
        e.action = i % 2 ? resets::Action::Release : resets::Action::Hold;
        e.source = resets::Source::Health;
        e.serial = QStringLiteral("WDG-0001");
        e.cause = QStringLiteral("command failed: \"/usr/bin/pg_isready -q\" exited with 2");
        QElapsedTimer t;
        t.start();
        record.append(e);
        const double ms = double(t.nsecsElapsed()) / 1e6;
        const qint64 now = QFileInfo(record.path()).size();
        (now < size ? compacting : synced) << ms;
        size = now;
    }
    QElapsedTimer t;
    t.start();
    ResetRecord again(folder);
    again.open(QStringLiteral("bench-2"), QDateTime::currentDateTimeUtc());
    const double openMs = double(t.nsecsElapsed()) / 1e6;

    QTextStream out(stdout);
    out << "folder " << folder << ", " << appends << " appends, the file " << size
        << " bytes at the end (bound " << ResetRecord::kMaxBytes << ")\n";
    out << QStringLiteral("append + fsync: median %1 ms, 95th %2 ms, largest %3 ms\n")
               .arg(percentile(synced, 0.5), 0, 'f', 2)
               .arg(percentile(synced, 0.95), 0, 'f', 2)
               .arg(percentile(synced, 1.0), 0, 'f', 2);
    if (!compacting.isEmpty())
        out << QStringLiteral("append that compacts (%1 of them): median %2 ms, largest %3 ms\n")
                   .arg(compacting.size())
                   .arg(percentile(compacting, 0.5), 0, 'f', 2)
                   .arg(percentile(compacting, 1.0), 0, 'f', 2);
    out << QStringLiteral("read at a start (file at its bound): %1 ms\n").arg(openMs, 0, 'f', 2);
    return 0;
}
