// The command-line flash (varnak --dfu --flash) in process, on the simulated
// board: what reaches the terminal, several boards, SIGINT/SIGTERM before and
// during the flash, and a flash that must not pass for a success.
#include "testmain.h"

#include "cli/cliflash.h"
#include "dfufixture.h"

#include <csignal>

Q_DECLARE_METATYPE(hidsim::DfuConfig)

namespace
{

struct CliRun {
    int code = -1;
    QString out;
    QString err;
    int questions = 0;
};

} // namespace

class TestCliFlash : public QObject
{
    Q_OBJECT

    DfuFixture fx;

    // Runs the command on `package`; `answer` answers the question (it may
    // raise a signal first); `during` runs 300 ms after the start.
    CliRun run(const QString &package, const std::function<bool()> &answer,
               const std::function<void()> &during = {})
    {
        CliRun r;
        QTextStream out(&r.out);
        QTextStream err(&r.err);
        CommandLineFlash::Options options;
        options.file = package;
        CommandLineFlash flash(options, out, err);
        flash.setAsk([&](const QString &) {
            ++r.questions;
            return answer();
        });
        connect(&flash, &CommandLineFlash::finished, [&](int code) { r.code = code; });
        QTimer::singleShot(0, &flash, &CommandLineFlash::start);
        if (during)
            QTimer::singleShot(300, &flash, during);
        [&]() { QTRY_VERIFY_WITH_TIMEOUT(r.code >= 0, 30000); }();
        return r;
    }

    QString deviceOf(const QString &id) const
    {
        const auto d = fx.sim.device(id);
        return !d                       ? QStringLiteral("gone")
               : d->productId == 0xA26E ? QStringLiteral("dfu")
                                        : QStringLiteral("watchdog");
    }

    QStringList commandsTo(const QString &id) const
    {
        QStringList out;
        for (const hidsim::Record &r : fx.sim.records(QStringLiteral("write")))
            if (r.device == id && r.data.size() == 6)
                out << QString::number(quint8(r.data[1]));
        return out;
    }

private slots:
    void init()
    {
        QLoggingCategory::setFilterRules(QStringLiteral("varnak.dfu.warning=false"));
        fx.reset();
    }

    // A device's serial and GET INFO text are shown as text: escape
    // sequences cannot clear the screen or retitle the terminal.
    void deviceTextIsFiltered()
    {
        fx.sim.unplugAll();
        hidsim::DfuConfig c;
        c.info = "\x1b]0;owned\x07"
                 "boot\x1b[2J";
        fx.plug(c, hidsim::dfuDevice(QString::fromLatin1(DfuFixture::kId),
                                     QStringLiteral("DFU\x1b[31m1")));
        const CliRun r = run(fx.package(100), []() { return false; });
        QCOMPARE(r.code, int(CommandLineFlash::Declined));
        const QString line = r.out.split('\n').value(0);
        QCOMPARE(line, QStringLiteral("Found the board in firmware-update mode: DFU\uFFFD[31m1 "
                                      "\uFFFD]0;owned\uFFFDboot\uFFFD[2J"));
        QVERIFY(!r.out.contains(QChar(0x1b)) && !r.err.contains(QChar(0x1b)));
    }

    // Several boards already in firmware-update mode: none is flashed.
    void severalBoardsInDfuMode()
    {
        fx.plug(hidsim::DfuConfig(),
                hidsim::dfuDevice(QStringLiteral("dfu2"), QStringLiteral("DFU-0002")));
        const CliRun r = run(fx.package(100), []() { return true; });
        QCOMPARE(r.code, int(CommandLineFlash::NoDevice));
        QCOMPARE(r.err, QStringLiteral("varnak: Several boards are in firmware-update mode "
                                       "(DFU-0001, DFU-0002): unplug all but the one to flash\n"));
        QCOMPARE(r.questions, 0);
        QCOMPARE(fx.sim.records(QStringLiteral("write")).size(), 0);
    }

