// The flashing worker against the simulated DFU device: the report sequence,
// progress, the image landing byte for byte (its first 56 bytes last), and
// every failure with its diagnostic line and signal.
#include "testmain.h"

#include "dfu/dfuprotocol.h"
#include "dfu/hiddfu_worker.h"
#include "dfufixture.h"

#include <QElapsedTimer>

#include <chrono>
#include <thread>

using namespace dfu;

// Lets the simulator's config be a QTest data column, as in the update job test.
Q_DECLARE_METATYPE(hidsim::DfuConfig)

namespace
{

// What one flash emitted, in order.
struct Run {
    // All three signals interleaved in emission order; failures() uses it to check that only
    // finished follows the last error.
    QStringList signalsSeen; // "progress N", "error C param", "finished B"
    QList<int> progress;
    // Only the error signal's code and parameter, which carry both status texts and failures.
    QList<QPair<int, QVariant>> events;
    QList<bool> finished;
};

// Reports written and status reads as letters: E erase, A set address,
// D data, R GET STAT, C another command.
QString sequence(const DfuFixture &fx)
{
    QStringList out;
    for (const hidsim::Record &r : fx.sim.records()) {
        // Status reads show as R; 64-byte writes are DATA reports; any shorter write is a command,
        // told apart by its byte at index 1 (2 erase, 1 set address).
        if (r.op == QLatin1String("get_feature"))
            out << QStringLiteral("R");
        else if (r.op == QLatin1String("write") && r.data.size() == 64)
            out << QStringLiteral("D");
        else if (r.op == QLatin1String("write"))
            out << (r.data[1] == 2   ? QStringLiteral("E")
                    : r.data[1] == 1 ? QStringLiteral("A")
                                     : QStringLiteral("C"));
    }
    // For a 57-byte image this gives "E R A R D R A D R".
    return out.join(QLatin1Char(' '));
}

} // namespace

class TestWorker : public QObject
{
    Q_OBJECT

    DfuFixture fx;

    // Reads the image of the package at `path`, then flashes it on this
    // thread; `cancel` is the flag the runner would set.
    Run flash(const QString &path, int timeoutMs = hiddfu_worker::kWriteTimeoutMs,
              std::shared_ptr<std::atomic_bool> cancel = {})
    {
        Run run;
        const hid::Handle h = fx.open();
        QFile file(path);
        file.open(QIODevice::ReadOnly);
        FirmwarePackage package;
        // On a bad package the run returns with only this marker, so every later comparison in the
        // test fails visibly.
        if (readPackage(file, package) != PackageCheck::Ok || !file.seek(package.imageOffset)) {
            run.signalsSeen << QStringLiteral("check failed");
            return run;
        }
        // Only imageSize bytes from imageOffset, the same part the update job flashes.
        const QByteArray image = file.read(package.imageSize);
        // Cleared after the open and the file read, so the records hold only the worker's own
        // traffic.
        fx.sim.clearRecords();
        hiddfu_worker worker;
        // failures() passes 300 here, which is the 300 ms and 0.3 s quoted in its timeout rows.
        worker.setTimeouts(timeoutMs, timeoutMs);
        // An empty pointer means no cancel flag at all.
        worker.setCancelFlag(cancel);
        connect(&worker, &hiddfu_worker::progress, [&](int v) {
            run.progress << v;
            run.signalsSeen << QStringLiteral("progress %1").arg(v);
        });
        connect(&worker, &hiddfu_worker::error, [&](int code, const QVariant &param) {
            run.events << qMakePair(code, param);
            run.signalsSeen << QStringLiteral("error %1 %2").arg(code).arg(param.toString());
        });
        connect(&worker, &hiddfu_worker::finished, [&](bool ok) {
            run.finished << ok;
            run.signalsSeen << QStringLiteral("finished %1").arg(ok);
        });
        // flash() blocks on this thread and the connections are direct, so every signal has been
        // recorded by the time it returns.
        worker.flash(h.get(), image);
        return run;
    }

private slots:
    void init() { fx.reset(); }

