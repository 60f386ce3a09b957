/*
 * Qt Test cases that drive a QJournal through its setters, slots, properties and settings, then
 * check the bytes it leaves on disk. They cover the line format, limits clamped into range,
 * rotation into numbered copies, creation of missing directories and how failures are reported.
 * Most cases build a Fixture, which is a journal on a fresh temporary file with the smallest size
 * limit and no time stamp, and read the files back with readAll. WarningCounter swaps the Qt
 * message handler for one block to count warnings by prefix. FifoReader runs a helper thread that
 * opens a FIFO's read end late, so a journal blocking on that FIFO is released instead of hanging
 * the run.
 */
#include "journal/qjournal.h"

#include "testmain.h"

#include <QLoggingCategory>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "base/processsignals.h"

#include <atomic>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace
{

// The smallest size limit the journal accepts. The clamping rows name it 128 KiB, and the rotation
// cases fill files to this many bytes to force a rotation.
constexpr quint64 kLimit = QJournal::kMinMaxSize;

// Returns "<missing>" instead of an empty array when the file cannot be opened, so an absent file
// can be told apart from an empty one in comparisons.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray("<missing>");
    return f.readAll();
}

// Truncates before writing so a planted file holds exactly these bytes, and a short write fails
// the check.
void writeAll(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(bytes), qint64(bytes.size()));
}

// The first app data location Qt reports, or an empty string when there is none. Journals with no
// directory given are expected to log there.
QString appDataDir()
{
    return QStandardPaths::standardLocations(QStandardPaths::AppDataLocation).value(0);
}

// A journal writing plain lines (no time stamp) to <dir>/varnak.log with the
// smallest size limit.
struct Fixture {
    // dir is declared before journal, so members are destroyed in reverse order: the journal goes
    // first and the temporary directory is removed after it.
    QTemporaryDir dir;
    QJournal journal{nullptr, QString()};
    QString file;

    Fixture()
    {
        file = dir.path() + QStringLiteral("/varnak.log");
        journal.setLogFile(file);
        journal.setWriteTimeStamp(false);
        journal.setMaxSize(kLimit);
    }
    // Name of rotated copy number index; for example, copy(0) is <dir>/varnak.log.0.
    QString copy(int index) const { return file + QLatin1Char('.') + QString::number(index); }
};

// Counts the warnings that start with a prefix while it lives.
class WarningCounter
{
public:
    // The handler reaches the instance only through the static current. A second counter alive at
    // the same time would take over current, and its destructor would set current to null, so
    // counters must not overlap.
    explicit WarningCounter(const QString &prefix) : m_prefix(prefix)
    {
        current = this;
        previous = qInstallMessageHandler(&WarningCounter::handler);
    }
    ~WarningCounter()
    {
        qInstallMessageHandler(previous);
        current = nullptr;
    }
    int count = 0;

private:
    // Matching warnings are counted and swallowed. Every other message goes on to the handler
    // installed before, so QTest still sees it.
    static void handler(QtMsgType type, const QMessageLogContext &context, const QString &msg)
    {
        if (type == QtWarningMsg && current && msg.startsWith(current->m_prefix))
            ++current->count;
        else if (previous)
            previous(type, context, msg);
    }
    QString m_prefix;
    static inline WarningCounter *current = nullptr;
    static inline QtMessageHandler previous = nullptr;
};

// Opens the read end of a FIFO once `released` is called, or after 10 s: a
// journal that waits for a reader is let go then, and what it wrote stays
// readable, so a blocking open fails the test instead of hanging it.
class FifoReader
{
public:
    // The thread starts in the constructor. m_thread is declared last, so the mutex, condition,
    // flag and descriptor it uses are already built when it runs. It opens the read end only if
    // the 10 s wait runs out without a release, and O_NONBLOCK keeps that open from waiting for a
    // writer.
    explicit FifoReader(const QString &path)
        : m_path(QFile::encodeName(path)), m_thread([this] {
              std::unique_lock<std::mutex> lock(m_mutex);
              if (!m_cond.wait_for(lock, std::chrono::seconds(10), [this] { return m_released; }))
                  m_fd = ::open(m_path.constData(), O_RDONLY | O_NONBLOCK);
          })
    {
    }
    // Releases first so the thread is joined before the descriptor it may have set is closed.
    ~FifoReader()
    {
        release();
        if (m_fd >= 0)
            ::close(m_fd);
    }
    // What the journal wrote into the FIFO, if it got a reader.
    QByteArray release()
    {
        {
            // The flag is set under the mutex so the waiting thread cannot miss it between its
            // predicate check and its sleep.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_released = true;
        }
        m_cond.notify_one();
        // Joining makes m_fd final before it is read. On a later call, such as the one from the
        // destructor, the thread is no longer joinable and only the read loop runs.
        if (m_thread.joinable())
            m_thread.join();
        QByteArray got;
        char buf[256];
        ssize_t n = 0;
        // The descriptor is non-blocking, so the loop stops when no more data is buffered rather
        // than waiting for the writer to close. Without a descriptor, which is the case when
        // released in time, the result is empty.
        while (m_fd >= 0 && (n = ::read(m_fd, buf, sizeof buf)) > 0)
            got.append(buf, int(n));
        return got;
    }

private:
    QByteArray m_path;
    std::mutex m_mutex;
    std::condition_variable m_cond;
    bool m_released = false;
    int m_fd = -1;
    std::thread m_thread;
};

} // namespace

