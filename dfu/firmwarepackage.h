#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

class QIODevice;

// The firmware package (*.dfu): a 12-byte header (magic, board id, length N
// of the description, unsigned 32-bit little-endian each), N bytes of Base64
// description, zero padding to a 4-byte boundary, then the image.
//
// Plain functions, without a device or widgets: readPackage() parses a file,
// checkPackage() holds the parsed package against one device status.
namespace dfu
{

struct DfuStatus;

constexpr quint32 kPackageMagic = 0x424210F0;
constexpr qint64 kPackageHeaderSize = 12;
// Anything shorter cannot hold a header and an image.
constexpr qint64 kMinPackageSize = 16;
// Descriptions are version texts: a longer one is refused unread.
constexpr quint32 kMaxDescriptionLength = 64 * 1024;

struct FirmwarePackageHeader {
    quint32 magic = 0;
    quint32 boardId = 0;
    quint32 infoLength = 0;
};

// What readPackage() found in a file.
struct FirmwarePackage {
    FirmwarePackageHeader header;
    QString description; // null when the package has none
    qint64 imageOffset = 0;
    qint64 imageSize = 0;
};

enum class PackageCheck {
    Ok,
    Invalid,      // too short, no image after the description, description too long
    NotPackage,   // wrong magic
    Incompatible, // no device status, or made for another board
    TooBig,       // the image exceeds the device's maxsize
};

// Bytes of padding after a description of `infoLength` bytes.
constexpr qint64 paddingAfter(quint64 infoLength)
{
    return qint64((4 - infoLength % 4) % 4);
}

// Parses the header and the description of an open package, from its start.
// Reads at most kPackageHeaderSize + kMaxDescriptionLength bytes; the image
// is not read. On any result but Ok `package` is left as it was.
PackageCheck readPackage(QIODevice &file, FirmwarePackage &package);

// Holds a parsed package against a device status (null: the status could
// not be read): Incompatible for another board or no status, TooBig when the
// image is bigger than the device's maxsize, else Ok.
PackageCheck checkPackage(const FirmwarePackage &package, const DfuStatus *status);

// Bytes by which the image exceeds the device's flash space (0 when it fits).
quint64 excessBytes(const FirmwarePackage &package, const DfuStatus &status);

// The description as it is shown: the decoded bytes up to the first zero,
// each one a Latin-1 character.
QString decodeDescription(const QByteArray &base64);

// A package with the given raw description field (written as it is, then
// padded) and image.
QByteArray buildPackage(quint32 boardId, const QByteArray &infoField, const QByteArray &image);
// A package whose description is `description` in Latin-1, Base64-encoded.
QByteArray buildPackage(quint32 boardId, const QString &description, const QByteArray &image);

} // namespace dfu