    // T = 200 with a 5-byte description: the image starts at file offset 20.
    void reportSequenceFor200()
    {
        hidsim::DfuConfig c;
        c.eraseMs = 250;
        fx.setConfig(c);
        const QString path = fx.package(200, "djMuM");
        QFile f(path);
        f.open(QIODevice::ReadOnly);
        const QByteArray file = f.readAll();
        // 20 bytes come before the image and 200 bytes of image follow: 20 + 200 = 220.
        QCOMPARE(file.size(), 220);

        const Run run = flash(path);
        // Erase 200, then address 56 and the body at file offsets 76, 132 and 188 (the last 200 -
        // 168 = 32 bytes), then address 0 and image bytes 0..55 from file offset 20.
        const QVector<QByteArray> expected{
            DfuFixture::command(2, 200),         DfuFixture::command(1, 56),
            DfuFixture::data(file.mid(76, 56)),  DfuFixture::data(file.mid(132, 56)),
            DfuFixture::data(file.mid(188, 32)), DfuFixture::command(1, 0),
            DfuFixture::data(file.mid(20, 56)),
        };
        QCOMPARE(fx.writes(), expected);

        // -1 per erase poll (the erase takes 250 ms, polls are 100 ms apart).
        const int ticks = run.progress.count(-1);
        QVERIFY2(ticks >= 2, qPrintable(QString::number(ticks)));
        // Bytes written over the size: 0, 56/200 = 28, 112/200 = 56, 144/200 = 72, and 200/200 =
        // 100 once the header report is in.
        QCOMPARE(run.progress.mid(ticks), (QList<int>{0, 28, 56, 72, 100}));
        QCOMPARE(run.progress.mid(0, ticks), QList<int>(QVector<int>(ticks, -1).toList()));
        QCOMPARE(run.events.size(), 3);
        QCOMPARE(run.events[0], qMakePair(int(StatusText), QVariant(QStringLiteral("Erasing..."))));
        QCOMPARE(run.events[1], qMakePair(int(StatusText), QVariant(QStringLiteral("flashing"))));
        QCOMPARE(run.events[2].first, int(FlashDone));
        QVERIFY(run.events[2].second.isNull());
        QCOMPARE(run.finished, QList<bool>{true});
        QCOMPARE(run.signalsSeen.last(), QStringLiteral("finished 1"));
        QCOMPARE(fx.flash(), file.mid(20));
    }

