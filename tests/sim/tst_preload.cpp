// The simulated board preloaded in front of the real hidapi, as scripts/demo.sh
// runs the varnak executable.

#include "testmain.h"

#include "sim/simcontrol.h"

#include <QProcess>

using hidsim::Controller;
using hidsim::Device;

class TestPreload : public QObject
{
    Q_OBJECT

private:
    Controller sim{Controller::defaultDir()};

    // preload: the LD_PRELOAD value (%1 stands for the simulated board's
    // library), or empty for none.
    QString runProbe(bool preload, const QString &preloadList = QStringLiteral("%1"))
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("VARNAK_SIM_DIR"), sim.dir());
        if (preload) {
            env.insert(QStringLiteral("LD_PRELOAD"),
                       preloadList.arg(QStringLiteral(VARNAK_HIDSIM_LIBRARY)));
            // A GCC sanitizer build wants its runtime first in the library
            // list; preloading puts ours first.
            env.insert(QStringLiteral("ASAN_OPTIONS"),
                       env.value(QStringLiteral("ASAN_OPTIONS")) +
                           QStringLiteral(":verify_asan_link_order=0"));
        } else {
            env.remove(QStringLiteral("LD_PRELOAD"));
        }
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(VARNAK_PRELOAD_PROBE), {QStringLiteral("SN-PRELOAD")});
        if (!p.waitForFinished(60000))
            return QStringLiteral("timeout");
        const QString err = QString::fromLocal8Bit(p.readAllStandardError());
        if (!err.isEmpty())
            qWarning().noquote() << err;
        return QString::fromLocal8Bit(p.readAllStandardOutput());
    }

private slots:
    void init()
    {
        sim.unplugAll();
        sim.clearRecords();
    }

    void preloadedLibraryAnswersTheRealHidapiClient()
    {
        QVERIFY(sim.plug(Device::torva(QStringLiteral("torva1"), QStringLiteral("SN-PRELOAD"))));

        const QString out = runProbe(true);
        QVERIFY2(out.contains(QLatin1String("provider ") + QLatin1String(VARNAK_HIDSIM_LIBRARY)),
                 qPrintable(out));
        QVERIFY2(out.contains(QLatin1String("init 0\n")), qPrintable(out));
        QVERIFY2(
            out.contains(QLatin1String("device sim/torva1 SN-PRELOAD Tolsen WDG HID Interface\n")),
            qPrintable(out));
        QVERIFY2(out.contains(QLatin1String("open ok\nwrite 2\nver 17 1.2U 0123456789A\n")),
                 qPrintable(out));
        QCOMPARE(sim.writes(QByteArray("\x01\x01", 2)).size(), 1);
        QCOMPARE(sim.records(QStringLiteral("close")).size(), 1);
    }

    // The library takes itself out of LD_PRELOAD, so the programs the
    // process starts (health checks) do not load it; other entries stay.
    void childrenDoNotInheritThePreload_data()
    {
        QTest::addColumn<QString>("preload");
        QTest::addColumn<QString>("handedOn");
        QTest::newRow("alone") << "%1"
                               << "-";
        QTest::newRow("colon list") << "%1:libm.so.6"
                                    << "libm.so.6";
        QTest::newRow("space list") << "libm.so.6 %1"
                                    << "libm.so.6";
    }

    void childrenDoNotInheritThePreload()
    {
        QFETCH(QString, preload);
        QFETCH(QString, handedOn);
        QVERIFY(sim.plug(Device::torva(QStringLiteral("torva1"), QStringLiteral("SN-PRELOAD"))));
        const QString out = runProbe(true, preload);
        QVERIFY2(out.startsWith(QLatin1String("preload ") + handedOn + QLatin1Char('\n')),
                 qPrintable(out));
        // Still loaded in the process itself.
        QVERIFY2(out.contains(QLatin1String("provider ") + QLatin1String(VARNAK_HIDSIM_LIBRARY)),
                 qPrintable(out));
    }

    // Without the preload the same binary talks to the real hidapi, which
    // knows nothing of the simulated boards.
    void withoutPreloadTheRealHidapiAnswers()
    {
        QVERIFY(sim.plug(Device::torva(QStringLiteral("torva1"), QStringLiteral("SN-PRELOAD"))));
        const QString out = runProbe(false);
        QVERIFY2(out.contains(QLatin1String("libhidapi-hidraw")), qPrintable(out));
        QVERIFY2(!out.contains(QLatin1String("sim/torva1")), qPrintable(out));
        QVERIFY2(out.contains(QLatin1String("open failed")), qPrintable(out));
        QVERIFY(sim.records().isEmpty());
    }
};

VARNAK_TEST_MAIN(TestPreload)
#include "tst_preload.moc"