// Each private slot is a QTest case, and each *_data slot supplies the rows for the case of the
// same name.
class TestQJournal : public QObject
{
    Q_OBJECT

private slots:
    // The debug lines checked here are off by default.
    void initTestCase() { QLoggingCategory::setFilterRules(QStringLiteral("varnak.*.debug=true")); }

    void lineFormat_data();
    void lineFormat();
    void configureFromSettings();
    void pauseAndProperties();
    void clamping_data();
    void clamping();
    void rotation_data();
    void rotation();
    void rotationKeepsEveryLine();
    void settersRotateAtOnce();
    void setup_data();
    void setup();
    void setLogFileIntoMissingDirectory();
    void directoryCannotBeCreated();
    void emptyFileName();
    void rotationRefused();
    void writeFailureReportedOncePerStreak();
    void cutLineNotGlued();
    void refusesWhatIsNotItsFile_data();
    void refusesWhatIsNotItsFile();
    void rotationDoesNotFollowLinks();
    void unreadableSettingsGiveDefaults_data();
    void unreadableSettingsGiveDefaults();
};

void TestQJournal::lineFormat_data()
{
    QTest::addColumn<bool>("timeStamp");
    QTest::addColumn<QString>("message");

    QTest::newRow("plain ascii") << false << QStringLiteral("Application started");
    QTest::newRow("plain non-ascii") << false << QStringLiteral("Сброс платы — 25 °C ✓");
    QTest::newRow("plain empty") << false << QString();
    QTest::newRow("stamped ascii") << true << QStringLiteral("Device detected");
    QTest::newRow("stamped non-ascii") << true << QStringLiteral("Перезагрузка ✓");
}

void TestQJournal::lineFormat()
{
    QFETCH(bool, timeStamp);
    QFETCH(QString, message);

    Fixture f;
    f.journal.setWriteTimeStamp(timeStamp);
    const QDateTime before = QDateTime::currentDateTime();
    f.journal.log(message);
    f.journal.log(message + QStringLiteral(" again"));
    const QDateTime after = QDateTime::currentDateTime();

    const QByteArray bytes = readAll(f.file);
    QVERIFY(!bytes.startsWith("\xEF\xBB\xBF"));
    QVERIFY(bytes.endsWith("\r\n"));
    // Drops the final CRLF and splits on '\n', so every part except the last keeps its '\r'. Two
    // lines written must give exactly two parts.
    const QList<QByteArray> lines = bytes.left(bytes.size() - 2).split('\n');
    QCOMPARE(lines.size(), 2);

    const QStringList texts{message, message + QStringLiteral(" again")};
    for (int i = 0; i < 2; ++i) {
        // The first part still carries the '\r' left by the split; the last part lost it with the
        // trimmed CRLF.
        const QByteArray body = texts[i].toUtf8() + (i == 0 ? "\r" : "");
        if (!timeStamp) {
            QCOMPARE(lines[i], body);
            continue;
        }
        const QString format = QLatin1String(QJournal::kTimeStampFormat);
        QByteArrayList allowed;
        // The stamp may fall in any second from before to one second after, so every stamp in that
        // span is accepted. The stamp is followed directly by the text, so any separator must be
        // part of kTimeStampFormat.
        for (QDateTime t = before; t <= after.addSecs(1); t = t.addSecs(1))
            allowed << t.toString(format).toUtf8() + body;
        QVERIFY2(allowed.contains(lines[i]), lines[i].constData());
    }
}

void TestQJournal::configureFromSettings()
{
    QTemporaryDir tmp;
    QJournal journal(nullptr, QString());
    QSignalSpy fileSpy(&journal, &QJournal::fileChanged);

    {
        // An INI file with no keys gives the defaults checked below. configure creates the app
        // data directory even though the journal stays paused.
        QSettings empty(tmp.filePath(QStringLiteral("empty.ini")), QSettings::IniFormat);
        journal.configure(empty);
    }
    const QString defaultFile = appDataDir() + QStringLiteral("/varnak.log");
    QCOMPARE(journal.getLogFile(), defaultFile);
    QCOMPARE(fileSpy.count(), 1);
    QCOMPARE(fileSpy.at(0).at(0).toString(), defaultFile);
    QVERIFY(QDir(appDataDir()).exists());
    QVERIFY(journal.isPaused());
    QCOMPARE(journal.getMaxSize(), quint64(128) * 1024 * 1024);
    QCOMPARE(journal.getBackupCount(), 3u);
    QVERIFY(journal.getWriteTimeStamp());
    journal.log(QStringLiteral("Application started"));
    // While paused, a line creates no file at all.
    QVERIFY(!QFile::exists(defaultFile));

    const QString logDir = tmp.filePath(QStringLiteral("logs"));
    {
        QSettings stored(tmp.filePath(QStringLiteral("stored.ini")), QSettings::IniFormat);
        stored.setValue(QLatin1String(QJournal::kKeyDirectory), logDir);
        stored.setValue(QLatin1String(QJournal::kKeyEnabled), true);
        // The size key counts whole MiB, so 5 becomes 5 * 1048576 bytes.
        stored.setValue(QLatin1String(QJournal::kKeySize), 5);
        stored.setValue(QLatin1String(QJournal::kKeyTimestamp), false);
        // 200 copies is above the limit and is read back clamped to 128.
        stored.setValue(QLatin1String(QJournal::kKeyCount), 200);
        journal.configure(stored);
    }
    QCOMPARE(journal.getLogFile(), logDir + QStringLiteral("/varnak.log"));
    QVERIFY(!journal.isPaused());
    QCOMPARE(journal.getMaxSize(), quint64(5) * 1024 * 1024);
    QCOMPARE(journal.getBackupCount(), 128u);
    QVERIFY(!journal.getWriteTimeStamp());
    journal.log(QStringLiteral("Application started"));
    // With time stamps off, the file holds the text plus CRLF and nothing else.
    QCOMPARE(readAll(journal.getLogFile()), QByteArray("Application started\r\n"));
}

