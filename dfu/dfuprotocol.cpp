/*
 * Encodes and decodes the DFU-mode reports over hidapi. Feature reads fill a zeroed buffer whose
 * byte 0 carries the report ID, and DfuStatus::fromReport unpacks the status record from it.
 * Command reports are built in one fixed array for hid_write. Device error codes map to texts
 * through one table, which is used both raw and translated.
 */
#include "dfu/dfuprotocol.h"

#include <hidapi/hidapi.h>

#include <QCoreApplication>

#include <algorithm>
#include <array>

// Enabled from warning level up by default, so the qCWarning lines appear without configuration.
Q_LOGGING_CATEGORY(lcDfu, "varnak.dfu", QtWarningMsg)

namespace dfu
{

namespace
{

quint32 le32(const unsigned char *p)
{
    // Least significant byte first: 00 00 01 00 gives 0x00010000 = 65536.
    return quint32(p[0]) | quint32(p[1]) << 8 | quint32(p[2]) << 16 | quint32(p[3]) << 24;
}

} // namespace

DfuStatus DfuStatus::fromReport(const unsigned char *report)
{
    DfuStatus s;
    s.state = report[1];
    s.error = report[2];
    s.address = le32(report + 3);
    s.maxsize = le32(report + 7);
    s.id = le32(report + 11);
    return s;
}

namespace
{

// Returns the untranslated source text, so errorText can show it as is and errorTextTranslated can
// look it up in context HIDDfu; QT_TRANSLATE_NOOP only marks the strings for extraction.
const char *errorSource(quint8 code)
{
    static const char *const texts[] = {
        QT_TRANSLATE_NOOP("HIDDfu", "no error"),
        QT_TRANSLATE_NOOP("HIDDfu", "flash operation"),
        QT_TRANSLATE_NOOP("HIDDfu", "busy"),
        QT_TRANSLATE_NOOP("HIDDfu", "invalid address"),
        QT_TRANSLATE_NOOP("HIDDfu", "alignment error"),
        QT_TRANSLATE_NOOP("HIDDfu", "write to non-erased area"),
        QT_TRANSLATE_NOOP("HIDDfu", "read/write protected"),
        QT_TRANSLATE_NOOP("HIDDfu", "crc error"),
        QT_TRANSLATE_NOOP("HIDDfu", "overrun"),
    };
    // Codes 0 to 8 index the table; 9 and above give unknown error.
    if (code < std::size(texts))
        return texts[code];
    return QT_TRANSLATE_NOOP("HIDDfu", "unknown error");
}

} // namespace

QString errorText(quint8 code)
{
    return QString::fromLatin1(errorSource(code));
}

QString errorTextTranslated(quint8 code)
{
    return QCoreApplication::translate("HIDDfu", errorSource(code));
}

bool dfuGetStatus(hid_device *handle, DfuStatus &status)
{
    if (!handle)
        return false;
    std::array<unsigned char, kStatusReportLength> report{};
    report[0] = kStatusReportId;
    const int n = hid_get_feature_report(handle, report.data(), report.size());
    // A short read or -1 leaves status as it was.
    if (n != int(kStatusReportLength)) {
        qCWarning(lcDfu).nospace() << "GET STAT failed (" << n << ")";
        return false;
    }
    status = DfuStatus::fromReport(report.data());
    return true;
}

QString dfuGetInfo(hid_device *handle)
{
    if (!handle)
        return QString();
    // Zeroed, so a short answer cannot show what was there before.
    std::array<unsigned char, kInfoReportLength> report{};
    report[0] = kInfoReportId;
    const int n = hid_get_feature_report(handle, report.data(), report.size());
    if (n <= 0) {
        qCWarning(lcDfu) << "GET INFO failed";
        return QString();
    }
    const auto *text = report.data() + 1;
    // The end is capped at the buffer size, and the text stops at the first zero within the
    // returned bytes; with no zero, all n-1 bytes after the ID are taken.
    const auto *end = report.data() + std::min<std::size_t>(std::size_t(n), report.size());
    return QString::fromLatin1(reinterpret_cast<const char *>(text),
                               int(std::find(text, end, 0) - text));
}

int dfuCommand(hid_device *handle, quint8 cmd, quint32 param)
{
    // The parameter goes little-endian into bytes 2 to 5: 0x08004000 becomes 00 40 00 08.
    const std::array<unsigned char, kCommandReportLength> report{
        kCommandReportId,   cmd, quint8(param), quint8(param >> 8), quint8(param >> 16),
        quint8(param >> 24)};
    return hid_write(handle, report.data(), report.size());
}

} // namespace dfu