    void imageSizes_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("bodyReports");
        QTest::addColumn<QList<int>>("progress"); // the first values after the erase
        QTest::addColumn<QString>("sequence");
        // Images of 56 bytes or less have no body: after the erase the worker goes straight to
        // address 0 and the header report.
        QTest::newRow("1") << 1 << 0 << QList<int>{0, 100} << "E R A D R";
        QTest::newRow("55") << 55 << 0 << QList<int>{0, 100} << "E R A D R";
        QTest::newRow("56") << 56 << 0 << QList<int>{0, 100} << "E R A D R";
        // One body byte: 1 / 57 = 1.75, shown as 2.
        QTest::newRow("57") << 57 << 1 << QList<int>{0, 2, 100} << "E R A R D R A D R";
        QTest::newRow("112") << 112 << 1 << QList<int>{0, 50, 100} << "E R A R D R A D R";
        // The body is 56 + 1 bytes: 56/113 = 49.6 and 57/113 = 50.4, both shown as 50.
        QTest::newRow("113") << 113 << 2 << QList<int>{0, 50, 50, 100} << "E R A R D R D R A D R";
        QTest::newRow("448 rounds 12.5 up") << 448 << 7 << QList<int>{0, 13, 25} << QString();
        // The body of 1544 bytes needs 28 reports, the last one partial; 56/1600 = 3.5 is shown as
        // 4.
        QTest::newRow("1600 rounds 3.5 up") << 1600 << 28 << QList<int>{0, 4, 7} << QString();
        // 4040 body bytes need 73 reports; 56/4096 = 1.4 and 112/4096 = 2.7 give 1 and 3.
        QTest::newRow("4 KiB") << 4096 << 73 << QList<int>{0, 1, 3} << QString();
    }
    void imageSizes()
    {
        QFETCH(int, size);
        QFETCH(int, bodyReports);
        QFETCH(QList<int>, progress);
        QFETCH(QString, sequence);
        const Run run = flash(fx.package(size));
        int dataReports = 0;
        for (const QByteArray &w : fx.writes())
            dataReports += w.size() == 64;
        // The extra DATA report is the header.
        QCOMPARE(dataReports, bodyReports + 1);
        QCOMPARE(run.progress.mid(1, progress.size()), progress);
        // One value before the 0, then the 0, one value per body report and the final 100.
        QCOMPARE(run.progress.size(), 1 + 1 + bodyReports + 1);
        QCOMPARE(run.progress.last(), 100);
        if (!sequence.isEmpty())
            QCOMPARE(::sequence(fx), sequence);
        QCOMPARE(fx.flash(), DfuFixture::image(size));
        QCOMPARE(run.finished, QList<bool>{true});
        // The header report is the last DATA report and carries image bytes 0..55.
        QCOMPARE(fx.writes().last(), DfuFixture::data(DfuFixture::image(size).left(56)));
    }

    void failures_data()
    {
        QTest::addColumn<hidsim::DfuConfig>("config");
        QTest::addColumn<int>("size");
        QTest::addColumn<QString>("warning");
        QTest::addColumn<int>("code");
        QTest::addColumn<QVariant>("param");
        QTest::addColumn<int>("writes"); // reports written before the worker gave up

        hidsim::DfuConfig c;
        // The ERASE report is written 4 bytes short of its 6, and nothing further is sent.
        c.commandResult[2] = 4;
        QTest::newRow("ERASE written short")
            << c << 200 << "ERASE cmd returned an error (written 4 of 6)" << int(CommError)
            << QVariant("erase") << 1;
        c = {};
        // statusFailAfter N lets N status reads succeed; 0 fails the first one, right after the
        // ERASE.
        c.statusFailAfter = 0;
        QTest::newRow("status fails while erasing")
            << c << 200 << "GET STAT failed (-1)" << int(CommError) << QVariant("get status") << 1;
        // c is not reset, so the first read still fails, now with a 14-byte result.
        c.statusResult = 14;
        QTest::newRow("status 14 bytes while erasing")
            << c << 200 << "GET STAT failed (14)" << int(CommError) << QVariant("get status") << 1;
        c = {};
        c.eraseError = 1;
        // The device reports an error while it never stops erasing; the error is reported without
        // waiting for the erase to end.
        c.eraseMs = -1;
        QTest::newRow("device error while erasing")
            << c << 200 << "Error erasing: 1" << int(EraseFailed) << QVariant() << 1;
        c = {};
        c.commandResult[1] = 5;
        QTest::newRow("SET ADDR 56 written short")
            << c << 200 << "SET ADDR cmd returned an error" << int(CommError)
            << QVariant("set address") << 2;
        // A 56-byte image has no body, so the failing SET ADDR here is the one to address 0.
        QTest::newRow("SET ADDR 0 written short") << c << 56 << "SET ADDR cmd returned an error"
                                                  << int(CommError) << QVariant("set address") << 2;
        c = {};
        c.statusFailAfter = 1;
        QTest::newRow("status after SET ADDR 56 fails")
            << c << 200 << "GET STAT failed (-1)" << int(CommError) << QVariant("get status") << 2;
        c.statusFailAfter = 3;
        // The fourth read follows the second body DATA, after ERASE, SET ADDR and two DATA
        // reports, which is 4 writes.
        QTest::newRow("status fails mid-body")
            << c << 200 << "GET STAT failed (-1)" << int(CommError) << QVariant("get status") << 4;
        c = {};
        c.dataFailAt = 2;
        c.dataResult = 63;
        QTest::newRow("DATA written short") << c << 200 << "DATA transfer error" << int(CommError)
                                            << QVariant("data trasnsfer") << 4;
        // Acknowledged with all 64 bytes but not stored: the device's address
        // stays put, which the worker sees in its status read.
        c = {};
        c.dataFailAt = 2;
        c.dataResult = 64;
        // 56 / 200 = 28 is the progress at the second chunk, as in the param.
        QTest::newRow("DATA acknowledged but dropped")
            << c << 200 << "DATA not stored: device address 112 after writing 56 bytes at 112"
            << int(WriteFailed) << QVariant("flashing at 28. internal error invalid address") << 4;
        c.dataFailAt = 4;
        // With 200 bytes the fourth DATA report is the header, sent after address 0, and 144/200 =
        // 72; by then 7 reports have been written.
        QTest::newRow("header DATA acknowledged but dropped")
            << c << 200 << "DATA not stored: device address 0 after writing 56 bytes at 0"
            << int(WriteFailed) << QVariant("flashing at 72. internal error invalid address") << 7;
        c = {};
        c.writeError = 5;
        c.writeErrorAt = 1;
        // The error on the first DATA report comes with progress 0, after three writes.
        c.writeMs = -1; // Writing stays set: the error must not wait for it
        QTest::newRow("error 5 while Writing is set")
            << c << 200 << "Error writing: 5" << int(WriteFailed)
            << QVariant("flashing at 0. internal error write to non-erased area") << 3;
        c = {};
        c.writeError = 9;
        c.writeErrorAt = 2;
        QTest::newRow("error 9 on the second chunk")
            << c << 200 << "Error writing: 9" << int(WriteFailed)
            << QVariant("flashing at 28. internal error unknown error") << 4;
        c.writeError = 7;
        c.writeErrorAt = 4;
        QTest::newRow("error in the header phase")
            << c << 200 << "Error writing: 7" << int(WriteFailed)
            << QVariant("flashing at 72. internal error crc error") << 7;
        c = {};
        c.eraseMs = -1;
        QTest::newRow("Erasing never clears")
            << c << 200 << "Erase not finished after 300 ms" << int(CommError)
            << QVariant("erase (the device stayed busy for 0.3 s)") << 1;
        c = {};
        c.writeMs = -1;
        QTest::newRow("Writing never clears")
            << c << 200 << "Writing not finished after 300 ms" << int(CommError)
            << QVariant("write (the device stayed busy for 0.3 s)") << 3;
    }
    void failures()
    {
        QFETCH(hidsim::DfuConfig, config);
        QFETCH(int, size);
        QFETCH(QString, warning);
        QFETCH(int, code);
        QFETCH(QVariant, param);
        QFETCH(int, writes);
        fx.setConfig(config);
        // The warning must appear as written, or QTest fails the test.
        QTest::ignoreMessage(QtWarningMsg, qPrintable(warning));
        const Run run = flash(fx.package(size), 300);
        QCOMPARE(run.finished, QList<bool>{false});
        QVERIFY(!run.events.isEmpty());
        QCOMPARE(run.events.last().first, code);
        QCOMPARE(run.events.last().second, param);
        // Rows without a parameter, such as EraseFailed, must leave it null.
        QCOMPARE(run.events.last().second.isNull(), param.isNull());
        // Only status texts may come before the failure.
        for (int i = 0; i + 1 < run.events.size(); ++i)
            QCOMPARE(run.events[i].first, int(StatusText));
        // Nothing after the last error but finished; nothing sent after the failure.
        QVERIFY(run.signalsSeen.last().startsWith(QLatin1String("finished 0")));
        QVERIFY(run.signalsSeen[run.signalsSeen.size() - 2].startsWith(QLatin1String("error")));
        QCOMPARE(fx.writes().size(), writes);
        // Unless the header report went out, the first 56 bytes stay erased:
        // the board has no valid start of an image.
        const QByteArray header = DfuFixture::data(DfuFixture::image(size).left(56));
        if (!fx.writes().contains(header))
            QVERIFY(fx.flash().isEmpty() ||
                    fx.flash().left(56) == QByteArray(qMin(size, 56), char(0xFF)));
    }

    // A cancel stops the flash at its next poll: Interrupted, and nothing
    // is written after it.
    void cancelStopsTheFlash_data()
    {
        QTest::addColumn<int>("eraseMs");
        QTest::addColumn<int>("writeMs");
        QTest::newRow("while erasing") << 2000 << 0;
        // At 60 ms a write, a 2000-byte image needs 39 writes: ERASE, SET ADDR, 35 body reports,
        // SET ADDR and the header.
        QTest::newRow("while writing") << 0 << 60;
    }
    void cancelStopsTheFlash()
    {
        QFETCH(int, eraseMs);
        QFETCH(int, writeMs);
        hidsim::DfuConfig c;
        c.eraseMs = eraseMs;
        c.writeMs = writeMs;
        fx.setConfig(c);
        auto cancel = std::make_shared<std::atomic_bool>(false);
        // Set from another thread, as the runner does, 300 ms in.
        std::thread setter([cancel]() {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            cancel->store(true);
        });
        QTest::ignoreMessage(QtWarningMsg, "Flash interrupted");
        QElapsedTimer clock;
        clock.start();
        // The 5000 ms timeout is far beyond the cancel point, so only the cancel can end the run
        // early.
        const Run run = flash(fx.package(2000), 5000, cancel);
        // The thread is joined before any check; a std::thread destroyed while still joinable
        // would call std::terminate.
        setter.join();
        // Under 1.5 s, while the erase row alone would take 2 s.
        QVERIFY2(clock.elapsed() < 1500, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(run.finished, QList<bool>{false});
        QCOMPARE(run.events.last().first, int(Interrupted));
        QVERIFY(run.events.last().second.isNull());
        const QVector<QByteArray> writes = fx.writes();
        if (eraseMs > 0)
            QCOMPARE(writes.size(), 1); // the ERASE only
        else
            QVERIFY2(writes.size() > 3 && writes.size() < 38,
                     qPrintable(QString::number(writes.size())));
    }
};

VARNAK_TEST_MAIN(TestWorker)
#include "tst_worker.moc"