void TestQJournal::pauseAndProperties()
{
    Fixture f;
    QSignalSpy pausedSpy(&f.journal, &QJournal::paused);

    QVERIFY(!f.journal.isPaused());
    // pause() and resume(), the "pause" property and setPaused all reach the same paused state.
    // The spy expects none of them to emit paused.
    f.journal.pause();
    f.journal.log(QStringLiteral("dropped"));
    QVERIFY(!QFile::exists(f.file));
    f.journal.resume();
    f.journal.log(QStringLiteral("one"));
    QVERIFY(f.journal.setProperty("pause", true));
    QVERIFY(f.journal.property("pause").toBool());
    f.journal.log(QStringLiteral("dropped"));
    f.journal.setPaused(false);
    // Calling log by name through the meta-object shows it is an invokable slot.
    QVERIFY(QMetaObject::invokeMethod(&f.journal, "log", Q_ARG(QString, QStringLiteral("two"))));
    QCOMPARE(readAll(f.file), QByteArray("one\r\ntwo\r\n"));
    QCOMPARE(pausedSpy.count(), 0);

    // The other properties reach the same state as the accessors.
    QVERIFY(f.journal.setProperty("size", qulonglong(1)));
    QCOMPARE(f.journal.property("size").toULongLong(), qulonglong(kLimit));
    QVERIFY(f.journal.setProperty("backups", 900u));
    QCOMPARE(f.journal.property("backups").toUInt(), QJournal::kMaxBackupCount);
    QVERIFY(f.journal.setProperty("time", true));
    QVERIFY(f.journal.getWriteTimeStamp());
    QSignalSpy fileSpy(&f.journal, &QJournal::fileChanged);
    // A relative path is stored as given, and the change is announced exactly once through
    // fileChanged.
    QVERIFY(f.journal.setProperty("file", QStringLiteral("relative/x.log")));
    QCOMPARE(f.journal.getLogFile(), QStringLiteral("relative/x.log"));
    QCOMPARE(fileSpy.count(), 1);
}

void TestQJournal::clamping_data()
{
    QTest::addColumn<QString>("setter");
    QTest::addColumn<quint64>("value");
    QTest::addColumn<quint64>("expected");

    const quint64 mib = 1048576;
    const quint64 top = QJournal::kMaxMaxSize;
    // MiB rows go through setMaxSizeMB and byte rows through setMaxSize. Both are clamped into
    // [kLimit, kMaxMaxSize], so 0 MiB gives kLimit rather than zero.
    QTest::newRow("MB 0 -> 128 KiB") << "mb" << quint64(0) << kLimit;
    QTest::newRow("MB 1") << "mb" << quint64(1) << mib;
    QTest::newRow("MB 2047") << "mb" << quint64(2047) << 2047 * mib;
    QTest::newRow("MB 2048 -> 2 GiB") << "mb" << quint64(2048) << top;
    // The value in the row after next is 2^44 + 1; times 2^20 it is 2^64 + 2^20, which a 64-bit
    // product turns into 2^20.
    QTest::newRow("MB 100000 -> 2 GiB") << "mb" << quint64(100000) << top;
    // mb * 1 MiB wraps to exactly 1 MiB here; it must still mean "too big".
    QTest::newRow("MB wrapping product") << "mb" << ((quint64(1) << 44) + 1) << top;
    QTest::newRow("MB max") << "mb" << std::numeric_limits<quint64>::max() << top;
    QTest::newRow("bytes 0") << "bytes" << quint64(0) << kLimit;
    QTest::newRow("bytes 1") << "bytes" << quint64(1) << kLimit;
    QTest::newRow("bytes 131071") << "bytes" << quint64(131071) << kLimit;
    QTest::newRow("bytes 131072") << "bytes" << quint64(131072) << kLimit;
    QTest::newRow("bytes 131073") << "bytes" << quint64(131073) << quint64(131073);
    QTest::newRow("bytes 2 GiB") << "bytes" << top << top;
    QTest::newRow("bytes 2 GiB + 1") << "bytes" << top + 1 << top;
    QTest::newRow("bytes max") << "bytes" << std::numeric_limits<quint64>::max() << top;
    // Backup counts are clamped only from above. 0 stays 0, so rotation deletes instead of
    // copying, and anything over 128 becomes 128.
    QTest::newRow("count 0") << "count" << quint64(0) << quint64(0);
    QTest::newRow("count 3") << "count" << quint64(3) << quint64(3);
    QTest::newRow("count 128") << "count" << quint64(128) << quint64(128);
    QTest::newRow("count 129") << "count" << quint64(129) << quint64(128);
    QTest::newRow("count 500") << "count" << quint64(500) << quint64(128);
    QTest::newRow("count max") << "count" << quint64(std::numeric_limits<uint>::max())
                               << quint64(128);
}

