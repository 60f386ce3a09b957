#pragma once

// One simulated HID interface as described by a control file
// ($VARNAK_SIM_DIR/devices/<id>.json). Shared by the hidapi replacement
// (which only reads the files) and the control library (which writes them),
// so both sides agree on the format. See sim/README.md.

#include <QByteArray>
#include <QMap>
#include <QString>
#include <optional>

namespace hidsim
{

// USB identity of the board in watchdog mode and in firmware-update mode.
constexpr quint16 kVendorId = 0x0483;
constexpr quint16 kWatchdogProductId = 0xA26D;
constexpr quint16 kDfuProductId = 0xA26E;
constexpr char kManufacturer[] = "Tolsen";
constexpr char kWatchdogProduct[] = "WDG HID Interface";

// Watchdog reports: byte 0 is always the report ID.
constexpr quint8 kCommandReportId = 0x01;
constexpr quint8 kVerReportId = 0x02;
constexpr quint8 kStatusReportId = 0x04;
constexpr int kFeatureReportLength = 17;
constexpr int kVerTextLength = 16;
constexpr quint8 kPingCommand = 0x01;

// Model codes at index 3 of the version text.
constexpr char kTorvaModelCode = 'U';
constexpr char kSelkModelCode = 'L';

// Third-channel types of the status report.
constexpr quint8 kCh3Input = 1;
constexpr quint8 kCh3TwoState = 2;
constexpr quint8 kCh3Temperature = 3;

// Control files larger than this are treated as garbage, not parsed.
constexpr qint64 kMaxControlFileSize = 1024 * 1024;

struct Faults {
    // hid_open / hid_open_path of this interface fails.
    bool openFails = false;
    // hid_open / hid_open_path fail as the hidraw backend does when the user
    // may not open the device node: errno EACCES and the hid_error(NULL)
    // text "Failed to open a device with path '<path>': <strerror(EACCES)>".
    bool openDenied = false;
    // Forced return value of hid_get_feature_report by report ID: a positive
    // value copies that many bytes (at most the caller's buffer), 0 or a
    // negative value is returned as it is with nothing copied.
    QMap<int, int> featureResult;
    // Forced return value of hid_write; unset = the length written.
    std::optional<int> writeResult;
    // A slow board: every hid_get_feature_report takes this long (ms) before
    // it answers. 0 = at once.
    int featureDelayMs = 0;

    bool operator==(const Faults &o) const
    {
        return openFails == o.openFails && openDenied == o.openDenied &&
               featureResult == o.featureResult && writeResult == o.writeResult &&
               featureDelayMs == o.featureDelayMs;
    }
};

struct Device {
    QString id; // file name without ".json"; never stored in the file itself
    quint16 vendorId = kVendorId;
    quint16 productId = kWatchdogProductId;
    std::optional<QString> manufacturer = QString::fromLatin1(kManufacturer);
    std::optional<QString> product = QString::fromLatin1(kWatchdogProduct);
    std::optional<QString> serial;
    quint16 releaseNumber = 0x0200;
    quint16 usagePage = 0xFF00;
    quint16 usage = 0x0001;
    int interfaceNumber = 0;
    QString path; // empty = "sim/<id>"
    // Feature reports by report ID, byte 0 included.
    QMap<int, QByteArray> featureReports;
    Faults faults;
    // Identifies one plug-in of the interface: a handle opened before an
    // unplug stays dead after the interface is plugged again, as on USB.
    // Kept when a plugged device is changed; empty = never changes.
    // Not part of the device's value (operator== ignores it).
    QString instance;

    // A Torva (model code 'U') or Selk ('L') board with the given 16-character
    // version text and an all-quiet status report (both channels closed,
    // third channel off).
    static Device torva(const QString &id, const std::optional<QString> &serial,
                        const QByteArray &ver = "1.2U 0123456789A");
    static Device selk(const QString &id, const std::optional<QString> &serial,
                       const QByteArray &ver = "1.2L 0123456789A");

    // Stores the VER report: ID 0x02 followed by exactly 16 characters (a
    // shorter text is padded with blanks, a longer one cut).
    Device &setVer(const QByteArray &text16);
    // Stores the status report as given (normally 17 bytes starting 0x04).
    Device &setStatus(const QByteArray &report);

    QString effectivePath() const;
    bool isValidId() const { return isValidId(id); }
    static bool isValidId(const QString &id);

    // Serialises everything but the id.
    QByteArray toJson() const;
    // Parses a control file. A file that is not a JSON object gives nullopt;
    // a field with a wrong type or range keeps its default, a report that is
    // not valid hex is left out. Missing strings stay missing (nullopt).
    static std::optional<Device> fromJson(const QString &id, const QByteArray &json);

    bool operator==(const Device &o) const;
};

// Builds a 17-byte status report.
QByteArray statusReport(quint8 ch1, quint8 ch2, quint8 ch3Type = 0, quint8 ch3Value = 0,
                        quint16 fraction = 0);
// A status report with a temperature on the third channel, encoded as the
// board does: signed integer part plus a fraction word in 1/10000 degree,
// so -4.5 is stored as -5 + 0.5.
QByteArray temperatureStatus(quint8 ch1, quint8 ch2, double celsius);

// "02 31 2e" <-> bytes. Parsing accepts whitespace between bytes and nothing
// else; invalid text gives nullopt.
QString toHex(const QByteArray &bytes);
std::optional<QByteArray> fromHex(const QString &text);
// Report IDs are written in decimal ("2") but "0x02" is accepted too.
std::optional<int> parseReportId(const QString &text);

} // namespace hidsim
