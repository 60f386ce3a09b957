/*
 * Reads, checks and builds firmware packages. A package is a header of three little-endian 32-bit
 * words (magic, board id, description length), then a base64 description, padding, and the image
 * to the end of the file. readPackage validates this layout and fills the package only on success.
 * checkPackage matches a package to a device status, and buildPackage writes the same layout.
 */
#include "dfu/firmwarepackage.h"

#include "dfu/dfuprotocol.h"

#include <QIODevice>
#include <QtEndian>

namespace dfu
{

PackageCheck readPackage(QIODevice &file, FirmwarePackage &package)
{
    // 64-bit throughout: a file of 4 GiB + 100 bytes must not pass as 100.
    const qint64 size = file.size();
    if (size < kMinPackageSize)
        return PackageCheck::Invalid;

    uchar raw[kPackageHeaderSize];
    // The header is read from offset 0 wherever the device was positioned; the description is then
    // read from where the header ends.
    if (!file.seek(0) ||
        file.read(reinterpret_cast<char *>(raw), kPackageHeaderSize) != kPackageHeaderSize)
        return PackageCheck::Invalid;
    FirmwarePackage found;
    found.header.magic = qFromLittleEndian<quint32>(raw);
    found.header.boardId = qFromLittleEndian<quint32>(raw + 4);
    found.header.infoLength = qFromLittleEndian<quint32>(raw + 8);
    if (found.header.magic != kPackageMagic)
        return PackageCheck::NotPackage;

    // The description must leave an image behind it (otherwise the board
    // would be erased and nothing written), and it is a version text: a
    // longer one is refused before it is read.
    const quint32 infoLength = found.header.infoLength;
    // paddingAfter gives the zero bytes after the field; the sum is 64-bit, so a length near 2^32
    // cannot wrap.
    found.imageOffset = kPackageHeaderSize + qint64(infoLength) + paddingAfter(infoLength);
    // An imageOffset equal to size would leave a zero-byte image, and it is refused like an
    // overlong description.
    if (infoLength > kMaxDescriptionLength || found.imageOffset >= size)
        return PackageCheck::Invalid;

    if (infoLength != 0) {
        const QByteArray field = file.read(qint64(infoLength));
        if (field.size() != qint64(infoLength))
            return PackageCheck::Invalid;
        found.description = decodeDescription(field);
    }
    // The image is at least one byte here; package is assigned only now, so every refusal leaves
    // the caller's package untouched.
    found.imageSize = size - found.imageOffset;
    package = found;
    return PackageCheck::Ok;
}

PackageCheck checkPackage(const FirmwarePackage &package, const DfuStatus *status)
{
    // Without a status there is no board to compare against, which counts as incompatible before
    // the size is considered.
    if (!status || status->id != package.header.boardId)
        return PackageCheck::Incompatible;
    if (excessBytes(package, *status) > 0)
        return PackageCheck::TooBig;
    return PackageCheck::Ok;
}

quint64 excessBytes(const FirmwarePackage &package, const DfuStatus &status)
{
    const quint64 size = quint64(package.imageSize);
    // Subtracts only when the image is larger: 70000 against 65536 gives 3464, and a smaller image
    // gives 0.
    return size > status.maxsize ? size - status.maxsize : 0;
}

QString decodeDescription(const QByteArray &base64)
{
    const QByteArray bytes = QByteArray::fromBase64(base64);
    // Text after the first zero byte is dropped; with no zero, the whole decoded field is read as
    // Latin-1.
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
    // The padding uses the same paddingAfter as readPackage, so a built package reads back with
    // its image at the same offset.
    out += QByteArray(int(paddingAfter(quint64(infoField.size()))), '\0');
    out += image;
    return out;
}

QByteArray buildPackage(quint32 boardId, const QString &description, const QByteArray &image)
{
    // Latin-1 then base64, the form that decodeDescription reverses.
    return buildPackage(boardId, description.toLatin1().toBase64(), image);
}

} // namespace dfu