void TestQJournal::clamping()
{
    QFETCH(QString, setter);
    QFETCH(quint64, value);
    QFETCH(quint64, expected);

    Fixture f;
    // The setter column picks which setter runs; rows that are neither "mb" nor "bytes" go to
    // setBackupCount, cast to uint.
    if (setter == QLatin1String("mb")) {
        f.journal.setMaxSizeMB(value);
        QCOMPARE(f.journal.getMaxSize(), expected);
    } else if (setter == QLatin1String("bytes")) {
        f.journal.setMaxSize(value);
        QCOMPARE(f.journal.getMaxSize(), expected);
    } else {
        f.journal.setBackupCount(uint(value));
        QCOMPARE(quint64(f.journal.getBackupCount()), expected);
    }
}

void TestQJournal::rotation_data()
{
    // Before the line: the journal file holds `fileSize` bytes of 'm' and the
    // copies listed in `copies` hold "c<index>". After one log("new"):
    // `after` gives file.0 .. file.5 as "main" (the old journal file),
    // "c<index>" (that old copy) or "-" (absent).
    QTest::addColumn<uint>("count");
    QTest::addColumn<QList<int>>("copies");
    QTest::addColumn<quint64>("fileSize");
    QTest::addColumn<QStringList>("after");

    // No copy at all, for rows where rotation leaves only the new file.
    const QStringList none{"-", "-", "-", "-", "-", "-"};
    // Rotation shifts the copies up: .0 moves to .1 and so on, and the old file becomes .0. For
    // example, count 3 with .0 .1 .2 drops .2, moves .1 to .2 and .0 to .1, and turns the file
    // into .0, giving main, c0, c1.
    QTest::newRow("first rotation")
        << 3u << QList<int>{} << kLimit << QStringList{"main", "-", "-", "-", "-", "-"};
    QTest::newRow("count 3, .0 .1 .2 present")
        << 3u << QList<int>{0, 1, 2} << kLimit << QStringList{"main", "c0", "c1", "-", "-", "-"};
    // Every old copy that would end at count or above is removed. With count 2, that is c1 through
    // c4, leaving only c0 moved to .1.
    QTest::newRow("count lowered 5 -> 2, .0 to .4 present")
        << 2u << QList<int>{0, 1, 2, 3, 4} << kLimit
        << QStringList{"main", "c0", "-", "-", "-", "-"};
    QTest::newRow("count 0 deletes the file") << 0u << QList<int>{} << kLimit << none;
    QTest::newRow("count 0 leaves old copies")
        << 0u << QList<int>{0} << kLimit << QStringList{"c0", "-", "-", "-", "-", "-"};
    QTest::newRow("count 1, no copy")
        << 1u << QList<int>{} << kLimit << QStringList{"main", "-", "-", "-", "-", "-"};
    QTest::newRow("count 1, .0 present")
        << 1u << QList<int>{0} << kLimit << QStringList{"main", "-", "-", "-", "-", "-"};
    QTest::newRow("count 1, stale .0 .1 .2")
        << 1u << QList<int>{0, 1, 2} << kLimit << QStringList{"main", "-", "-", "-", "-", "-"};
    // Only the run from .0 up to the first gap moves. c0 takes the free .1, and c2 stays where it
    // is.
    QTest::newRow("count 3, gap at .1")
        << 3u << QList<int>{0, 2} << kLimit << QStringList{"main", "c0", "c2", "-", "-", "-"};
    QTest::newRow("count 5, .0 .1 present")
        << 5u << QList<int>{0, 1} << kLimit << QStringList{"main", "c0", "c1", "-", "-", "-"};
    // Rotation happens when the file already holds kLimit bytes or more before the line is
    // written; at kLimit - 1 bytes the line is appended.
    QTest::newRow("one byte over the limit")
        << 3u << QList<int>{0} << kLimit + 1 << QStringList{"main", "c0", "-", "-", "-", "-"};
    QTest::newRow("one byte below the limit: no rotation")
        << 3u << QList<int>{0} << kLimit - 1 << QStringList{"c0", "-", "-", "-", "-", "-"};
}

void TestQJournal::rotation()
{
    QFETCH(uint, count);
    QFETCH(QList<int>, copies);
    QFETCH(quint64, fileSize);
    QFETCH(QStringList, after);

    Fixture f;
    f.journal.setBackupCount(count);
    const QByteArray main(int(fileSize), 'm');
    writeAll(f.file, main);
    for (int index : copies)
        writeAll(f.copy(index), "c" + QByteArray::number(index));

    f.journal.log(QStringLiteral("new"));

    // Mirrors the journal's rule: at or above kLimit the new line starts a fresh file, and below
    // it the line is appended.
    const bool rotated = fileSize >= kLimit;
    QCOMPARE(readAll(f.file), rotated ? QByteArray("new\r\n") : main + "new\r\n");
    for (int index = 0; index < after.size(); ++index) {
        const QString want = after[index];
        // Maps each expected tag to the bytes the copy should hold; "-" compares against readAll's
        // "<missing>".
        const QByteArray expected = want == QLatin1String("-")      ? QByteArray("<missing>")
                                    : want == QLatin1String("main") ? main
                                                                    : want.toUtf8();
        QVERIFY2(readAll(f.copy(index)) == expected,
                 qPrintable(QStringLiteral("copy .%1 should be %2").arg(index).arg(want)));
    }
}

