// The program's message output: the priority of each kind of line as the
// system journal reads it, the test for standard error being the journal,
// the prefix on every line, and the thinning of repeated lines.
#include "base/logoutput.h"
#include "testmain.h"

#include <QTemporaryFile>

#include <sys/stat.h>

using varnak::RepeatFilter;

class TestLogOutput : public QObject
{
    Q_OBJECT

private slots:
    void priorities_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QByteArray>("category");
        QTest::addColumn<int>("priority");
        QTest::newRow("critical") << int(QtCriticalMsg) << QByteArray("varnak.events") << 3;
        QTest::newRow("warning") << int(QtWarningMsg) << QByteArray("varnak.http") << 4;
        QTest::newRow("warning of the default category")
            << int(QtWarningMsg) << QByteArray("default") << 4;
        QTest::newRow("event: a notice") << int(QtInfoMsg) << QByteArray("varnak.events") << 5;
        QTest::newRow("routine info") << int(QtInfoMsg) << QByteArray("varnak.monitor") << 6;
        QTest::newRow("info without category") << int(QtInfoMsg) << QByteArray() << 6;
        QTest::newRow("debug") << int(QtDebugMsg) << QByteArray("varnak.events") << 7;
        QTest::newRow("fatal") << int(QtFatalMsg) << QByteArray("default") << 2;
    }
    void priorities()
    {
        QFETCH(int, type);
        QFETCH(QByteArray, category);
        QFETCH(int, priority);
        QCOMPARE(varnak::syslogPriority(QtMsgType(type),
                                        category.isNull() ? nullptr : category.constData()),
                 priority);
    }

    // JOURNAL_STREAM names the device and inode of the stream systemd
    // connected; anything else is not it.
    void journalStream()
    {
        QTemporaryFile file;
        QVERIFY(file.open());
        struct stat st = {};
        QVERIFY(::fstat(file.handle(), &st) == 0);
        const QByteArray dev = QByteArray::number(qulonglong(st.st_dev));
        const QByteArray ino = QByteArray::number(qulonglong(st.st_ino));
        QVERIFY(varnak::isJournalStream(dev + ':' + ino, file.handle()));
        QVERIFY(!varnak::isJournalStream(dev + ':' + QByteArray::number(qulonglong(st.st_ino) + 1),
                                         file.handle()));
        QVERIFY(!varnak::isJournalStream(QByteArray::number(qulonglong(st.st_dev) + 1) + ':' + ino,
                                         file.handle()));
        QVERIFY(!varnak::isJournalStream(ino + ':' + dev, file.handle()) || dev == ino);
        QVERIFY(!varnak::isJournalStream(QByteArray(), file.handle()));
        QVERIFY(!varnak::isJournalStream(dev + ':', file.handle()));
        QVERIFY(!varnak::isJournalStream("x" + dev + ':' + ino, file.handle()));
    }

    // The journal takes each line for an entry: each carries the prefix.
    void prefixOnEveryLine()
    {
        QCOMPARE(varnak::prefixedLines(4, "varnak.http: refused"),
                 QByteArray("<4>varnak.http: refused\n"));
        QCOMPARE(varnak::prefixedLines(3, "first\nsecond"), QByteArray("<3>first\n<3>second\n"));
    }

    // The failed ping every 2.5 s: the first line, then one a minute that
    // says how many were held back; other lines are not held back by it.
    void repeatsThinnedOut()
    {
        RepeatFilter f;
        const QString line = QStringLiteral("WDG cmd returned error (watchdog WDG-1)");
        QVERIFY(f.feed(line, 0).show);
        int held = 0;
        qint64 t = 2500;
        for (; t < 60000; t += 2500) {
            QVERIFY(!f.feed(line, t).show);
            ++held;
        }
        QVERIFY(f.feed(QStringLiteral("Cannot open hid WDG-2"), 30000).show);
        const RepeatFilter::Verdict v = f.feed(line, t);
        QVERIFY(v.show);
        QCOMPARE(v.repeated, held);
        QCOMPARE(v.repeated, 23);
        QCOMPARE(RepeatFilter::withRepeats(line, v),
                 line + QStringLiteral(" (repeated 23 times in the last 60 s)"));
        // The count starts again from the line shown.
        QVERIFY(!f.feed(line, t + 2500).show);
        const RepeatFilter::Verdict quiet = f.feed(line, t + 200000);
        QVERIFY(quiet.show);
        QCOMPARE(quiet.repeated, 1);
        QCOMPARE(RepeatFilter::withRepeats(QStringLiteral("x"), RepeatFilter::Verdict()),
                 QStringLiteral("x"));
    }

    // Many different lines within a minute: the memory of them stays
    // bounded (it forgets, so a line may show twice), nothing is lost.
    void repeatsBounded()
    {
        RepeatFilter f;
        for (int i = 0; i < RepeatFilter::kMaxLines; ++i)
            QVERIFY(f.feed(QString::number(i), 0).show);
        QVERIFY(!f.feed(QStringLiteral("0"), 1).show);
        QVERIFY(f.feed(QStringLiteral("one too many"), 2).show);
        QVERIFY(f.feed(QStringLiteral("0"), 3).show);
    }
};

VARNAK_TEST_MAIN(TestLogOutput)
#include "tst_logoutput.moc"
