// varnak-dfupack: the packages it builds pass the updater's check with
// their description and image; bad input is refused.
#include "testmain.h"

#include "dfufixture.h"

#include <QProcess>

class TestDfuPack : public QObject
{
    Q_OBJECT

    DfuFixture fx;

    static int run(const QStringList &args)
    {
        QProcess p;
        p.start(QStringLiteral(VARNAK_DFUPACK), args);
        if (!p.waitForFinished(30000))
            return -1;
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }

private slots:
    void init() { fx.reset(); }

    void builtPackagePassesTheCheck_data()
    {
        QTest::addColumn<QString>("description");
        QTest::newRow("description") << QString::fromUtf8("v3.4 café");
        QTest::newRow("none") << QString();
    }
    void builtPackagePassesTheCheck()
    {
        QFETCH(QString, description);
        const QByteArray image = DfuFixture::image(1000);
        const QString in = fx.file(QStringLiteral("image.bin"), image);
        const QString out = fx.dir.filePath(QStringLiteral("out.dfu"));
        QStringList args{QStringLiteral("--board-id"), QStringLiteral("0x57440001"), in, out};
        if (!description.isNull())
            args << QStringLiteral("--description") << description;
        QCOMPARE(run(args), 0);

        const hid::Handle h = fx.open();
        QFile file(out);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QString info = QStringLiteral("unchanged");
        qint64 size = 0;
        QCOMPARE(dfu::checkPackage(file, h.get(), info, size), dfu::PackageCheck::Ok);
        QCOMPARE(info, description);
        QCOMPARE(info.isNull(), description.isNull());
        QCOMPARE(size, qint64(image.size()));
        QCOMPARE(file.readAll(), image);
        QCOMPARE(run({QStringLiteral("--show"), out}), 0);
    }

    void badInput_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("code");
        QTest::newRow("no board id") << QStringList{"IMAGE", "OUT"} << 2;
        QTest::newRow("board id too big") << QStringList{"-b", "0x100000000", "IMAGE", "OUT"} << 2;
        QTest::newRow("not Latin-1")
            << QStringList{"-b", "1", "-d", QString::fromUtf8("v3 ✓"), "IMAGE", "OUT"} << 2;
        QTest::newRow("one file") << QStringList{"-b", "1", "IMAGE"} << 2;
        QTest::newRow("empty image") << QStringList{"-b", "1", "EMPTY", "OUT"} << 1;
        QTest::newRow("missing image") << QStringList{"-b", "1", "MISSING", "OUT"} << 1;
        QTest::newRow("show a non-package") << QStringList{"--show", "IMAGE"} << 1;
    }
    void badInput()
    {
        QFETCH(QStringList, args);
        QFETCH(int, code);
        for (QString &a : args) {
            if (a == QLatin1String("IMAGE"))
                a = fx.file(QStringLiteral("image.bin"), QByteArray(100, 'i'));
            else if (a == QLatin1String("EMPTY"))
                a = fx.file(QStringLiteral("empty.bin"), QByteArray());
            else if (a == QLatin1String("MISSING") || a == QLatin1String("OUT"))
                a = fx.dir.filePath(a);
        }
        QCOMPARE(run(args), code);
        QVERIFY(!QFile::exists(fx.dir.filePath(QStringLiteral("OUT"))));
    }
};

VARNAK_TEST_MAIN(TestDfuPack)
#include "tst_dfupack.moc"