void TestQJournal::rotationKeepsEveryLine()
{
    // 400 lines of 1000 bytes fill the file about three times: with three
    // copies every line must still be found, in order, exactly once.
    Fixture f;
    f.journal.setBackupCount(3);
    QByteArray expected;
    for (int n = 0; n < 400; ++n) {
        // Each line is a four-digit number, a space and 993 x's: 998 characters, or 1000 bytes
        // with CRLF. With the 131072-byte limit implied by the clamping rows, the file rotates
        // before the 133rd line, once it holds 132000 bytes. So the three copies take 132 lines
        // each (396 lines) and the file keeps the last 4.
        const QString line =
            QStringLiteral("%1 ").arg(n, 4, 10, QLatin1Char('0')) + QString(993, QLatin1Char('x'));
        f.journal.log(line);
        expected += line.toUtf8() + "\r\n";
    }
    QVERIFY(QFile::exists(f.copy(2)));
    QVERIFY(!QFile::exists(f.copy(3)));
    // Oldest copy first, so joining .2, .1, .0 and then the file must reproduce the lines in the
    // order written.
    const QByteArray joined =
        readAll(f.copy(2)) + readAll(f.copy(1)) + readAll(f.copy(0)) + readAll(f.file);
    QCOMPARE(joined.size(), expected.size());
    QVERIFY(joined == expected);
    // Each copy reached the limit before it was rotated away, so none is smaller than kLimit.
    for (int index = 0; index < 3; ++index)
        QVERIFY(quint64(QFileInfo(f.copy(index)).size()) >= kLimit);
}

void TestQJournal::settersRotateAtOnce()
{
    // Lowering the limit or the count acts before the next line is written,
    // even while the journal is paused.
    Fixture f;
    // The 1 MiB limit keeps the 200000-byte file under it. Pausing shows that no written line is
    // needed to trigger the rotation.
    f.journal.setMaxSizeMB(1);
    f.journal.setBackupCount(2);
    f.journal.pause();
    const QByteArray main(200000, 'm');
    writeAll(f.file, main);
    writeAll(f.copy(0), "c0");
    writeAll(f.copy(1), "c1");

    // 200000 bytes is now above the limit. The setter alone moves the file to .0 and c0 to .1, and
    // drops c1 because count is 2.
    f.journal.setMaxSize(kLimit);
    QVERIFY(!QFile::exists(f.file));
    QCOMPARE(readAll(f.copy(0)), main);
    QCOMPARE(readAll(f.copy(1)), QByteArray("c0"));

    writeAll(f.file, main);
    // With count 0 the full file is deleted, and .0 from the step before is left as it was.
    f.journal.setBackupCount(0);
    QVERIFY(!QFile::exists(f.file));
    QCOMPARE(readAll(f.copy(0)), main);
}

void TestQJournal::setup_data()
{
    QTest::addColumn<QString>("logdir"); // relative to a scratch dir; "" stays empty
    QTest::addColumn<bool>("usesGiven");

    QTest::newRow("existing directory") << "exists" << true;
    QTest::newRow("missing directory is created") << "new/deeper/logs" << true;
    QTest::newRow("empty uses app data") << "" << false;
    // plainfile is a regular file created by the case, so a directory cannot be made under it, and
    // it cannot be used as one either.
    QTest::newRow("uncreatable falls back to app data") << "plainfile/logs" << false;
    QTest::newRow("regular file falls back to app data") << "plainfile" << false;
}

void TestQJournal::setup()
{
    QFETCH(QString, logdir);
    QFETCH(bool, usesGiven);

    QTemporaryDir tmp;
    QVERIFY(QDir(tmp.path()).mkdir(QStringLiteral("exists")));
    writeAll(tmp.filePath(QStringLiteral("plainfile")), "not a directory");
    // Removing the app data directory first shows that setup creates it again when it falls back
    // there.
    QDir(appDataDir()).removeRecursively();
    const QString given = logdir.isEmpty() ? QString() : tmp.filePath(logdir);
    const QString expectedDir = usesGiven ? given : appDataDir();

    QJournal journal(nullptr, QString());
    QSignalSpy spy(&journal, &QJournal::fileChanged);
    // The debug line is printed only because of initTestCase's filter rule. ignoreMessage also
    // makes the test fail if that line never appears.
    QTest::ignoreMessage(QtDebugMsg, qPrintable(QStringLiteral("Logging to ") + expectedDir));
    journal.setup(given, QStringLiteral("test.log"));

    const QString expectedFile = expectedDir + QStringLiteral("/test.log");
    QCOMPARE(journal.getLogFile(), expectedFile);
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toString(), expectedFile);
    QVERIFY(QFileInfo(expectedDir).isDir());
    // setup only prepares the directory; the log file itself appears with the first line.
    QVERIFY(!QFile::exists(expectedFile));
}

