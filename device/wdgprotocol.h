#pragma once

#include <QString>
#include <QVector>
#include <QtGlobal>

#include <cstddef>

struct hid_device_;
typedef struct hid_device_ hid_device;

// The watchdog board as seen over USB HID in its normal (watchdog) mode: its
// identity, the three reports it speaks and their decoding. Byte 0 of every
// buffer is the report ID, as hidapi expects; lengths include it.
namespace wdg {

constexpr unsigned short kVendorId = 0x0483;
constexpr unsigned short kProductId = 0xA26D;
// A genuine board names itself with exactly these strings (case-sensitive).
constexpr char kManufacturer[] = "Tolsen";
constexpr char kProduct[] = "WDG HID Interface";

// Output report carrying one command byte.
constexpr unsigned char kCommandReportId = 0x01;
constexpr std::size_t kCommandReportLength = 2;
// Feature report identifying the board: 16 Latin-1 characters.
constexpr unsigned char kVerReportId = 0x02;
constexpr std::size_t kVerReportLength = 17;
constexpr int kVersionLength = 16;
// Feature report with the state of the channels.
constexpr unsigned char kStatusReportId = 0x04;
constexpr std::size_t kStatusReportLength = 17;

enum Command : quint8 {
    CmdPing = 0x01,
    CmdReset = 0x02,
    CmdHardReset = 0x03,
    CmdShutDown = 0x04,
    CmdTest = 0x05,
    CmdGreenLedOff = 0x0E,
    CmdGreenLedOn = 0x0F,
    CmdRebootToDfu = 0x13,
};

// Reset, hard reset, shut down and reboot into DFU: the board acts on them
// and sends nothing back, so success means "written".
constexpr bool isActionCommand(quint8 cmd)
{
    return cmd == CmdReset || cmd == CmdHardReset || cmd == CmdShutDown || cmd == CmdRebootToDfu;
}

// Model codes at character 3 of the version string.
constexpr char kModelTorva = 'U';
constexpr char kModelSelk = 'L';

// Third-channel types of the status report (byte 3).
enum Ch3Type : quint8 {
    Ch3Off = 0,
    Ch3Input = 1,
    Ch3Output = 2,
    Ch3Temperature = 3,
    Ch3Ch1Only = 0xFF, // stored when the board reports CH1 only
};
// Byte 2 of the status report when the board has CH1 only; byte 4 of a
// temperature channel when no temperature is available.
constexpr quint8 kNoValue = 0xFF;

// The 16-character version string of the VER report.
struct VersionInfo
{
    QString text; // all 16 characters, untrimmed

    static VersionInfo fromReport(const unsigned char *report); // kVerReportLength bytes
    QString version() const { return text.mid(0, 3); }
    QChar modelCode() const { return text.size() > 3 ? text.at(3) : QChar(); }
    QString build() const { return text.mid(5, 11); }
};

// A decoded status report.
struct ChannelStatus
{
    quint8 ch1State = kNoValue;
    quint8 ch2State = kNoValue;
    quint8 ch3Type = Ch3Off;  // byte 3, or Ch3Ch1Only
    quint8 ch3Raw = 0;        // byte 4
    double ch3Value = -1.0;   // -1.0 when there is no value
    bool ch1Only() const { return ch2State == kNoValue; }
    bool temperatureMissing() const { return ch3Type == Ch3Temperature && ch3Raw == kNoValue; }

    static ChannelStatus fromReport(const unsigned char *report); // kStatusReportLength bytes
};

// Integer part (signed) plus the fraction word in 1/10000 degree, of which
// only whole tenths count.
double temperature(quint8 integerPart, quint16 fraction);

// One HID interface found by enumeration; missing strings are empty.
struct EnumeratedDevice
{
    QString manufacturer;
    QString product;
    QString serial;
    bool genuine() const;
};

// All HID interfaces with the board's vendor and product ID, in enumeration order.
QVector<EnumeratedDevice> enumerate();

} // namespace wdg
