// The package: layout, refusals, description decoding (without a device),
// and the check of a parsed package against one device status.
#include "testmain.h"

#include "dfu/dfuprotocol.h"
#include "dfufixture.h"

using namespace dfu;

Q_DECLARE_METATYPE(dfu::PackageCheck)

namespace
{

constexpr quint32 kBoard = hidsim::kDefaultBoardId;

// Little-endian 32-bit encoding: 0x11223344 becomes 44 33 22 11.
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
    // The 12-byte header: magic, board id and description length, each 4 bytes little-endian.
    return le32(magic) + le32(board) + le32(infoLength);
}

} // namespace

class TestFirmwarePackage : public QObject
{
    Q_OBJECT

    DfuFixture fx;

private slots:
    void init() { fx.reset(); }

    // An imageAt of -1 marks the rows where readPackage must refuse and must leave the package
    // unchanged.
    void read_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<PackageCheck>("result");
        QTest::addColumn<QString>("info");
        QTest::addColumn<qint64>("imageAt");

        const QByteArray img = DfuFixture::image(40);
        // A header with 3 more bytes is refused, while the same header with 4 more bytes is read
        // with the image at 12.
        QTest::newRow("15 bytes") << header(kPackageMagic, kBoard, 0) + "abc"
                                  << PackageCheck::Invalid << QString() << qint64(-1);
        QTest::newRow("16 bytes, no description") << header(kPackageMagic, kBoard, 0) + "abcd"
                                                  << PackageCheck::Ok << QString() << qint64(12);
        // A different magic is reported as NotPackage, a different result from Invalid.
        QTest::newRow("wrong magic") << header(0x424210F1, kBoard, 0) + img
                                     << PackageCheck::NotPackage << QString() << qint64(-1);
        // kPackageMagic is stored little-endian, so its bytes on disk are F0 10 42 42.
        QTest::newRow("magic bytes F0 10 42 42")
            << QByteArray("\xF0\x10\x42\x42", 4) + le32(kBoard) + le32(0) + img << PackageCheck::Ok
            << QString() << qint64(12);
        // The board is not the parser's business.
        QTest::newRow("other board") << header(kPackageMagic, kBoard + 1, 0) + img
                                     << PackageCheck::Ok << QString() << qint64(12);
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
        // The field is padded to a multiple of 4, so lengths 1, 3 and 4 put the image at 16 and
        // lengths 5 and 8 put it at 20; partial Base64 groups give only the bytes they complete
        // ("d" gives nothing, "djM" gives "v3").
        for (const auto &l : lengths)
            QTest::newRow(l.name) << buildPackage(kBoard, l.field, img) << PackageCheck::Ok
                                  << QString::fromLatin1(l.info) << l.at;
        // The text ends at the first zero byte of the decoded description; the 9 bytes encode to
        // 12 bytes of Base64, so the image starts at 24.
        QTest::newRow("description cut at a zero byte")
            << buildPackage(kBoard, QByteArray("v3.3\0<b>x", 9).toBase64(), img) << PackageCheck::Ok
            << "v3.3" << qint64(12 + 12);
        // The newline and '*' are skipped when decoding; the 10-byte field pads to 12, so the
        // image is again at 24.
        QTest::newRow("Base64 with characters outside the alphabet")
            << buildPackage(kBoard, QByteArray("dj\nMu*Mw=="), img) << PackageCheck::Ok << "v3.3"
            << qint64(12 + 12);
        // Decoded bytes are read as Latin-1; the 4 bytes encode to 8 bytes of Base64, so the image
        // starts at 20.
        QTest::newRow("Latin-1 description")
            << buildPackage(kBoard, QByteArray("caf\xe9").toBase64(), img) << PackageCheck::Ok
            << QString::fromUtf8("café") << qint64(20);
        // A description of 64 KiB is a (long) version text; one byte more is refused.
        QTest::newRow("description of 64 KiB")
            << buildPackage(kBoard, QByteArray(65536, 'Q'), img) << PackageCheck::Ok
            << QString::fromLatin1(QByteArray::fromBase64(QByteArray(65536, 'Q')))
            << qint64(12 + 65536);
        // One byte over 65536 is refused as Invalid.
        QTest::newRow("description of 64 KiB + 1")
            << buildPackage(kBoard, QByteArray(65537, 'Q'), img) << PackageCheck::Invalid
            << QString() << qint64(-1);
        // Layouts that would erase the board and write nothing.
        QTest::newRow("no image after the description")
            << buildPackage(kBoard, QByteArray("djMuMw=="), QByteArray()) << PackageCheck::Invalid
            << QString() << qint64(-1);
        // infoLength 5 pads to 8, but only 7 bytes follow the header, so nothing is left for an
        // image.
        QTest::newRow("padding eats the image")
            << header(kPackageMagic, kBoard, 5) + "djMuM" + "\0\0" << PackageCheck::Invalid
            << QString() << qint64(-1);
        // A length that runs past the end of the file is refused rather than read short.
        QTest::newRow("infoLength past the end")
            << header(kPackageMagic, kBoard, 100) + img << PackageCheck::Invalid << QString()
            << qint64(-1);
        // The largest 32-bit length is refused, even though adding the header and padding to it
        // would go beyond 32 bits.
        QTest::newRow("infoLength 0xFFFFFFFF") << header(kPackageMagic, kBoard, 0xFFFFFFFF) + img
                                               << PackageCheck::Invalid << QString() << qint64(-1);
    }

    // On a refusal the package must be left as it was; on success the image is everything from
    // imageOffset to the end of the file.
    void read()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(PackageCheck, result);
        QFETCH(QString, info);
        QFETCH(qint64, imageAt);

        QFile file(fx.file(QStringLiteral("p.dfu"), bytes));
        QVERIFY(file.open(QIODevice::ReadOnly));
        FirmwarePackage package;
        package.description = QStringLiteral("unchanged");
        QCOMPARE(readPackage(file, package), result);
        if (result != PackageCheck::Ok) {
            QCOMPARE(package.description, QStringLiteral("unchanged"));
            return;
        }
        QCOMPARE(package.description, info);
        // With infoLength 0 the description reads back null, not empty.
        QCOMPARE(package.description.isNull(), info.isNull());
        QCOMPARE(package.imageOffset, imageAt);
        QCOMPARE(package.imageSize, bytes.size() - imageAt);
        QVERIFY(file.seek(package.imageOffset));
        QCOMPARE(file.readAll(), bytes.mid(int(imageAt)));
    }

    // A description longer than 64 KiB is refused before it is read: a
    // package claiming 1.5 GiB of it costs neither the memory nor the time.
    void hugeDescriptionIsNotRead()
    {
        const quint32 length = 1536u * 1024 * 1024;
        const QString path =
            fx.file(QStringLiteral("long.dfu"), header(kPackageMagic, kBoard, length));
        QFile grow(path);
        QVERIFY(grow.open(QIODevice::ReadWrite));
        // resize makes a sparse file where the file system allows one; otherwise the test is
        // skipped.
        if (!grow.resize(qint64(length) + 12 + 100))
            QSKIP("no sparse file here");
        grow.close();
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        FirmwarePackage package;
        QCOMPARE(readPackage(file, package), PackageCheck::Invalid);
        // Only the 12 header bytes were read before the length was refused.
        QCOMPARE(file.pos(), qint64(12)); // the header and nothing more
        QFile::remove(path);
    }

    // excess is what excessBytes reports: imageSize minus maxsize, or 0 when the image fits (5000
    // - 1000 = 4000 for the too-big row).
    void checkAgainstStatus_data()
    {
        QTest::addColumn<quint32>("boardId");
        QTest::addColumn<qint64>("imageSize");
        QTest::addColumn<bool>("haveStatus");
        QTest::addColumn<PackageCheck>("result");
        QTest::addColumn<quint64>("excess");
        // The device: board 0x57440001, 1000 bytes of flash.
        QTest::newRow("fits") << kBoard << qint64(999) << true << PackageCheck::Ok << quint64(0);
        QTest::newRow("exactly maxsize")
            << kBoard << qint64(1000) << true << PackageCheck::Ok << quint64(0);
        QTest::newRow("maxsize + 1")
            << kBoard << qint64(1001) << true << PackageCheck::TooBig << quint64(1);
        // The size and the excess are 64-bit: 2^32 + 1000 minus 1000 is 2^32, which a 32-bit count
        // would wrap to 0.
        QTest::newRow("4 GiB + 1000") << kBoard << (qint64(1) << 32) + 1000 << true
                                      << PackageCheck::TooBig << (quint64(1) << 32);
        QTest::newRow("other board")
            << kBoard + 1 << qint64(10) << true << PackageCheck::Incompatible << quint64(0);
        // The board is told before the size.
        QTest::newRow("other board, too big")
            << kBoard + 1 << qint64(5000) << true << PackageCheck::Incompatible << quint64(4000);
        // Without a status there is no board id to match, so the package counts as Incompatible.
        QTest::newRow("no status")
            << kBoard << qint64(10) << false << PackageCheck::Incompatible << quint64(0);
    }
    void checkAgainstStatus()
    {
        QFETCH(quint32, boardId);
        QFETCH(qint64, imageSize);
        QFETCH(bool, haveStatus);
        QFETCH(PackageCheck, result);
        QFETCH(quint64, excess);
        FirmwarePackage package;
        package.header.boardId = boardId;
        package.imageSize = imageSize;
        DfuStatus status;
        status.id = kBoard;
        status.maxsize = 1000;
        // When haveStatus is false, a null pointer is passed.
        QCOMPARE(checkPackage(package, haveStatus ? &status : nullptr), result);
        // excessBytes needs a status, so it is checked only when there is one.
        if (haveStatus)
            QCOMPARE(excessBytes(package, status), excess);
    }

    // Sizes are 64-bit: a file of 4 GiB + 100 bytes is that big, not 100.
    void hugeFileSize()
    {
        // An empty description and the image "x" make a 13-byte file; resizing it to 2^32 + 112
        // leaves an image of 2^32 + 100 bytes after the 12-byte header.
        const QString path =
            fx.file(QStringLiteral("huge.dfu"), buildPackage(kBoard, QByteArray(), "x"));
        QFile grow(path);
        QVERIFY(grow.open(QIODevice::ReadWrite));
        if (!grow.resize((qint64(1) << 32) + 112))
            QSKIP("no sparse 4 GiB file here");
        grow.close();
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        FirmwarePackage package;
        QCOMPARE(readPackage(file, package), PackageCheck::Ok);
        QCOMPARE(package.imageSize, (qint64(1) << 32) + 100);
        QFile::remove(path);
    }

    void builtPackageLayout()
    {
        // The header holds the magic F0 10 42 42, the board id 0x11223344 low byte first and
        // infoLength 8, because "v3.3" becomes the 8-byte Base64 "djMuMw==".
        const QByteArray p = buildPackage(0x11223344, QStringLiteral("v3.3"), QByteArray("IMG"));
        QCOMPARE(p.left(12), QByteArray("\xF0\x10\x42\x42\x44\x33\x22\x11\x08\x00\x00\x00", 12));
        QCOMPARE(p.mid(12), QByteArray("djMuMw==IMG"));
        // A QByteArray description is written as given, without encoding, and padded with zero
        // bytes to 8.
        QCOMPARE(buildPackage(1, QByteArray("abcde"), QByteArray("I")).mid(12),
                 QByteArray("abcde\0\0\0I", 9));
    }
};

// Expands to the test's main(); the moc include after it is needed because a Q_OBJECT class is
// declared in this .cpp file.
VARNAK_TEST_MAIN(TestFirmwarePackage)
#include "tst_firmwarepackage.moc"