void TestQJournal::setLogFileIntoMissingDirectory()
{
    QTemporaryDir tmp;
    const QString file = tmp.filePath(QStringLiteral("a/b/c/varnak.log"));
    QJournal journal(nullptr, QString());
    journal.setWriteTimeStamp(false);
    // setLogFile creates nothing; the directories a/b/c appear only when the first line is
    // written.
    journal.setLogFile(file);
    QVERIFY(!QFileInfo::exists(tmp.filePath(QStringLiteral("a"))));
    journal.log(QStringLiteral("first"));
    QCOMPARE(readAll(file), QByteArray("first\r\n"));
}

void TestQJournal::directoryCannotBeCreated()
{
    // Root ignores permissions, so a regular file stands in the way instead.
    QTemporaryDir tmp;
    writeAll(tmp.filePath(QStringLiteral("plainfile")), "x");
    const QString dir = tmp.filePath(QStringLiteral("plainfile/logs"));
    const QString file = dir + QStringLiteral("/varnak.log");

    QJournal journal(nullptr, QString());
    journal.setLogFile(file);
    // Unlike write failures, a directory that cannot be created warns on every line, so both
    // messages are expected on each of the two attempts.
    for (int n = 0; n < 2; ++n) {
        QTest::ignoreMessage(QtWarningMsg,
                             qPrintable(QStringLiteral("Cannot log to %1 - directory %2 cannot "
                                                       "be created")
                                            .arg(file, dir)));
        QTest::ignoreMessage(QtWarningMsg, "File check failed!");
        journal.log(QStringLiteral("lost"));
    }
    QCOMPARE(readAll(tmp.filePath(QStringLiteral("plainfile"))), QByteArray("x"));

    // Once the obstacle is gone the journal writes again.
    QVERIFY(QFile::remove(tmp.filePath(QStringLiteral("plainfile"))));
    // This journal is not built by Fixture, so time stamps are turned off here to make the content
    // comparable byte for byte.
    journal.setWriteTimeStamp(false);
    journal.log(QStringLiteral("back"));
    QCOMPARE(readAll(file), QByteArray("back\r\n"));
}

void TestQJournal::emptyFileName()
{
    QJournal journal(nullptr, QString());
    // With no file set, checkFile warns and returns false. log repeats that warning and also
    // reports the failed check.
    QTest::ignoreMessage(QtWarningMsg, "Cannot check file - empty filename");
    QVERIFY(!journal.checkFile());
    QTest::ignoreMessage(QtWarningMsg, "Cannot check file - empty filename");
    QTest::ignoreMessage(QtWarningMsg, "File check failed!");
    journal.log(QStringLiteral("lost"));
}

void TestQJournal::rotationRefused()
{
    // file.0 is a non-empty directory: it can be neither removed nor replaced,
    // so the full file must stay as it is and only the new line is refused.
    Fixture f;
    f.journal.setBackupCount(1);
    const QByteArray main(int(kLimit), 'm');
    writeAll(f.file, main);
    // A directory with an entry inside cannot be removed, and a rename cannot replace it.
    QVERIFY(QDir().mkpath(f.copy(0) + QStringLiteral("/inside")));

    for (int n = 0; n < 2; ++n) {
        // Each attempt tries the rotation again and warns again, and the full file stays byte for
        // byte.
        QTest::ignoreMessage(QtWarningMsg, "File check failed!");
        f.journal.log(QStringLiteral("refused"));
        QVERIFY(readAll(f.file) == main);
    }

    // The next line after the obstacle is gone runs the whole rotation again.
    QVERIFY(QDir(f.copy(0)).removeRecursively());
    f.journal.log(QStringLiteral("new"));
    QCOMPARE(readAll(f.file), QByteArray("new\r\n"));
    // The old full file now sits at .0, so the refused attempts lost none of it.
    QVERIFY(readAll(f.copy(0)) == main);
}

// Every line fails (/dev/full is no regular file of ours, so each is refused;
// a write that fails part-way is in cutLineNotGlued): one warning per streak,
// not one per line.
void TestQJournal::writeFailureReportedOncePerStreak()
{
    // WarningCounter swallows matching warnings, so the repeated failures are counted instead of
    // needing ignoreMessage.
    Fixture fx;
    WarningCounter warnings(QStringLiteral("Cannot write journal file /dev/full"));
    fx.journal.setLogFile(QStringLiteral("/dev/full"));
    fx.journal.log(QStringLiteral("one"));
    fx.journal.log(QStringLiteral("two"));
    fx.journal.log(QStringLiteral("three"));
    QCOMPARE(warnings.count, 1);

    // A good line ends the streak; the next failure is reported again.
    fx.journal.setLogFile(fx.file);
    fx.journal.log(QStringLiteral("good"));
    QCOMPARE(readAll(fx.file), QByteArray("good\r\n"));
    // Going back to /dev/full after a good line starts a new streak, which warns once more.
    fx.journal.setLogFile(QStringLiteral("/dev/full"));
    fx.journal.log(QStringLiteral("four"));
    QCOMPARE(warnings.count, 2);
}

