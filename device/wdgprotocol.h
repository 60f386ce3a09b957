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
namespace wdg
{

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

// Text that comes from outside (USB strings, version, hidapi errors) with
// every control character (bidirectional embeddings, overrides and isolates
// included) replaced, so it cannot break or reorder a journal line, a
// diagnostic line or a page. The length stays the same.
QString printable(const QString &text);

// The 16-character version string of the VER report.
struct VersionInfo {
    QString text; // all 16 characters, untrimmed; control characters replaced

    static VersionInfo fromReport(const unsigned char *report); // kVerReportLength bytes
    QString version() const { return text.mid(0, 3); }
    QChar modelCode() const { return text.size() > 3 ? text.at(3) : QChar(); }
    QString build() const { return text.mid(5, 11); }
};

// A decoded status report. The page, the JSON document and the window ask
// it what the channel bytes mean.
struct ChannelStatus {
    quint8 ch1State = kNoValue; // byte 1; kNoValue before the first report
    quint8 ch2State = kNoValue; // byte 2; kNoValue = the board has CH1 only
    quint8 ch3Type = Ch3Off;    // byte 3, or Ch3Ch1Only
    quint8 ch3Raw = 0;          // byte 4
    // The third channel's value. "No value" is a state of its own (type off,
    // no temperature, CH1 only), so a temperature below zero is a value.
    bool ch3HasValue = false;
    double ch3Value = 0.0;

    static bool isOpen(quint8 state) { return state != 0; }
    bool ch1Open() const { return isOpen(ch1State); }
    bool ch2Open() const { return isOpen(ch2State); }
    // A channel byte of kNoValue carries no state (no report yet, CH1 only).
    bool hasCh1() const { return ch1State != kNoValue; }
    bool hasCh2() const { return ch2State != kNoValue; }
    bool ch1Only() const { return ch2State == kNoValue; }
    bool temperatureMissing() const { return ch3Type == Ch3Temperature && ch3Raw == kNoValue; }
    // The third channel's kind: input, output, temperature, or off for any
    // other type byte and for a CH1-only board.
    Ch3Type ch3Kind() const;

    static ChannelStatus fromReport(const unsigned char *report); // kStatusReportLength bytes
};

inline bool operator==(const ChannelStatus &a, const ChannelStatus &b)
{
    return a.ch1State == b.ch1State && a.ch2State == b.ch2State && a.ch3Type == b.ch3Type &&
           a.ch3Raw == b.ch3Raw && a.ch3HasValue == b.ch3HasValue && a.ch3Value == b.ch3Value;
}
inline bool operator!=(const ChannelStatus &a, const ChannelStatus &b)
{
    return !(a == b);
}

// Integer part (signed) plus the fraction word in 1/10000 degree, of which
// only whole tenths count.
double temperature(quint8 integerPart, quint16 fraction);

// One HID interface found by enumeration; missing strings are empty.
struct EnumeratedDevice {
    QString manufacturer;
    QString product;
    QString serial;
    bool genuine() const;
};

// All HID interfaces with the board's vendor and product ID, in enumeration order.
QVector<EnumeratedDevice> enumerate();

} // namespace wdg
