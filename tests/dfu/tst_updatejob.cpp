// The update job, the one flow behind the updater window and the command
// line: its refusals and their texts, the question, the image read once
// into memory, the flash's outcomes, and the texts in Russian.
#include "testmain.h"

#include "dfu/dfuprotocol.h"
#include "dfu/updatejob.h"
#include "dfufixture.h"

#include "resources/varnakresources.h"

#include <QTranslator>

using namespace dfu;

// Registers the simulator's config type with the meta-type system so that it can be a data column
// and be fetched with QFETCH.
Q_DECLARE_METATYPE(hidsim::DfuConfig)

namespace
{

// What one start() gave.
struct Result {
    // The value start() returned; when it is false the job refused before flashing.
    bool started = false;
    // Stays -1 until finished is emitted, which is what run() waits for, since every real outcome
    // compared here is at least 0.
    int outcome = -1;
    QString text;
    // Each text passed to the ask callback, in order; it stays empty when the job refuses before
    // asking.
    QStringList questions;
    QStringList log;
};

} // namespace

class TestUpdateJob : public QObject
{
    Q_OBJECT

    DfuFixture fx;

    // Runs the job on `path` to its end, answering the question with `yes`;
    // `whileFlashing` runs once the flash has started.
    Result run(const QString &path, bool yes, const std::function<void()> &whileFlashing = {})
    {
        Result r;
        // The device is opened before the records are cleared, so writes and status reads counted
        // afterwards belong to the job alone.
        const hid::Handle h = fx.open();
        fx.sim.clearRecords();
        UpdateJob job;
        job.setAsk([&](const QString &q) {
            r.questions << q;
            return yes;
        });
        connect(&job, &UpdateJob::logLine, [&](const QString &line) { r.log << line; });
        connect(&job, &UpdateJob::finished, [&](int outcome, const QString &text) {
            r.outcome = outcome;
            r.text = text;
        });
        // start() reports whether the job went on to flash; refusals and a "no" answer still emit
        // finished, so the wait below also ends for them.
        r.started = job.start(h.get(), path);
        // The hook runs only for a started job, so for refusals it is skipped.
        if (r.started && whileFlashing)
            whileFlashing();
        // QTRY_VERIFY returns from the enclosing function on failure and so needs a void one; the
        // lambda lets run() still return a Result.
        [&]() { QTRY_VERIFY_WITH_TIMEOUT(r.outcome >= 0, 20000); }();
        return r;
    }

private slots:
    void init()
    {
        // Turns off the varnak.dfu warning category, so refusal warnings need no ignoreMessage in
        // each row.
        QLoggingCategory::setFilterRules(QStringLiteral("varnak.dfu.warning=false"));
        fx.reset();
    }

