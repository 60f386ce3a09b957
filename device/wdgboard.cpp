#include "device/wdgboard.h"

#include <QSettings>
#include <QtDebug>

#include <hidapi/hidapi.h>

#include <QLoggingCategory>
#include <cerrno>
#include <cstring>
#include <string>

namespace
{
// Debug lines of this part, off unless QT_LOGGING_RULES="varnak.device.debug=true".
Q_LOGGING_CATEGORY(lcDevice, "varnak.device", QtInfoMsg)
} // namespace

namespace wdg
{

bool greenLed(const QSettings &settings)
{
    return settings.value(QLatin1String(kGreenLedKey), kGreenLedDefault).toBool();
}

void setGreenLed(QSettings &settings, bool on)
{
    settings.setValue(QLatin1String(kGreenLedKey), on);
}

std::optional<BoardList> findBoards()
{
    if (hid_init() != 0) {
        qWarning("HID init failed");
        return std::nullopt;
    }
    BoardList boards;
    for (const EnumeratedDevice &d : enumerate()) {
        const QString serial = printable(d.serial);
        qCDebug(lcDevice).noquote() << QStringLiteral("HID watchdog ") + printable(d.manufacturer) +
                                           QStringLiteral(" / ") + printable(d.product) +
                                           QStringLiteral(" @ ") + serial;
        if (!d.genuine()) {
            qCDebug(lcDevice).noquote() << "Not a true watchdog - ignore";
        } else if (d.serial.isEmpty()) {
            // hid_open() finds a board by its serial only: one without a
            // serial can never be pinged, so it must not be the one selected.
            qWarning().noquote() << "Watchdog without a serial number - ignore";
        } else {
            qCDebug(lcDevice).noquote() << QStringLiteral("Found true watchdog: SN ") + serial;
            boards.detected.append(d.serial);
            if (!boards.serials.contains(d.serial))
                boards.serials.append(d.serial);
        }
    }
    // A stable order: the first entry is the board that gets pinged.
    boards.serials.sort();

    QStringList shown;
    for (const QString &s : qAsConst(boards.serials))
        shown.append(printable(s));
    qCDebug(lcDevice).noquote() << QStringLiteral("Connected watchdogs: (") +
                                       shown.join(QStringLiteral(", ")) + QLatin1Char(')');
    return boards;
}

Board Board::open(const QString &serial)
{
    if (serial.isEmpty())
        return Board(nullptr);
    const std::wstring wide = serial.toStdWString();
    hid::Handle handle(hid_open(kVendorId, kProductId, wide.c_str()));
    if (handle)
        return Board(std::move(handle));
    qWarning().noquote() << QStringLiteral("Cannot open hid ") + printable(serial);
    Board board(nullptr);
    // errno does not survive hid_open (it formats its error text after the
    // failed open), but the hidraw backend's text ends with strerror(errno),
    // in this process's locale.
    board.m_denied =
        hid::errorText(nullptr).contains(QString::fromLocal8Bit(std::strerror(EACCES)));
    return board;
}

QString Board::lastError() const
{
    return printable(hid::errorText(m_handle.get()));
}

Board::Written Board::send(quint8 cmd)
{
    Written result;
    if (!m_handle)
        return result;
    const unsigned char command[kCommandReportLength] = {kCommandReportId, cmd};
    result.returned = hid_write(m_handle.get(), command, sizeof command);
    result.ok = result.returned >= int(kCommandReportLength);
    if (!result.ok) {
        // hidapi sets its error text only when the call fails outright.
        if (result.returned < 0)
            result.error = lastError();
        if (result.error.isEmpty())
            result.error = QStringLiteral("%1 of %2 bytes written")
                               .arg(qMax(result.returned, 0))
                               .arg(kCommandReportLength);
    }
    return result;
}

// Both feature reports are 17 bytes long: the ID and 16 bytes of content.
static_assert(kVerReportLength == kStatusReportLength, "one buffer size for both reports");

template <class T> Board::Reply<T> Board::read(unsigned char reportId)
{
    Reply<T> reply;
    if (!m_handle)
        return reply;
    unsigned char report[kStatusReportLength] = {reportId};
    hid_set_nonblocking(m_handle.get(), 1);
    reply.returned = hid_get_feature_report(m_handle.get(), report, sizeof report);
    reply.ok = reply.returned == int(sizeof report);
    if (reply.ok)
        reply.value = T::fromReport(report);
    else
        reply.error = lastError();
    return reply;
}

Board::VersionReply Board::readVersion()
{
    return read<VersionInfo>(kVerReportId);
}

Board::StatusReply Board::readStatus()
{
    return read<ChannelStatus>(kStatusReportId);
}

} // namespace wdg
