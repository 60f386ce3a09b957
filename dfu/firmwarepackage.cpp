#include "dfu/firmwarepackage.h"

#include "dfu/dfuprotocol.h"

#include <QIODevice>
#include <QtEndian>

namespace dfu
{

PackageCheck checkPackage(QIODevice &file, hid_device *handle, QString &info, qint64 &imageSize)
{
    // 64-bit throughout: a file of 4 GiB + 100 bytes must not pass as 100.
    const qint64 size = file.size();
    if (size < kMinPackageSize)
        return PackageCheck::Invalid;

    uchar raw[kPackageHeaderSize];
    if (file.read(reinterpret_cast<char *>(raw), kPackageHeaderSize) != kPackageHeaderSize)
        return PackageCheck::Invalid;
    FirmwarePackageHeader header;
    header.magic = qFromLittleEndian<quint32>(raw);
    header.boardId = qFromLittleEndian<quint32>(raw + 4);
    header.infoLength = qFromLittleEndian<quint32>(raw + 8);
    if (header.magic != kPackageMagic)
        return PackageCheck::NotPackage;

    // The description must leave an image behind it: otherwise the board
    // would be erased and nothing written, and a huge length would make the
    // read below allocate gigabytes.
    const qint64 imageOffset =
        kPackageHeaderSize + qint64(header.infoLength) + paddingAfter(header.infoLength);
    if (imageOffset >= size)
        return PackageCheck::Invalid;

    DfuStatus status;
    if (!dfuGetStatus(handle, status) || status.id != header.boardId)
        return PackageCheck::Incompatible;

    QString text;
    if (header.infoLength != 0) {
        const QByteArray field = file.read(qint64(header.infoLength));
        if (field.size() != qint64(header.infoLength))
            return PackageCheck::Invalid;
        text = decodeDescription(field);
    }
    if (!file.seek(imageOffset))
        return PackageCheck::Invalid;
    info = text;
    imageSize = size - imageOffset;
    return PackageCheck::Ok;
}

QString decodeDescription(const QByteArray &base64)
{
    const QByteArray bytes = QByteArray::fromBase64(base64);
    const int end = bytes.indexOf('\0');
    return QString::fromLatin1(bytes.constData(), end < 0 ? bytes.size() : end);
}

QByteArray buildPackage(quint32 boardId, const QByteArray &infoField, const QByteArray &image)
{
    QByteArray out(int(kPackageHeaderSize), '\0');
    auto *p = reinterpret_cast<uchar *>(out.data());
    qToLittleEndian<quint32>(kPackageMagic, p);
    qToLittleEndian<quint32>(boardId, p + 4);
    qToLittleEndian<quint32>(quint32(infoField.size()), p + 8);
    out += infoField;
    out += QByteArray(int(paddingAfter(quint64(infoField.size()))), '\0');
    out += image;
    return out;
}

QByteArray buildPackage(quint32 boardId, const QString &description, const QByteArray &image)
{
    return buildPackage(boardId, description.toLatin1().toBase64(), image);
}

} // namespace dfu