    void beforeTheFlash_data()
    {
        QTest::addColumn<QByteArray>("bytes"); // empty: no file
        QTest::addColumn<hidsim::DfuConfig>("config");
        QTest::addColumn<bool>("statusFails");
        QTest::addColumn<int>("outcome");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("question");

        // A 100-byte image: the maxsize rows below set the limit to 99 and then 100 around it.
        const QByteArray img = DfuFixture::image(100);
        const quint32 board = hidsim::kDefaultBoardId;
        // The "other board" and "status unreadable" rows share this text, so a failed status read
        // is refused the same way as a board mismatch.
        const QString incompatible = QStringLiteral(
            "Incompatible hardware detected.\nfw<1>.dfu firmware package is designed for a "
            "different board");
        hidsim::DfuConfig c;
        QTest::newRow("no file") << QByteArray() << c << false << int(UpdateJob::FileUnreadable)
                                 << "Cannot read firmware file %1: No such file or directory"
                                 << QString();
        QTest::newRow("15 bytes") << QByteArray(15, 'x') << c << false
                                  << int(UpdateJob::PackageRefused) << "Firmware package is invalid"
                                  << QString();
        // The description is one byte over 64 KiB, and the whole package is refused as invalid.
        QTest::newRow("description over 64 KiB")
            << buildPackage(board, QByteArray(64 * 1024 + 1, 'Q'), img) << c << false
            << int(UpdateJob::PackageRefused) << "Firmware package is invalid" << QString();
        QTest::newRow("not a package")
            << QByteArray(100, 'x') << c << false << int(UpdateJob::PackageRefused)
            << "fw<1>.dfu is not a firmware package" << QString();
        QTest::newRow("other board") << buildPackage(board + 1, QByteArray(), img) << c << false
                                     << int(UpdateJob::PackageRefused) << incompatible << QString();
        QTest::newRow("status unreadable")
            << buildPackage(board, QByteArray(), img) << c << true << int(UpdateJob::PackageRefused)
            << incompatible << QString();
        // With the limit at 99 and a 100-byte image the job reports the difference, 100 - 99 = 1
        // byte.
        c.maxsize = 99;
        QTest::newRow("maxsize + 1")
            << buildPackage(board, QByteArray(), img) << c << false
            << int(UpdateJob::PackageRefused)
            << "Cannot flash this firmware - it is 1 bytes bigger than maximum flash space "
               "available"
            << QString();
        // At exactly 100 the size passes and the job asks; run() answers no, which gives
        // NotConfirmed.
        c.maxsize = 100;
        QTest::newRow("exactly maxsize, no description")
            << buildPackage(board, QByteArray(), img) << c << false << int(UpdateJob::NotConfirmed)
            << QString() << "Update firmware to <no info>?";
        // The description is shown as given, markup and all.
        QTest::newRow("a description")
            << buildPackage(board, QStringLiteral("v3.3 <b>"), img) << c << false
            << int(UpdateJob::NotConfirmed) << QString() << "Update firmware to v3.3 <b>?";
    }
    void beforeTheFlash()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(hidsim::DfuConfig, config);
        QFETCH(bool, statusFails);
        QFETCH(int, outcome);
        QFETCH(QString, text);
        QFETCH(QString, question);
        fx.setConfig(config);
        if (statusFails) {
            hidsim::Device d = DfuFixture::device();
            // Replugs a device whose feature result at index 3 is -1; in this row that is the
            // failing status read.
            d.faults.featureResult[3] = -1;
            fx.sim.plug(d);
        }
        // The empty-bytes row only names the path and never creates the file. The angle brackets
        // in the name check that the name reaches the texts unchanged.
        const QString path = bytes.isEmpty() ? fx.dir.filePath(QStringLiteral("fw<1>.dfu"))
                                             : fx.file(QStringLiteral("fw<1>.dfu"), bytes);
        const Result r = run(path, false);
        QVERIFY(!r.started);
        QCOMPARE(r.outcome, outcome);
        // Only the "no file" text holds %1, and it is filled with the full path rather than the
        // bare file name.
        QCOMPARE(r.text, text.contains(QLatin1String("%1")) ? text.arg(path) : text);
        QCOMPARE(r.questions, question.isEmpty() ? QStringList() : QStringList{question});
        // The device is asked for its status once at most and told nothing.
        QVERIFY(fx.statusReads() <= 1);
        QCOMPARE(fx.writes(), QVector<QByteArray>());
        if (outcome == UpdateJob::NotConfirmed)
            QCOMPARE(r.log.value(0), QStringLiteral("Opened firmware file fw<1>.dfu: %1")
                                         .arg(question.mid(19).chopped(1)));
    }

    // The image is read once, after the check: a package rewritten during
    // the flash does not reach the board, neither whole nor in part.
    void flashesTheImageItChecked()
    {
        hidsim::DfuConfig c;
        // A 400 ms erase leaves time for the hook to rewrite the file while the flash is still in
        // progress.
        c.eraseMs = 400;
        fx.setConfig(c);
        // fx.package takes its description base64-encoded, which is why the log line reads v1.
        const QString path = fx.package(3000, QStringLiteral("v1").toLatin1().toBase64());
        QByteArray other = DfuFixture::image(3000);
        // Same size, different bytes, so a read from the rewritten file would show up in the
        // flash.
        std::reverse(other.begin(), other.end());
        const Result r = run(path, true, [&]() {
            // Writes over the same fw.dfu that the job opened, with a new description and the
            // reversed image.
            fx.file(QStringLiteral("fw.dfu"),
                    buildPackage(hidsim::kDefaultBoardId, QStringLiteral("v2"), other));
        });
        QVERIFY(r.started);
        QCOMPARE(r.outcome, int(UpdateJob::Flashed));
        QCOMPARE(r.text, QString());
        QCOMPARE(fx.flash(), DfuFixture::image(3000));
        // The log still says v1: the description was taken from the first read.
        QCOMPARE(r.log, (QStringList{"Opened firmware file fw.dfu: v1", "Erasing...", "flashing"}));
    }

    void flashFailures_data()
    {
        QTest::addColumn<hidsim::DfuConfig>("config");
        QTest::addColumn<QString>("text");
        hidsim::DfuConfig c;
        c.eraseError = 6;
        QTest::newRow("erase error") << c << "Error erasing old firmware";
        c = {};
        c.statusFailAfter = 3;
        QTest::newRow("status fails") << c << "Communication error: during get status";
        c = {};
        c.writeError = 5;
        // With 300 bytes the second chunk starts after 56 bytes: 56 / 300 = 18.7, shown as 19.
        c.writeErrorAt = 2;
        QTest::newRow("write error") << c
                                     << "Error flasing new firmware. Internal error:\nflashing at "
                                        "19. internal error write to non-erased area";
        c = {};
        // The third DATA report follows 112 bytes: 112 / 300 = 37.3, shown as 37.
        c.dataFailAt = 3;
        c.dataResult = 64;
        QTest::newRow("DATA dropped") << c
                                      << "Error flasing new firmware. Internal error:\nflashing "
                                         "at 37. internal error invalid address";
    }
    void flashFailures()
    {
        QFETCH(hidsim::DfuConfig, config);
        QFETCH(QString, text);
        fx.setConfig(config);
        const Result r = run(fx.package(300), true);
        QVERIFY(r.started);
        QCOMPARE(r.outcome, int(UpdateJob::FlashFailed));
        QCOMPARE(r.text, text);
    }

    void cancelInterrupts()
    {
        hidsim::DfuConfig c;
        // A 3 s erase is still running when cancel() is called 200 ms in, so the 1.5 s wait shows
        // that the cancel does not wait for the erase.
        c.eraseMs = 3000;
        fx.setConfig(c);
        const hid::Handle h = fx.open();
        UpdateJob job;
        job.setAsk([](const QString &) { return true; });
        int outcome = -1;
        connect(&job, &UpdateJob::finished, [&](int o, const QString &) { outcome = o; });
        QVERIFY(job.start(h.get(), fx.package(300)));
        // Both are already true as start() returns, before any event loop has run.
        QVERIFY(job.isFlashing());
        QVERIFY(job.flashStarted());
        QTest::qWait(200);
        job.cancel();
        QTRY_COMPARE_WITH_TIMEOUT(outcome, int(UpdateJob::Interrupted), 1500);
        QVERIFY(!job.isFlashing());
        QCOMPARE(fx.writes().size(), 1); // the ERASE, nothing after it
    }

    // In Russian the job speaks Russian: its log lines, the question and
    // the worker's texts, which stay English underneath.
    void speaksTheInterfaceLanguage()
    {
        varnakInitResources();
        QTranslator ru;
        // The resources must be initialised first or the :/lang path cannot be loaded.
        QVERIFY(ru.load(QStringLiteral(":/lang/varnak_ru.qm")));
        QCoreApplication::installTranslator(&ru);
        hidsim::DfuConfig c;
        c.writeError = 5;
        c.writeErrorAt = 2;
        fx.setConfig(c);
        const Result r = run(fx.package(300, QByteArray()), true);
        // Removed right after the run, so the check at the end and later tests run without the
        // Russian translator.
        QCoreApplication::removeTranslator(&ru);
        QCOMPARE(r.questions,
                 QStringList{QString::fromUtf8("Обновить прошивку до <нет описания>?")});
        QCOMPARE(r.log,
                 (QStringList{QString::fromUtf8("Открыт файл прошивки fw.dfu: <нет описания>"),
                              QString::fromUtf8("Стирание..."), QString::fromUtf8("запись")}));
        // The failure text ends with the translated worker text, including the translated
        // "flashing at 19." part.
        QVERIFY2(r.text.endsWith(QString::fromUtf8(
                     "запись на 19 %. Внутренняя ошибка: запись в нестёртую область")),
                 qPrintable(r.text));
        // With no translator installed, a worker text with an unlisted detail comes back
        // unchanged.
        QCOMPARE(
            UpdateJob::translateWorkerText(QStringLiteral("flashing at 5. internal error busy")),
            QStringLiteral("flashing at 5. internal error busy"));
    }
};

VARNAK_TEST_MAIN(TestUpdateJob)
#include "tst_updatejob.moc"
