#pragma once

#include <QLoggingCategory>
#include <QString>
#include <QtGlobal>

#include <cstddef>

struct hid_device_;
typedef struct hid_device_ hid_device;

Q_DECLARE_LOGGING_CATEGORY(lcDfu)

// The board in its firmware-update mode: a second USB HID identity with two
// feature reports (status, information) and two output reports (command,
// image data). Byte 0 of every buffer is the report ID; lengths include it;
// multi-byte fields are little-endian.
namespace dfu
{

constexpr unsigned short kVendorId = 0x0483;
constexpr unsigned short kProductId = 0xA26E;
constexpr char kManufacturer[] = "Tolsen";
constexpr char kProduct[] = "WDG DFU";

constexpr unsigned char kStatusReportId = 3;
constexpr std::size_t kStatusReportLength = 15;
constexpr unsigned char kInfoReportId = 4;
constexpr std::size_t kInfoReportLength = 33;
constexpr unsigned char kCommandReportId = 1;
constexpr std::size_t kCommandReportLength = 6;
constexpr unsigned char kDataReportId = 2;
constexpr std::size_t kDataReportLength = 64;
// Image bytes carried by one DATA report, from byte kDataOffset on.
constexpr std::size_t kDataOffset = 8;
constexpr std::size_t kChunkSize = kDataReportLength - kDataOffset; // 56

enum DfuCommand : quint8 {
    CmdSetAddr = 1,
    CmdErase = 2,
    CmdSdfu = 3,
    CmdRestart = 4,
    CmdLaunch = 5,
};

enum DfuState : quint8 {
    Erasing = 0x01,
    Writing = 0x02,
    SdfuPending = 0x04,
    DfuPending = 0x08,
    RestartPending = 0x40,
    Launched = 0x80,
};

// The status record of the GET STAT report.
struct DfuStatus {
    quint8 state = 0;
    quint8 error = 0;
    quint32 address = 0;
    quint32 maxsize = 0;
    quint32 id = 0;

    // Decodes bytes 1..14 of a kStatusReportLength-byte report.
    static DfuStatus fromReport(const unsigned char *report);
};

// Codes of the flashing worker's error signal: every report of the worker,
// the successful end and plain status lines included.
enum FlashEvent : int {
    FlashDone = 0,
    EraseFailed = 1,
    CommError = 2,
    FileError = 3,
    WriteFailed = 4,
    StatusText = 5,
    Interrupted = 6, // the flash was cancelled (hiddfu_runner::cancel); param null
};

// The text of a device error code ("no error", "busy", ..., "unknown error").
QString errorText(quint8 code);
// The same text in the interface language (translation context HIDDfu).
QString errorTextTranslated(quint8 code);

// Reads GET STAT. Only a complete report counts; anything else leaves
// `status` untouched, logs "GET STAT failed (n)" and gives false. A null
// handle gives false silently.
bool dfuGetStatus(hid_device *handle, DfuStatus &status);

// Reads GET INFO: the Latin-1 text of the returned bytes up to the first
// zero. Empty on a null handle or a failed read.
QString dfuGetInfo(hid_device *handle);

// Writes a command report; returns what hid_write returned. A command counts
// as sent when more than 5 bytes were written (see commandSent).
int dfuCommand(hid_device *handle, quint8 cmd, quint32 param);
constexpr bool commandSent(int written)
{
    return written > int(kCommandReportLength) - 1;
}

} // namespace dfu