// The disk fills up in the middle of a line (here: the file size limit of
// the process); the next line must start on a line of its own.
void TestQJournal::cutLineNotGlued()
{
    Fixture fx;
    fx.journal.log(QStringLiteral("first"));
    // "first\r\n" is 7 bytes, so the limit set below is 12 bytes: 5 more bytes, "secon", fit
    // before writes fail.
    const qint64 size = QFileInfo(fx.file).size();

    // The program's own signal set-up: a write past the limit must fail, not
    // end the process.
    varnak::ignoreWriteFailureSignals();
    rlimit saved{};
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit cut = saved;
    cut.rlim_cur = rlim_t(size + 5);
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &cut), 0);
    {
        WarningCounter warnings(QStringLiteral("Cannot write journal file "));
        // The second line is cut after 5 bytes. The third call fails at once because the file is
        // at the limit, and both failures form one streak.
        fx.journal.log(QStringLiteral("second line, cut short"));
        fx.journal.log(QStringLiteral("lost as well"));
        QCOMPARE(warnings.count, 1);
    }
    // The old limit is restored before the next lines are written.
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &saved), 0);

    fx.journal.log(QStringLiteral("third"));
    fx.journal.log(QStringLiteral("fourth"));
    // The expected bytes require a CRLF after the cut "secon" before "third" begins, which the
    // journal has to add itself.
    QCOMPARE(readAll(fx.file), QByteArray("first\r\nsecon\r\nthird\r\nfourth\r\n"));
}

// Whatever else sits at the journal's path is left alone: the line is
// refused with the write warning, nothing is written through a link, and a
// FIFO does not hold the GUI thread.
void TestQJournal::refusesWhatIsNotItsFile_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("link to another file") << "link";
    QTest::newRow("link to a missing file") << "dangling";
    QTest::newRow("FIFO with a reader") << "fifo+reader";
    QTest::newRow("FIFO without a reader") << "fifo";
    QTest::newRow("file of another user") << "foreign";
}

void TestQJournal::refusesWhatIsNotItsFile()
{
    QFETCH(QString, kind);
    Fixture fx;
    // The file a link points to; its text must survive untouched.
    const QString victim = fx.dir.filePath(QStringLiteral("victim"));
    const QByteArray victimText("not the journal's\n");
    const QByteArray path = QFile::encodeName(fx.file);
    if (kind == QLatin1String("link")) {
        writeAll(victim, victimText);
        QVERIFY(QFile::link(victim, fx.file));
    } else if (kind == QLatin1String("dangling")) {
        QVERIFY(QFile::link(victim, fx.file));
    } else if (kind.startsWith(QLatin1String("fifo"))) {
        // Puts a named pipe, mode 0600, where the journal file should be.
        QCOMPARE(::mkfifo(path.constData(), 0600), 0);
    } else {
        // Giving a file to another user needs root; without it the row is skipped.
        if (::geteuid() != 0)
            QSKIP("needs root to give a file to another user");
        writeAll(fx.file, victimText);
        QCOMPARE(::chown(path.constData(), 65534, 65534), 0);
    }
    int reader = -1;
    // A reader opened before logging means a write-only open of the FIFO would succeed, so only
    // the journal's own refusal keeps data out.
    if (kind == QLatin1String("fifo+reader"))
        reader = ::open(path.constData(), O_RDONLY | O_NONBLOCK);
    // The late reader opens the FIFO's read end after 10 s unless it is released first, which for
    // non-FIFO rows normally happens well before then.
    FifoReader lateReader(fx.file);

    {
        WarningCounter warnings(QStringLiteral("Cannot write journal file ") + fx.file +
                                QStringLiteral(": "));
        fx.journal.log(QStringLiteral("one"));
        fx.journal.log(QStringLiteral("two"));
        // Two refused lines give a single warning naming the path, followed by ": " and the
        // reason.
        QCOMPARE(warnings.count, 1);
    }
    // An empty result means the late reader either never opened or found nothing written, so the
    // journal did not sit waiting for a reader.
    QVERIFY2(lateReader.release().isEmpty(), "the journal waited for a FIFO reader");
    if (reader >= 0) {
        char c = 0;
        // On a non-blocking FIFO, read returns 0 only when no writer holds it open and nothing is
        // buffered. So 0 shows the journal neither wrote nor kept the pipe open.
        const ssize_t got = ::read(reader, &c, 1);
        ::close(reader);
        QCOMPARE(int(got), 0);
    }
    if (kind == QLatin1String("link") || kind == QLatin1String("foreign"))
        QCOMPARE(readAll(kind == QLatin1String("link") ? victim : fx.file), victimText);
    if (kind == QLatin1String("dangling"))
        QVERIFY(!QFileInfo::exists(victim));
    if (kind != QLatin1String("foreign"))
        QVERIFY(!QFileInfo(fx.file).isFile() || QFileInfo(fx.file).isSymLink());

    // The journal's own file again: lines are written, the streak is over.
    QVERIFY(QFile::remove(fx.file));
    fx.journal.log(QStringLiteral("three"));
    QCOMPARE(readAll(fx.file), QByteArray("three\r\n"));
}

