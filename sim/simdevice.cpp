/*
 * Converts a Device to and from its JSON control file and builds the report byte arrays the
 * simulated board answers with. toJson writes 16-bit identities as "0x%04x" strings, reports as
 * space-separated hex keyed by decimal report ID, and only the faults that differ from their
 * defaults. fromJson reads them back through toInteger, fromHex and parseReportId, leaving a bad
 * field at its default instead of rejecting the file. statusReport and temperatureStatus lay out
 * the 17-byte status report, and torva() uses setVer and setStatus to fill the two reports a fresh
 * board answers.
 */
#include "simdevice.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <climits>
#include <cmath>

namespace hidsim
{

namespace
{

// Pad byte for version texts shorter than 16 characters.
constexpr int kVerPad = ' ';

// Integers may be JSON numbers or strings in decimal or 0x-hex, so hand-written
// files can say "vendor_id": "0x0483".
std::optional<qint64> toInteger(const QJsonValue &v)
{
    if (v.isDouble()) {
        const double d = v.toDouble();
        // Rejects NaN, infinities, fractions and magnitudes above 1e15, so the cast to qint64 is
        // defined and exact.
        if (!std::isfinite(d) || d != std::floor(d) || std::fabs(d) > 1e15)
            return std::nullopt;
        return static_cast<qint64>(d);
    }
    if (v.isString()) {
        QString s = v.toString().trimmed();
        bool ok = false;
        qint64 n = 0;
        // The prefix is matched case-insensitively: "0X1F" gives 31, "31" gives 31.
        if (s.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
            n = s.mid(2).toLongLong(&ok, 16);
        else
            n = s.toLongLong(&ok, 10);
        // Bools, arrays, objects, null and unparsable strings all give nullopt.
        if (ok)
            return n;
    }
    return std::nullopt;
}

template <typename T>
void readInt(const QJsonObject &o, const char *key, T &out, qint64 lo, qint64 hi)
{
    const auto n = toInteger(o.value(QLatin1String(key)));
    // A missing, unparsable or out-of-range value leaves out untouched, so in fromJson the field
    // keeps its Device default: "vendor_id": 70000 exceeds 0xFFFF and vendorId stays 0x0483.
    if (n && *n >= lo && *n <= hi)
        out = static_cast<T>(*n);
}

void readString(const QJsonObject &o, const char *key, std::optional<QString> &out)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isString())
        out = v.toString();
    else
        out.reset(); // absent, null or a wrong type: the string is missing
}

QJsonValue stringValue(const std::optional<QString> &s)
{
    // A missing string is written as JSON null, which readString turns back into nullopt, so a
    // round trip keeps absent and empty strings apart.
    return s ? QJsonValue(*s) : QJsonValue(QJsonValue::Null);
}

QString hex16(quint16 v)
{
    // Always four lowercase hex digits: 0x483 gives "0x0483", 0xA26D gives "0xa26d".
    return QStringLiteral("0x%1").arg(v, 4, 16, QLatin1Char('0'));
}

} // namespace

Device Device::torva(const QString &id, const std::optional<QString> &serial, const QByteArray &ver)
{
    Device d;
    d.id = id;
    d.serial = serial;
    // Both channels 0 and third-channel type 0.
    d.setVer(ver);
    d.setStatus(statusReport(0, 0));
    return d;
}

Device Device::selk(const QString &id, const std::optional<QString> &serial, const QByteArray &ver)
{
    // Same construction as torva(); only the default version text, with its model code, differs.
    return torva(id, serial, ver);
}

Device &Device::setVer(const QByteArray &text16)
{
    QByteArray report(1, char(kVerReportId));
    // left() cuts and leftJustified pads with blanks, so the report is always 17 bytes: "1.2U"
    // becomes 0x02, "1.2U" and twelve blanks.
    report += text16.left(kVerTextLength).leftJustified(kVerTextLength, char(kVerPad));
    featureReports[kVerReportId] = report;
    return *this;
}

Device &Device::setStatus(const QByteArray &report)
{
    // No length or ID check; the bytes are stored exactly as given.
    featureReports[kStatusReportId] = report;
    return *this;
}

QString Device::effectivePath() const
{
    return path.isEmpty() ? QStringLiteral("sim/") + id : path;
}

