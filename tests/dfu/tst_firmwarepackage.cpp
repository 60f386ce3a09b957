// The package check: layout, refusals, description decoding, and that it
// sends the device nothing but one GET STAT.
#include "testmain.h"

#include "dfufixture.h"

using namespace dfu;

Q_DECLARE_METATYPE(dfu::PackageCheck)

namespace
{

constexpr quint32 kBoard = hidsim::kDefaultBoardId;

QByteArray le32(quint32 v)
{
    QByteArray b(4, '\0');
    for (int i = 0; i < 4; ++i)
        b[i] = char(quint8(v >> (8 * i)));
    return b;
}

// Header by hand, so a wrong infoLength can be written.
QByteArray header(quint32 magic, quint32 board, quint32 infoLength)
{
    return le32(magic) + le32(board) + le32(infoLength);
}

} // namespace

class TestFirmwarePackage : public QObject
{
    Q_OBJECT

    DfuFixture fx;

private slots:
    void init() { fx.reset(); }

    void check_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("statusFails");
        QTest::addColumn<PackageCheck>("result");
        QTest::addColumn<QString>("info");
        QTest::addColumn<qint64>("imageAt");

        const QByteArray img = DfuFixture::image(40);
        QTest::newRow("15 bytes") << header(kPackageMagic, kBoard, 0) + "abc" << false
                                  << PackageCheck::Invalid << QString() << qint64(-1);
        QTest::newRow("16 bytes, no description")
            << header(kPackageMagic, kBoard, 0) + "abcd" << false << PackageCheck::Ok << QString()
            << qint64(12);
        QTest::newRow("wrong magic") << header(0x424210F1, kBoard, 0) + img << false
                                     << PackageCheck::NotPackage << QString() << qint64(-1);
        QTest::newRow("magic bytes F0 10 42 42")
            << QByteArray("\xF0\x10\x42\x42", 4) + le32(kBoard) + le32(0) + img << false
            << PackageCheck::Ok << QString() << qint64(12);
        QTest::newRow("other board") << header(kPackageMagic, kBoard + 1, 0) + img << false
                                     << PackageCheck::Incompatible << QString() << qint64(-1);
        QTest::newRow("status unreadable")
            << buildPackage(kBoard, QByteArray("djMuMw=="), img) << true
            << PackageCheck::Incompatible << QString() << qint64(-1);
        // Description lengths and where the image starts.
        const struct {
            const char *name;
            QByteArray field;
            const char *info;
            qint64 at;
        } lengths[] = {
            {"infoLength 1", "d", "", 16},
            {"infoLength 3", "djM", "v3", 16},
            {"infoLength 4", "djMu", "v3.", 16},
            {"infoLength 5", "djMuM", "v3.", 20},
            {"infoLength 8", "djMuMw==", "v3.3", 20},
        };
        for (const auto &l : lengths)
            QTest::newRow(l.name) << buildPackage(kBoard, l.field, img) << false << PackageCheck::Ok
                                  << QString::fromLatin1(l.info) << l.at;
        QTest::newRow("description cut at a zero byte")
            << buildPackage(kBoard, QByteArray("v3.3\0<b>x", 9).toBase64(), img) << false
            << PackageCheck::Ok << "v3.3" << qint64(12 + 12);
        QTest::newRow("Base64 with characters outside the alphabet")
            << buildPackage(kBoard, QByteArray("dj\nMu*Mw=="), img) << false << PackageCheck::Ok
            << "v3.3" << qint64(12 + 12);
        QTest::newRow("Latin-1 description")
            << buildPackage(kBoard, QByteArray("caf\xe9").toBase64(), img) << false
            << PackageCheck::Ok << QString::fromUtf8("café") << qint64(20);
        // Layouts that would erase the board and write nothing.
        QTest::newRow("no image after the description")
            << buildPackage(kBoard, QByteArray("djMuMw=="), QByteArray()) << false
            << PackageCheck::Invalid << QString() << qint64(-1);
        QTest::newRow("padding eats the image")
            << header(kPackageMagic, kBoard, 5) + "djMuM" + "\0\0" << false << PackageCheck::Invalid
            << QString() << qint64(-1);
        QTest::newRow("infoLength past the end")
            << header(kPackageMagic, kBoard, 100) + img << false << PackageCheck::Invalid
            << QString() << qint64(-1);
        QTest::newRow("infoLength 0xFFFFFFFF")
            << header(kPackageMagic, kBoard, 0xFFFFFFFF) + img << false << PackageCheck::Invalid
            << QString() << qint64(-1);
    }

    void check()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, statusFails);
        QFETCH(PackageCheck, result);
        QFETCH(QString, info);
        QFETCH(qint64, imageAt);
        if (statusFails) {
            auto d = DfuFixture::device();
            d.faults.featureResult[3] = -1;
            fx.sim.plug(d);
            QTest::ignoreMessage(QtWarningMsg, "GET STAT failed (-1)");
        }
        const hid::Handle h = fx.open();
        fx.sim.clearRecords();

        QFile file(fx.file(QStringLiteral("p.dfu"), bytes));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QString got = QStringLiteral("unchanged");
        qint64 imageSize = -1;
        QCOMPARE(checkPackage(file, h.get(), got, imageSize), result);
        // Nothing but GET STAT reaches the device, and only once the file
        // looks like a package.
        const bool asked = result == PackageCheck::Ok || result == PackageCheck::Incompatible;
        QCOMPARE(fx.ops(), asked ? QStringList{"get_feature"} : QStringList());
        QCOMPARE(fx.statusReads(), asked ? 1 : 0);
        if (result != PackageCheck::Ok) {
            QCOMPARE(got, QStringLiteral("unchanged"));
            return;
        }
        QCOMPARE(got, info);
        QCOMPARE(got.isNull(), info.isNull());
        QCOMPARE(file.pos(), imageAt);
        QCOMPARE(imageSize, bytes.size() - imageAt);
        QCOMPARE(file.readAll(), bytes.mid(int(imageAt)));
    }

    // Sizes are 64-bit: a file of 4 GiB + 100 bytes is that big, not 100.
    void hugeFileSize()
    {
        const QString path =
            fx.file(QStringLiteral("huge.dfu"), buildPackage(kBoard, QByteArray(), "x"));
        QFile grow(path);
        QVERIFY(grow.open(QIODevice::ReadWrite));
        if (!grow.resize((qint64(1) << 32) + 112))
            QSKIP("no sparse 4 GiB file here");
        grow.close();
        const hid::Handle h = fx.open();
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QString info;
        qint64 imageSize = 0;
        QCOMPARE(checkPackage(file, h.get(), info, imageSize), PackageCheck::Ok);
        QCOMPARE(imageSize, (qint64(1) << 32) + 100);
        QFile::remove(path);
    }

    void builtPackageLayout()
    {
        const QByteArray p = buildPackage(0x11223344, QStringLiteral("v3.3"), QByteArray("IMG"));
        QCOMPARE(p.left(12), QByteArray("\xF0\x10\x42\x42\x44\x33\x22\x11\x08\x00\x00\x00", 12));
        QCOMPARE(p.mid(12), QByteArray("djMuMw==IMG"));
        QCOMPARE(buildPackage(1, QByteArray("abcde"), QByteArray("I")).mid(12),
                 QByteArray("abcde\0\0\0I", 9));
    }
};

VARNAK_TEST_MAIN(TestFirmwarePackage)
#include "tst_firmwarepackage.moc"
