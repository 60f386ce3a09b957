#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

class QIODevice;
struct hid_device_;
typedef struct hid_device_ hid_device;

// The firmware package (*.dfu): a 12-byte header (magic, board id, length N
// of the description, unsigned 32-bit little-endian each), N bytes of Base64
// description, zero padding to a 4-byte boundary, then the image.
namespace dfu
{

constexpr quint32 kPackageMagic = 0x424210F0;
constexpr qint64 kPackageHeaderSize = 12;
// Anything shorter cannot hold a header and an image.
constexpr qint64 kMinPackageSize = 16;

struct FirmwarePackageHeader {
    quint32 magic = 0;
    quint32 boardId = 0;
    quint32 infoLength = 0;
};

enum class PackageCheck {
    Ok,
    Invalid,      // too short, or no image after the description
    NotPackage,   // wrong magic
    Incompatible, // no device status, or made for another board
};

// Bytes of padding after a description of `infoLength` bytes.
constexpr qint64 paddingAfter(quint64 infoLength)
{
    return qint64((4 - infoLength % 4) % 4);
}

// Checks an open package against the device behind `handle` (read once with
// GET STAT; nothing else is sent). On Ok, `info` holds the description (null
// when there is none), `imageSize` the bytes after it, and the file is
// positioned at the first image byte. On any other result `info` is
// untouched and the file position is unspecified; the caller closes it.
PackageCheck checkPackage(QIODevice &file, hid_device *handle, QString &info, qint64 &imageSize);

// The description as it is shown: the decoded bytes up to the first zero,
// each one a Latin-1 character.
QString decodeDescription(const QByteArray &base64);

// A package with the given raw description field (written as it is, then
// padded) and image.
QByteArray buildPackage(quint32 boardId, const QByteArray &infoField, const QByteArray &image);
// A package whose description is `description` in Latin-1, Base64-encoded.
QByteArray buildPackage(quint32 boardId, const QString &description, const QByteArray &image);

} // namespace dfu
