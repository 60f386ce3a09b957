#pragma once

#include "device/hidhandle.h"
#include "device/wdgprotocol.h"

#include <QString>
#include <QStringList>

#include <optional>

class QSettings;

// The exchange with one watchdog board: open it by serial, send a command,
// read its VER and status reports. A Board lives for one exchange; the
// handle closes with it, so no handle stays open between operations. Every
// call blocks the calling thread for as long as hidapi does.
namespace wdg
{

// The board's green LED is to be on. Sent at every identification; also
// picks the indicator colour after a good status report.
constexpr char kGreenLedKey[] = "Device/GLED";
constexpr bool kGreenLedDefault = true;
bool greenLed(const QSettings &settings);
void setGreenLed(QSettings &settings, bool on);

// The genuine boards attached now.
struct BoardList {
    QStringList serials;  // distinct, sorted; interfaces without a serial left out
    QStringList detected; // serial of every genuine interface, in enumeration order
};
// Enumerates and sorts out the genuine boards; writes the diagnostic lines.
// Nothing when the HID layer cannot be initialised ("HID init failed").
std::optional<BoardList> findBoards();

class Board
{
public:
    struct Written {
        bool ok = false;
        int returned = -1; // what hid_write returned
        QString error;     // printable hidapi error text when !ok
    };
    // A feature report read from the board, decoded when ok.
    template <class T> struct Reply {
        bool ok = false;
        int returned = -1; // what hid_get_feature_report returned
        QString error;     // printable hidapi error text when !ok
        T value;
    };
    using VersionReply = Reply<VersionInfo>;
    using StatusReply = Reply<ChannelStatus>;

    // Opens the board with this serial; an empty serial is never tried.
    // A failure is reported as the warning "Cannot open hid <serial>".
    static Board open(const QString &serial);

    bool isOpen() const { return bool(m_handle); }
    // Opening failed because the user may not open the board's device node
    // (EACCES): the board is listed but needs its access rules.
    bool isDenied() const { return m_denied; }

    // Writes the command report [0x01, cmd]; ok when both bytes went out (some
    // platforms return the padded report size).
    Written send(quint8 cmd);
    // The feature reports are read in non-blocking mode; ok only for a full report.
    VersionReply readVersion();
    StatusReply readStatus();

private:
    explicit Board(hid::Handle handle) : m_handle(std::move(handle)) {}
    template <class T> Reply<T> read(unsigned char reportId);
    QString lastError() const;

    hid::Handle m_handle;
    bool m_denied = false;
};

} // namespace wdg
