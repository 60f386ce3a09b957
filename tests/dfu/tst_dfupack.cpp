// varnak-dfupack: the packages it builds pass the updater's check with
// their description and image; bad input is refused.
#include "testmain.h"

#include "dfufixture.h"

#include <QProcess>

// Runs the varnak-dfupack executable, whose path comes from VARNAK_DFUPACK, as a child process and
// checks its exit codes and the files it writes.
class TestDfuPack : public QObject
{
    Q_OBJECT

    DfuFixture fx;

    // Returns the tool's exit code, or -1 when it runs past 30 s or does not exit normally, so
    // neither a hang nor a crash can match an expected code.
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

    void builtPackageReadsBack_data()
    {
        QTest::addColumn<QString>("description");
        QTest::newRow("description") << QString::fromUtf8("v3.4 café");
        QTest::newRow("none") << QString();
        // The longest text accepted: 49152 / 3 * 4 = 65536 bytes of Base64.
        QTest::newRow("longest the updater takes") << QString(49152, QLatin1Char('v'));
    }
    void builtPackageReadsBack()
    {
        QFETCH(QString, description);
        const QByteArray image = DfuFixture::image(1000);
        const QString in = fx.file(QStringLiteral("image.bin"), image);
        const QString out = fx.dir.filePath(QStringLiteral("out.dfu"));
        QStringList args{QStringLiteral("--board-id"), QStringLiteral("0x57440001"), in, out};
        // A null description passes no --description at all, and the package must read back null
        // rather than empty.
        if (!description.isNull())
            args << QStringLiteral("--description") << description;
        QCOMPARE(run(args), 0);

        QFile file(out);
        QVERIFY(file.open(QIODevice::ReadOnly));
        dfu::FirmwarePackage package;
        QCOMPARE(dfu::readPackage(file, package), dfu::PackageCheck::Ok);
        QCOMPARE(package.header.boardId, quint32(0x57440001));
        QCOMPARE(package.description, description);
        QCOMPARE(package.description.isNull(), description.isNull());
        QCOMPARE(package.imageSize, qint64(image.size()));
        // The bytes from imageOffset to the end of the file must equal the input image exactly.
        QVERIFY(file.seek(package.imageOffset));
        QCOMPARE(file.readAll(), image);
        // --show must accept the package it just built.
        QCOMPARE(run({QStringLiteral("--show"), out}), 0);
    }

    void badInput_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("code");
        // Usage errors exit with 2, and problems with the files (empty, missing or not a package)
        // exit with 1.
        QTest::newRow("no board id") << QStringList{"IMAGE", "OUT"} << 2;
        // 0x100000000 is one above the largest 32-bit board id.
        QTest::newRow("board id too big") << QStringList{"-b", "0x100000000", "IMAGE", "OUT"} << 2;
        // The check mark is outside Latin-1, and a description outside Latin-1 is refused.
        QTest::newRow("not Latin-1")
            << QStringList{"-b", "1", "-d", QString::fromUtf8("v3 ✓"), "IMAGE", "OUT"} << 2;
        QTest::newRow("one file") << QStringList{"-b", "1", "IMAGE"} << 2;
        // The updater refuses a description field over 64 KiB (49152 bytes
        // of text make 65536 of Base64).
        QTest::newRow("description too long")
            << QStringList{"-b", "1", "-d", QString(49153, 'v'), "IMAGE", "OUT"} << 2;
        QTest::newRow("empty image") << QStringList{"-b", "1", "EMPTY", "OUT"} << 1;
        QTest::newRow("missing image") << QStringList{"-b", "1", "MISSING", "OUT"} << 1;
        QTest::newRow("show a non-package") << QStringList{"--show", "IMAGE"} << 1;
        QTest::newRow("show a package with too long a description")
            << QStringList{"--show", "LONG"} << 1;
    }
    void badInput()
    {
        QFETCH(QStringList, args);
        QFETCH(int, code);
        // The words IMAGE, LONG, EMPTY, MISSING and OUT in a row are replaced here by files made
        // in the fixture directory or by paths in it; MISSING and OUT are paths only, with no file
        // behind them.
        for (QString &a : args) {
            if (a == QLatin1String("IMAGE"))
                a = fx.file(QStringLiteral("image.bin"), QByteArray(100, 'i'));
            else if (a == QLatin1String("LONG"))
                a = fx.file(QStringLiteral("long.dfu"),
                            dfu::buildPackage(1, QByteArray(65537, 'Q'), QByteArray(10, 'i')));
            else if (a == QLatin1String("EMPTY"))
                a = fx.file(QStringLiteral("empty.bin"), QByteArray());
            else if (a == QLatin1String("MISSING") || a == QLatin1String("OUT"))
                a = fx.dir.filePath(a);
        }
        QCOMPARE(run(args), code);
        // A refused run must leave no output file behind.
        QVERIFY(!QFile::exists(fx.dir.filePath(QStringLiteral("OUT"))));
    }
};

VARNAK_TEST_MAIN(TestDfuPack)
#include "tst_dfupack.moc"