bool Device::isValidId(const QString &id)
{
    // Ids are file names and a field of the space-separated record lines.
    if (id.isEmpty() || id.size() > 64 || id.startsWith(QLatin1Char('.')))
        return false;
    // Only ASCII letters, digits, '_', '-' and '.' pass, so an id holds no '/' or space; with the
    // leading-dot check, "." and ".." cannot be ids.
    for (const QChar c : id) {
        const bool ok = (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
                        (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
                        (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('_') ||
                        c == QLatin1Char('-') || c == QLatin1Char('.');
        if (!ok)
            return false;
    }
    return true;
}

QByteArray Device::toJson() const
{
    QJsonObject o;
    // Hex strings, as USB identities are usually read.
    o.insert(QStringLiteral("vendor_id"), hex16(vendorId));
    o.insert(QStringLiteral("product_id"), hex16(productId));
    o.insert(QStringLiteral("manufacturer"), stringValue(manufacturer));
    o.insert(QStringLiteral("product"), stringValue(product));
    o.insert(QStringLiteral("serial"), stringValue(serial));
    o.insert(QStringLiteral("release_number"), hex16(releaseNumber));
    o.insert(QStringLiteral("usage_page"), hex16(usagePage));
    o.insert(QStringLiteral("usage"), hex16(usage));
    // Written as a plain number because it may be -1, which fromJson accepts.
    o.insert(QStringLiteral("interface_number"), interfaceNumber);
    // An empty path is left out, so reading the file back keeps the "sim/<id>" default.
    if (!path.isEmpty())
        o.insert(QStringLiteral("path"), path);
    QJsonObject reports;
    for (auto it = featureReports.cbegin(); it != featureReports.cend(); ++it)
        reports.insert(QString::number(it.key()), toHex(it.value()));
    o.insert(QStringLiteral("feature_reports"), reports);

    // Only non-default faults are written, so a fault-free device gets an empty "faults" object,
    // and fromJson yields the same defaults for absent keys.
    QJsonObject f;
    if (faults.openFails)
        f.insert(QStringLiteral("open_fails"), true);
    if (faults.openDenied)
        f.insert(QStringLiteral("open_denied"), true);
    if (!faults.featureResult.isEmpty()) {
        QJsonObject fr;
        for (auto it = faults.featureResult.cbegin(); it != faults.featureResult.cend(); ++it)
            fr.insert(QString::number(it.key()), it.value());
        f.insert(QStringLiteral("feature_result"), fr);
    }
    if (faults.writeResult)
        f.insert(QStringLiteral("write_result"), *faults.writeResult);
    // A zero delay is left out; fromJson accepts 0 to 600000 ms.
    if (faults.featureDelayMs)
        f.insert(QStringLiteral("feature_delay_ms"), faults.featureDelayMs);
    o.insert(QStringLiteral("faults"), f);
    // An empty instance is omitted and reads back as empty.
    if (!instance.isEmpty())
        o.insert(QStringLiteral("instance"), instance);
    return QJsonDocument(o).toJson(QJsonDocument::Indented);
}

std::optional<Device> Device::fromJson(const QString &id, const QByteArray &json)
{
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(json, &err);
    // Only a parse error or a non-object top level rejects the whole file.
    if (err.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    const QJsonObject o = doc.object();

    Device d;
    d.id = id;
    readInt(o, "vendor_id", d.vendorId, 0, 0xFFFF);
    readInt(o, "product_id", d.productId, 0, 0xFFFF);
    readString(o, "manufacturer", d.manufacturer);
    readString(o, "product", d.product);
    readString(o, "serial", d.serial);
    readInt(o, "release_number", d.releaseNumber, 0, 0xFFFF);
    readInt(o, "usage_page", d.usagePage, 0, 0xFFFF);
    readInt(o, "usage", d.usage, 0, 0xFFFF);
    readInt(o, "interface_number", d.interfaceNumber, -1, 255);
    const QJsonValue path = o.value(QLatin1String("path"));
    // A non-string path is ignored and the default path applies.
    if (path.isString())
        d.path = path.toString();
    const QJsonValue instance = o.value(QLatin1String("instance"));
    if (instance.isString())
        d.instance = instance.toString();

    // toObject() on a missing or non-object value gives an empty object, so the section simply
    // adds nothing.
    const QJsonObject reports = o.value(QLatin1String("feature_reports")).toObject();
    for (auto it = reports.constBegin(); it != reports.constEnd(); ++it) {
        const auto rid = parseReportId(it.key());
        if (!rid || !it.value().isString())
            continue;
        // Reports with a bad key or invalid hex are skipped; if two keys name the same ID, such as
        // "2" and "0x02", the one iterated later wins.
        if (auto bytes = fromHex(it.value().toString()))
            d.featureReports.insert(*rid, *bytes);
    }

    const QJsonObject f = o.value(QLatin1String("faults")).toObject();
    // toBool(false) enables a fault only for JSON true; the string "true" or the number 1 leaves
    // it off.
    d.faults.openFails = f.value(QLatin1String("open_fails")).toBool(false);
    d.faults.openDenied = f.value(QLatin1String("open_denied")).toBool(false);
    const QJsonObject fr = f.value(QLatin1String("feature_result")).toObject();
    for (auto it = fr.constBegin(); it != fr.constEnd(); ++it) {
        const auto rid = parseReportId(it.key());
        const auto n = toInteger(it.value());
        // Results outside the int range are dropped rather than truncated.
        if (rid && n && *n >= INT_MIN && *n <= INT_MAX)
            d.faults.featureResult.insert(*rid, int(*n));
    }
    const auto wr = toInteger(f.value(QLatin1String("write_result")));
    if (wr && *wr >= INT_MIN && *wr <= INT_MAX)
        d.faults.writeResult = int(*wr);
    // Delays above 600000 ms or below 0 keep the default 0.
    readInt(f, "feature_delay_ms", d.faults.featureDelayMs, 0, 600000);
    return d;
}

// instance is not compared, so a device read back after a replug still equals the one that was
// plugged.
bool Device::operator==(const Device &o) const
{
    return id == o.id && vendorId == o.vendorId && productId == o.productId &&
           manufacturer == o.manufacturer && product == o.product && serial == o.serial &&
           releaseNumber == o.releaseNumber && usagePage == o.usagePage && usage == o.usage &&
           interfaceNumber == o.interfaceNumber && path == o.path &&
           featureReports == o.featureReports && faults == o.faults;
}

QByteArray statusReport(quint8 ch1, quint8 ch2, quint8 ch3Type, quint8 ch3Value, quint16 fraction)
{
    // Zero-filled 17 bytes: ID, ch1, ch2, third-channel type, its value and a little-endian
    // fraction at bytes 5 and 6; bytes 7 to 16 stay zero.
    QByteArray r(kFeatureReportLength, '\0');
    r[0] = char(kStatusReportId);
    r[1] = char(ch1);
    r[2] = char(ch2);
    r[3] = char(ch3Type);
    r[4] = char(ch3Value);
    // A fraction of 5000 (0x1388) is stored as 0x88 then 0x13.
    r[5] = char(fraction & 0xFF);
    r[6] = char(fraction >> 8);
    return r;
}

QByteArray temperatureStatus(quint8 ch1, quint8 ch2, double celsius)
{
    // Keep the integer part inside a signed byte. Values in [-1, 0) encode
    // an integer part of 0xFF, which readers take as "no temperature": the
    // board's format cannot say -0.5 either.
    celsius = std::clamp(celsius, -127.0, 127.9999);
    // floor rounds toward minus infinity, so the fraction is never negative: -4.5 gives whole -5
    // and fraction 5000.
    const double whole = std::floor(celsius);
    int fraction = int(std::lround((celsius - whole) * 10000.0));
    int integer = int(whole);
    // Rounding can reach 10000: 20.99996 gives lround(9999.6) = 10000, carried over as integer 21
    // with fraction 0.
    if (fraction >= 10000) {
        fraction -= 10000;
        ++integer;
    }
    // The signed cast stores the two's-complement byte: -5 becomes 0xFB.
    return statusReport(ch1, ch2, kCh3Temperature, quint8(qint8(integer)), quint16(fraction));
}

QString toHex(const QByteArray &bytes)
{
    // Lowercase pairs separated by one space: bytes 0x02 0x31 give "02 31".
    return QString::fromLatin1(bytes.toHex(' '));
}

std::optional<QByteArray> fromHex(const QString &text)
{
    QByteArray out;
    int nibbles = 0;
    int acc = 0;
    for (const QChar c : text) {
        // Whitespace is allowed only between whole bytes; "0231" without separators is accepted as
        // well.
        if (c.isSpace()) {
            if (nibbles % 2)
                return std::nullopt; // "1 2" is not a byte
            continue;
        }
        int v = -1;
        const ushort u = c.unicode();
        if (u >= '0' && u <= '9')
            v = u - '0';
        else if (u >= 'a' && u <= 'f')
            v = u - 'a' + 10;
        else if (u >= 'A' && u <= 'F')
            v = u - 'A' + 10;
        if (v < 0)
            return std::nullopt;
        // Two nibbles, high first, make one byte: "3f" gives 3*16 + 15 = 63.
        acc = acc * 16 + v;
        if (++nibbles % 2 == 0) {
            out.append(char(acc));
            acc = 0;
        }
    }
    // A dangling final digit is rejected; empty or all-whitespace text gives an empty array, not
    // nullopt.
    if (nibbles % 2)
        return std::nullopt;
    return out;
}

std::optional<int> parseReportId(const QString &text)
{
    // Reuses toInteger's string path: surrounding whitespace is trimmed, decimal and 0x-hex are
    // accepted, and the value must be 0 to 255.
    const auto n = toInteger(QJsonValue(text));
    if (n && *n >= 0 && *n <= 255)
        return int(*n);
    return std::nullopt;
}

} // namespace hidsim