// Rotation renames and deletes names, never what a link planted among the
// copies points to.
void TestQJournal::rotationDoesNotFollowLinks()
{
    Fixture fx;
    const QString outside = fx.dir.filePath(QStringLiteral("outside"));
    const QString victim = fx.dir.filePath(QStringLiteral("victim"));
    const QByteArray victimText("not the journal's\n");
    writeAll(victim, victimText);
    const QByteArray main(int(kLimit), 'm');
    writeAll(fx.file, main);
    writeAll(fx.copy(0), QByteArray("copy 0\r\n"));
    // A dangling link: if rotation wrote through it, outside would appear.
    QVERIFY(QFile::link(outside, fx.copy(1))); // points nowhere yet
    QVERIFY(QFile::link(victim, fx.copy(2)));

    // Rotation drops .2, the link to victim, without touching victim. It moves .1 to .2 as a link,
    // .0 to .1, and the full file to .0.
    fx.journal.log(QStringLiteral("new")); // three copies kept
    QVERIFY2(!QFileInfo::exists(outside), "a copy was written through a link");
    QCOMPARE(readAll(victim), victimText);
    QCOMPARE(readAll(fx.file), QByteArray("new\r\n"));
    QVERIFY(readAll(fx.copy(0)) == main);
    QCOMPARE(readAll(fx.copy(1)), QByteArray("copy 0\r\n"));
    QCOMPARE(QFileInfo(fx.copy(2)).symLinkTarget(), outside); // moved up, not followed

    // With no copies kept, the full file is deleted: a link there goes, its
    // target stays.
    QVERIFY(QFile::remove(fx.file));
    QVERIFY(QFile::link(victim, fx.file));
    // Changing the count runs the rotation check at once, as in settersRotateAtOnce. The check is
    // only that victim keeps its text.
    fx.journal.setBackupCount(0);
    QCOMPARE(readAll(victim), victimText);
}

// Hand-edited values that are no size or count give the defaults (128 MiB,
// 3 copies) rather than the smallest limit and no copies at all.
void TestQJournal::unreadableSettingsGiveDefaults_data()
{
    QTest::addColumn<QByteArray>("size");
    QTest::addColumn<QByteArray>("count");
    QTest::addColumn<quint64>("limit");
    QTest::addColumn<uint>("copies");
    const quint64 mib = 1048576;
    // "abc", "-3", "1.5", an empty value, "64MB" and "three" cannot be read as a size or count,
    // and each gives that key's default.
    QTest::newRow("text, negative") << QByteArray("abc") << QByteArray("-3") << 128 * mib << 3u;
    QTest::newRow("fraction, empty") << QByteArray("1.5") << QByteArray() << 128 * mib << 3u;
    QTest::newRow("units, words") << QByteArray("64MB") << QByteArray("three") << 128 * mib << 3u;
    QTest::newRow("plain numbers") << QByteArray("64") << QByteArray("5") << 64 * mib << 5u;
    // A stored size of 0 gives 1 MiB, not kLimit as setMaxSizeMB(0) does, while a count of 0 stays
    // 0.
    QTest::newRow("0 is the smallest size") << QByteArray("0") << QByteArray("0") << mib << 0u;
    // 9000000000 MiB clamps to 2048 MiB. 4294967299 is 2^32 + 3, so a count cut to 32 bits would
    // read as 3, but the row expects it clamped to 128.
    QTest::newRow("beyond the range")
        << QByteArray("9000000000") << QByteArray("4294967299") << 2048 * mib << 128u;
}

void TestQJournal::unreadableSettingsGiveDefaults()
{
    QFETCH(QByteArray, size);
    QFETCH(QByteArray, count);
    QFETCH(quint64, limit);
    QFETCH(uint, copies);
    QTemporaryDir tmp;
    const QString ini = tmp.filePath(QStringLiteral("varnak.conf"));
    // The keys sit under [System], and LogDirectory points at the scratch directory, so the
    // journal writes tmp/varnak.log.
    writeAll(ini, "[System]\nLogEnabled=true\nLogTimestamp=false\nLogDirectory=" +
                      QFile::encodeName(tmp.path()) + "\nLogSize=" + size + "\nLogCount=" + count +
                      "\n");
    const QString file = tmp.filePath(QStringLiteral("varnak.log"));
    const QByteArray earlier(300000, 'x'); // 300 KB of earlier lines
    writeAll(file, earlier);

    QSettings settings(ini, QSettings::IniFormat);
    // Default-constructed, unlike the other journals here, which are built with (nullptr,
    // QString()).
    QJournal journal;
    journal.configure(settings);
    QCOMPARE(journal.getMaxSize(), limit);
    QCOMPARE(journal.getBackupCount(), copies);
    // storedSizeMB and storedBackupCount must read the same values as configure; for the "0" row
    // the size reads as 1.
    QCOMPARE(QJournal::storedSizeMB(settings), uint(limit / 1048576));
    QCOMPARE(QJournal::storedBackupCount(settings), copies);
    // Every limit here is above 300 KB: the journal goes on, not rotated.
    journal.log(QStringLiteral("Application started"));
    // If the size had fallen back to kLimit, the 300000 bytes would have been rotated out and the
    // file would hold only the new line.
    QVERIFY(readAll(file) == earlier + "Application started\r\n");
}

VARNAK_TEST_MAIN(TestQJournal)
#include "tst_qjournal.moc"
