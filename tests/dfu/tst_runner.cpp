// The flashing thread: signals relayed to the GUI thread in order, one run
// per runner, and destruction waiting for a flash in progress.
#include "testmain.h"

#include "dfu/dfuprotocol.h"
#include "dfu/hiddfu_runner.h"
#include "dfufixture.h"

using namespace dfu;

class TestRunner : public QObject
{
    Q_OBJECT

    DfuFixture fx;

    struct Job {
        hid::Handle handle;
        QByteArray image;
    };
    Job job(int imageSize) { return Job{fx.open(), DfuFixture::image(imageSize)}; }

private slots:
    void init() { fx.reset(); }

    void relaysInOrderOnTheGuiThread()
    {
        hiddfu_runner runner;
        Job j = job(200);
        QStringList seen;
        bool offThread = false;
        connect(&runner, &hiddfu_runner::error, this, [&](int code, const QVariant &p) {
            offThread |= QThread::currentThread() != thread();
            seen << QStringLiteral("%1 %2").arg(code).arg(p.toString());
        });
        QList<int> progress;
        connect(&runner, &hiddfu_runner::progress, this, [&](int v) { progress << v; });
        runner.start(j.handle.get(), j.image);
        QVERIFY(runner.isBusy());
        QTRY_COMPARE_WITH_TIMEOUT(seen.size(), 3, 15000);
        QCOMPARE(seen, (QStringList{"5 Erasing...", "5 flashing", "0 "}));
        QCOMPARE(progress.mid(progress.indexOf(0)), (QList<int>{0, 28, 56, 72, 100}));
        QVERIFY(!offThread);
        QTRY_VERIFY(!runner.isBusy());
        QCOMPARE(fx.flash(), DfuFixture::image(200));
    }

    void secondStartRefused()
    {
        hiddfu_runner runner;
        Job j = job(60);
        QSignalSpy errors(&runner, &hiddfu_runner::error);
        runner.start(j.handle.get(), j.image);
        QTRY_VERIFY_WITH_TIMEOUT(!runner.isBusy(), 15000);
        const int events = errors.size();
        const int writes = fx.writes().size();
        QVERIFY(events >= 3);

        QTest::ignoreMessage(QtWarningMsg, "Cannot start - already running");
        runner.start(j.handle.get(), j.image);
        QVERIFY(!runner.isBusy());
        QTest::qWait(300); // a second flash would have erased by now
        QCOMPARE(errors.size(), events);
        QCOMPARE(fx.writes().size(), writes);
    }

    // Destroying the runner during a flash blocks until the flash is done;
    // the caller may close the device only afterwards.
    void destructionWaitsForTheFlash()
    {
        hidsim::DfuConfig c;
        c.eraseMs = 400;
        fx.setConfig(c);
        Job j = job(300);
        auto runner = std::make_unique<hiddfu_runner>();
        runner->start(j.handle.get(), j.image);
        QTRY_VERIFY(!fx.writes().isEmpty()); // the ERASE is out
        runner.reset();
        QCOMPARE(fx.flash(), DfuFixture::image(300));
        j.handle.reset();
        const QStringList ops = fx.ops();
        QCOMPARE(ops.last(), QStringLiteral("close"));
        QCOMPARE(ops.count(QStringLiteral("close")), 1);
    }
};

VARNAK_TEST_MAIN(TestRunner)
#include "tst_runner.moc"