    // SIGINT, SIGTERM or SIGHUP (a reload sent to every varnak, or the
    // terminal gone) while the question waits, after this command sent the
    // board to firmware-update mode: launched back, exit 130.
    void signalAtTheQuestion_data()
    {
        QTest::addColumn<int>("sig");
        QTest::newRow("SIGINT") << SIGINT;
        QTest::newRow("SIGTERM") << SIGTERM;
        QTest::newRow("SIGHUP") << SIGHUP;
    }
    void signalAtTheQuestion()
    {
        QFETCH(int, sig);
        fx.sim.unplugAll();
        const QString id = QString::fromLatin1(DfuFixture::kId);
        hidsim::resetDfu(fx.sim.dir(), id);
        fx.sim.plug(hidsim::Device::torva(id, QString(DfuFixture::kSerial)));
        fx.sim.clearRecords();
        const CliRun r = run(fx.package(100), [sig]() {
            std::raise(sig);
            return false;
        });
        QCOMPARE(r.code, 130);
        QCOMPARE(r.err, QStringLiteral("varnak: interrupted\n"));
        QVERIFY2(r.out.contains("The board was sent back to its firmware."), qPrintable(r.out));
        QCOMPARE(commandsTo(id), QStringList{"5"}); // launch; no ERASE
        QCOMPARE(deviceOf(id), QStringLiteral("watchdog"));
    }

    // A signal during the flash stops it; the board stays in
    // firmware-update mode, and one line says how to flash it again.
    void signalDuringTheFlash()
    {
        hidsim::DfuConfig c;
        c.eraseMs = 5000;
        fx.setConfig(c);
        const QString package = fx.package(300);
        QElapsedTimer clock;
        clock.start();
        const CliRun r = run(
            package, []() { return true; }, []() { std::raise(SIGTERM); });
        QVERIFY2(clock.elapsed() < 3000, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(r.code, 130);
        QCOMPARE(r.err, QStringLiteral("varnak: interrupted: the board stays in firmware-update "
                                       "mode with an incomplete image; flash it again: varnak "
                                       "--dfu --flash %1\n")
                            .arg(package));
        QCOMPARE(commandsTo(QString::fromLatin1(DfuFixture::kId)), QStringList{"2"}); // ERASE only
        QCOMPARE(deviceOf(QString::fromLatin1(DfuFixture::kId)), QStringLiteral("dfu"));
    }

    void outcomes_data()
    {
        QTest::addColumn<hidsim::DfuConfig>("config");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("err");
        hidsim::DfuConfig c;
        c.maxsize = 300;
        // The size check is the job's: an image of exactly maxsize is flashed.
        QTest::newRow("exactly maxsize") << c << 0 << QString();
        c.maxsize = 299;
        QTest::newRow("maxsize + 1") << c << int(CommandLineFlash::PackageRefused)
                                     << "varnak: Cannot flash this firmware - it is 1 bytes bigger "
                                        "than maximum flash space available\n";
        // A DATA report taken and dropped: a failure, and nothing launched.
        c = {};
        c.dataFailAt = 3;
        c.dataResult = 64;
        QTest::newRow("DATA dropped")
            << c << int(CommandLineFlash::FlashFailed)
            << "varnak: Error flasing new firmware. Internal error: flashing at 37. internal "
               "error invalid address\nvarnak: the board stays in firmware-update mode; flash it "
               "again\n";
    }
    void outcomes()
    {
        QFETCH(hidsim::DfuConfig, config);
        QFETCH(int, code);
        QFETCH(QString, err);
        fx.setConfig(config);
        const CliRun r = run(fx.package(300), []() { return true; });
        QCOMPARE(r.code, code);
        QCOMPARE(r.err, err);
        const QStringList commands = commandsTo(QString::fromLatin1(DfuFixture::kId));
        QCOMPARE(commands.contains(QStringLiteral("5")), code == 0); // launched only when flashed
        if (code == 0)
            QCOMPARE(fx.flash(), DfuFixture::image(300));
    }
};

VARNAK_TEST_MAIN(TestCliFlash)
#include "tst_cliflash.moc"
