/*
 * Decodes what the watchdog board sends in its normal mode and finds its HID interfaces. printable
 * cleans every string from outside before it reaches any text output. VersionInfo and
 * ChannelStatus each build themselves from a raw report buffer whose byte 0 is the report ID, so
 * their decoding starts at byte 1. temperature turns the status report's two temperature fields
 * into degrees. enumerate lists the interfaces with the board's vendor and product ID, and
 * genuine() then checks their strings.
 */
#include "device/wdgprotocol.h"

#include "device/hidhandle.h"

#include <hidapi/hidapi.h>

namespace wdg
{

namespace
{

// The embeddings, overrides (U+202A..U+202E) and isolates (U+2066..U+2069)
// reorder the text around them: a serial could make the page title or a
// metrics label read differently from what it is.
bool isBidiControl(QChar c)
{
    const ushort u = c.unicode();
    return (u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069);
}

} // namespace

QString printable(const QString &text)
{
    QString out = text;
    // Characters are replaced in place, one for one, so positions stay valid; surrogate halves are
    // not in these categories and pass unchanged.
    for (QChar &c : out) {
        const QChar::Category category = c.category();
        if (category == QChar::Other_Control || category == QChar::Separator_Line ||
            category == QChar::Separator_Paragraph || isBidiControl(c))
            c = QChar::ReplacementCharacter;
    }
    return out;
}

VersionInfo VersionInfo::fromReport(const unsigned char *report)
{
    return VersionInfo{
        printable(QString::fromLatin1(reinterpret_cast<const char *>(report + 1), kVersionLength))};
}

double temperature(quint8 integerPart, quint16 fraction)
{
    // The cast makes the integer byte signed, and integer division keeps only whole tenths:
    // integerPart 0xFE with fraction 2567 gives -2 + 2/10.0 = -1.8.
    return static_cast<qint8>(integerPart) + (fraction / 1000) / 10.0;
}

ChannelStatus ChannelStatus::fromReport(const unsigned char *report)
{
    ChannelStatus s;
    s.ch1State = report[1];
    s.ch2State = report[2];
    // Bytes 3 and up of a CH1-only board are not read: the type becomes Ch3Ch1Only, which ch3Kind
    // reports as off, and ch3HasValue stays false.
    if (s.ch1Only()) {
        s.ch3Type = Ch3Ch1Only;
        return s;
    }
    s.ch3Type = report[3];
    s.ch3Raw = report[4];
    switch (s.ch3Type) {
    case Ch3Input:
    case Ch3Output:
        s.ch3HasValue = true;
        s.ch3Value = s.ch3Raw;
        break;
    case Ch3Temperature:
        // The fraction word is little-endian in bytes 5 and 6; when byte 4 is kNoValue, ch3Value
        // keeps 0.0 without counting as a value.
        if (!s.temperatureMissing()) {
            s.ch3HasValue = true;
            s.ch3Value = temperature(report[4], quint16(report[5] | (report[6] << 8)));
        }
        break;
    default:
        break;
    }
    return s;
}

Ch3Type ChannelStatus::ch3Kind() const
{
    switch (ch3Type) {
    case Ch3Input:
    case Ch3Output:
    case Ch3Temperature:
        return Ch3Type(ch3Type);
    default:
        return Ch3Off;
    }
}

bool EnumeratedDevice::genuine() const
{
    return manufacturer == QLatin1String(kManufacturer) && product == QLatin1String(kProduct);
}

QVector<EnumeratedDevice> enumerate()
{
    QVector<EnumeratedDevice> found;
    // hid_enumerate gives null when nothing matches, so the loop is skipped and an empty vector is
    // returned.
    hid_device_info *list = hid_enumerate(kVendorId, kProductId);
    for (hid_device_info *d = list; d; d = d->next)
        found.append({hid::fromWide(d->manufacturer_string), hid::fromWide(d->product_string),
                      hid::fromWide(d->serial_number)});
    hid_free_enumeration(list);
    return found;
}

} // namespace wdg
