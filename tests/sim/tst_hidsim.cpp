// The simulated board through the real hidapi entry points, as the program
// uses them.

#include "testmain.h"

#include "sim/simcontrol.h"

#include <cerrno>
#include <cstring>
#include <hidapi/hidapi.h>

#include <QDir>
#include <QFile>

#include <atomic>
#include <thread>
#include <time.h>
#include <vector>

using hidsim::Controller;
using hidsim::Device;

namespace
{

// The watchdog interface's vendor and product ids; Handle and most tests open with this pair, and
// badControlFiles expects a control file without ids to come out with them.
constexpr unsigned short kVid = hidsim::kVendorId;
constexpr unsigned short kPid = hidsim::kWatchdogProductId;

// A NULL pointer becomes a null QString, so the isEmpty checks on hid_error text also treat a
// missing message as empty.
QString fromWide(const wchar_t *w)
{
    return w ? QString::fromWCharArray(w) : QString();
}

// A copy of one hid_device_info node, so it stays usable after the list is freed; std::optional
// keeps a NULL string apart from an empty one.
struct EnumEntry {
    QString path;
    std::optional<QString> serial;
    std::optional<QString> manufacturer;
    std::optional<QString> product;
    int interfaceNumber;
    unsigned short vid;
    unsigned short pid;
};

// Walks hidapi's linked list in the order it was returned and copies every node, then frees the
// whole list, so no caller ever holds hidapi memory. A vid or pid of 0 matches any value, as the
// filter test shows.
QVector<EnumEntry> enumerate(unsigned short vid, unsigned short pid)
{
    QVector<EnumEntry> out;
    hid_device_info *list = hid_enumerate(vid, pid);
    for (hid_device_info *i = list; i; i = i->next) {
        // Maps NULL to std::nullopt instead of an empty QString, which lets tests assert that a
        // string is absent, not just blank.
        auto opt = [](const wchar_t *w) {
            return w ? std::optional<QString>(fromWide(w)) : std::nullopt;
        };
        // The path is a char string in hidapi, hence the local 8-bit decoding; the wide strings go
        // through fromWide.
        out.append({QString::fromLocal8Bit(i->path), opt(i->serial_number),
                    opt(i->manufacturer_string), opt(i->product_string), i->interface_number,
                    i->vendor_id, i->product_id});
    }
    // Safe to free here because every field was copied into QStrings above; a null list (no match)
    // goes straight through.
    hid_free_enumeration(list);
    return out;
}

// Only the paths, in enumeration order, so whole lists can be compared in one QCOMPARE.
QStringList paths(const QVector<EnumEntry> &entries)
{
    QStringList out;
    for (const auto &e : entries)
        out << e.path;
    return out;
}

// Microseconds on CLOCK_MONOTONIC, the same scale the record timestamps use; for example tv_sec 5
// and tv_nsec 2500 give 5000000 + 2 = 5000002.
qint64 monotonicNowUsec()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return qint64(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// Opens by serial and closes on scope exit.
struct Handle {
    // hid_open may return null; callers must check dev before using the handle.
    explicit Handle(const wchar_t *serial, unsigned short pid = kPid)
        : dev(hid_open(kVid, pid, serial))
    {
    }
    // Closes only a handle that opened, so a failed open leaves no close record, which
    // openPicksFirstMatchingInterface counts on.
    ~Handle()
    {
        if (dev)
            hid_close(dev);
    }
    // Copying is deleted so each handle is closed exactly once.
    Handle(const Handle &) = delete;
    Handle &operator=(const Handle &) = delete;
    hid_device *dev;
};

} // namespace

// Drives the simulated board only through hidapi calls, checking both the return values and the
// open, close, write and feature-report records the simulator logs.
class TestHidSim : public QObject
{
    Q_OBJECT

private:
    // Writes the control files that the hidapi calls in this process read back; init checks that
    // its directory is not empty.
    Controller sim{Controller::defaultDir()};

    // Writes raw bytes straight into the devices folder, bypassing plug, so malformed or oddly
    // named files can be planted. A failed QVERIFY here returns only from this helper, but the
    // failure is still reported.
    void writeControlFile(const QString &name, const QByteArray &content)
    {
        QDir().mkpath(sim.devicesDir());
        QFile f(sim.devicesDir() + QLatin1Char('/') + name);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(content);
    }

private slots:
    // Qt runs this before every test function and every data row: no devices, no records, no init
    // fault, and hid_init must succeed again.
    void init()
    {
        QVERIFY(!sim.dir().isEmpty());
        sim.unplugAll();
        sim.clearRecords();
        sim.setInitFails(false);
        QCOMPARE(hid_init(), 0);
    }

    // Missing strings come out as NULL, one entry per interface, file order.
    void enumerationListsInterfacesWithTheirStrings()
    {
        // a and b share serial SN1 and differ only by interface number, like two interfaces of one
        // board.
        Device a = Device::torva(QStringLiteral("a"), QStringLiteral("SN1"));
        Device b = Device::torva(QStringLiteral("b"), QStringLiteral("SN1"));
        b.interfaceNumber = 1;
        Device c = Device::selk(QStringLiteral("c"), std::nullopt);
        // With the manufacturer reset and a selk built with no serial, both strings must come back
        // NULL.
        c.manufacturer.reset();
        c.product = QStringLiteral("Something Else");
        c.path = QStringLiteral("/dev/hidraw7");
        // Plugged in the order c, b, a, yet listed a, b, c: the order follows the device ids, not
        // the plug order. c's custom path replaces the default sim/ form.
        QVERIFY(sim.plug(c));
        QVERIFY(sim.plug(b));
        QVERIFY(sim.plug(a));

        const auto list = enumerate(kVid, kPid);
        QCOMPARE(paths(list), (QStringList{"sim/a", "sim/b", "/dev/hidraw7"}));
        QCOMPARE(list[0].serial, std::optional<QString>(QStringLiteral("SN1")));
        QCOMPARE(list[1].serial, std::optional<QString>(QStringLiteral("SN1")));
        QCOMPARE(list[0].interfaceNumber, 0);
        QCOMPARE(list[1].interfaceNumber, 1);
        QCOMPARE(list[0].manufacturer, std::optional<QString>(QStringLiteral("Tolsen")));
        QCOMPARE(list[0].product, std::optional<QString>(QStringLiteral("WDG HID Interface")));
        QVERIFY(!list[2].serial);
        QVERIFY(!list[2].manufacturer);
        QCOMPARE(list[2].product, std::optional<QString>(QStringLiteral("Something Else")));
    }

    // 0 in either column is a wildcard; "any" lists all three devices, ordered by id.
    void enumerationFiltersByVendorAndProduct_data()
    {
        QTest::addColumn<int>("vid");
        QTest::addColumn<int>("pid");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("any") << 0 << 0 << QStringList{"sim/dfu", "sim/other", "sim/wdg"};
        QTest::newRow("vendor only") << 0x0483 << 0 << QStringList{"sim/dfu", "sim/wdg"};
        QTest::newRow("product only") << 0 << 0x5678 << QStringList{"sim/other"};
        QTest::newRow("watchdog") << 0x0483 << 0xA26D << QStringList{"sim/wdg"};
        QTest::newRow("dfu") << 0x0483 << 0xA26E << QStringList{"sim/dfu"};
        QTest::newRow("no match") << 0x1234 << 0xA26D << QStringList{};
    }

    void enumerationFiltersByVendorAndProduct()
    {
        QFETCH(int, vid);
        QFETCH(int, pid);
        QFETCH(QStringList, expected);
        // Three devices that differ only in ids: dfu has the DFU product id, other has a foreign
        // vendor and product, and wdg keeps the defaults.
        Device dfu = Device::torva(QStringLiteral("dfu"), QStringLiteral("D1"));
        dfu.productId = hidsim::kDfuProductId;
        Device other = Device::torva(QStringLiteral("other"), QStringLiteral("O1"));
        other.vendorId = 0x1234;
        other.productId = 0x5678;
        QVERIFY(sim.plug(dfu));
        QVERIFY(sim.plug(other));
        QVERIFY(sim.plug(Device::torva(QStringLiteral("wdg"), QStringLiteral("W1"))));

        hid_device_info *list = hid_enumerate(quint16(vid), quint16(pid));
        // A search with no match must return a null list pointer, not an empty one.
        QCOMPARE(list == nullptr, expected.isEmpty());
        hid_free_enumeration(list);
        QCOMPARE(paths(enumerate(quint16(vid), quint16(pid))), expected);
    }

    // With VARNAK_SIM_DIR empty or unset, the library sees no devices, yet hid_init still reports
    // success. Restoring the variable brings the plugged device back, because its control file was
    // never removed.
    void noControlDirectoryMeansNoDevices()
    {
        QVERIFY(sim.plug(Device::torva(QStringLiteral("a"), QStringLiteral("SN1"))));
        const QByteArray saved = qgetenv("VARNAK_SIM_DIR");
        qputenv("VARNAK_SIM_DIR", "");
        QVERIFY(hid_enumerate(0, 0) == nullptr);
        QVERIFY(hid_open(kVid, kPid, nullptr) == nullptr);
        qunsetenv("VARNAK_SIM_DIR");
        QVERIFY(hid_enumerate(0, 0) == nullptr);
        QCOMPARE(hid_init(), 0);
        qputenv("VARNAK_SIM_DIR", saved);
        QCOMPARE(enumerate(0, 0).size(), 1);
    }

    void openPicksFirstMatchingInterface_data()
    {
        // A QString cannot carry a null pointer, so "<null>" stands for passing NULL to hid_open.
        QTest::addColumn<QString>("serial"); // "<null>" = NULL pointer
        QTest::addColumn<int>("pid");
        QTest::addColumn<QString>("openedId"); // empty = open fails
        QTest::newRow("null serial: first interface") << "<null>" << 0xA26D << "a0";
        QTest::newRow("serial on two interfaces: first") << "SN1" << 0xA26D << "a0";
        QTest::newRow("second board") << "SN2" << 0xA26D << "b";
        QTest::newRow("unknown serial") << "SN9" << 0xA26D << "";
        // An empty serial must not match device c, whose serial is missing.
        QTest::newRow("empty serial matches no missing one") << "" << 0xA26D << "";
        QTest::newRow("serial is case-sensitive") << "sn2" << 0xA26D << "";
        QTest::newRow("wrong product") << "SN1" << 0xA26E << "";
    }

    // a1 is plugged before a0 with the same serial, but a0 is opened: the first match is taken in
    // id order, and a0 sorts before a1. c has no serial at all.
    void openPicksFirstMatchingInterface()
    {
        QFETCH(QString, serial);
        QFETCH(int, pid);
        QFETCH(QString, openedId);
        Device a1 = Device::torva(QStringLiteral("a1"), QStringLiteral("SN1"));
        a1.interfaceNumber = 1;
        QVERIFY(sim.plug(a1));
        QVERIFY(sim.plug(Device::torva(QStringLiteral("a0"), QStringLiteral("SN1"))));
        QVERIFY(sim.plug(Device::selk(QStringLiteral("b"), QStringLiteral("SN2"))));
        QVERIFY(sim.plug(Device::torva(QStringLiteral("c"), std::nullopt)));

        // w lives outside the inner block because the Handle gets a pointer into its buffer.
        const std::wstring w = serial.toStdWString();
        {
            Handle h(serial == QLatin1String("<null>") ? nullptr : w.c_str(), quint16(pid));
            QCOMPARE(h.dev != nullptr, !openedId.isEmpty());
            if (!h.dev)
                QVERIFY(!fromWide(hid_error(nullptr)).isEmpty());
        }
        // Each attempt leaves exactly one open record; a failed one names the device "-" and has
        // result -1.
        const auto opens = sim.records(QStringLiteral("open"));
        QCOMPARE(opens.size(), 1);
        QCOMPARE(opens[0].result, openedId.isEmpty() ? -1 : 0);
        QCOMPARE(opens[0].device, openedId.isEmpty() ? QStringLiteral("-") : openedId);
        const auto closes = sim.records(QStringLiteral("close"));
        QCOMPARE(closes.size(), openedId.isEmpty() ? 0 : 1);
    }

    // A node the user may not open: still enumerated, opening fails with
    // errno EACCES and the hidraw backend's text, by serial and by path.
    void openDeniedAsTheHidrawBackend()
    {
        Device denied = Device::torva(QStringLiteral("denied"), QStringLiteral("SN1"));
        // The fault makes the node behave as one the user may not open.
        denied.faults.openDenied = true;
        QVERIFY(sim.plug(denied));
        hid_device_info *list = hid_enumerate(kVid, kPid);
        QVERIFY(list);
        hid_free_enumeration(list);
        // Cleared first, so the check proves that hid_open set EACCES and that it was not left
        // over.
        errno = 0;
        QVERIFY(hid_open(kVid, kPid, L"SN1") == nullptr);
        QCOMPARE(errno, EACCES);
        // The message names the path, not the serial, even when opening by serial.
        const QString expected =
            QStringLiteral("Failed to open a device with path 'sim/denied': ") +
            QString::fromLocal8Bit(std::strerror(EACCES));
        QCOMPARE(fromWide(hid_error(nullptr)), expected);
        QVERIFY(hid_open_path("sim/denied") == nullptr);
        QCOMPARE(fromWide(hid_error(nullptr)), expected);
        // One open record for the open by serial and one for the open by path.
        QCOMPARE(sim.records(QStringLiteral("open")).size(), 2);
        // A failure of another kind says something else.
        QVERIFY(hid_open(kVid, kPid, L"SN-NONE") == nullptr);
        QVERIFY(
            !fromWide(hid_error(nullptr)).contains(QString::fromLocal8Bit(std::strerror(EACCES))));
    }

    void openFaultFailsOnlyThatInterface()
    {
        Device bad = Device::torva(QStringLiteral("bad"), QStringLiteral("SN1"));
        // Only this interface fails; the good board beside it must still open both ways.
        bad.faults.openFails = true;
        QVERIFY(sim.plug(bad));
        QVERIFY(sim.plug(Device::torva(QStringLiteral("good"), QStringLiteral("SN2"))));

        QVERIFY(hid_open(kVid, kPid, L"SN1") == nullptr);
        QVERIFY(!fromWide(hid_error(nullptr)).isEmpty());
        QVERIFY(hid_open_path("sim/bad") == nullptr);
        {
            Handle good(L"SN2");
            QVERIFY(good.dev);
        }
        hid_device *byPath = hid_open_path("sim/good");
        QVERIFY(byPath);
        hid_close(byPath);
        QVERIFY(hid_open_path("sim/none") == nullptr);
        // An unknown path and a null path both fail and log "- open -1", the last two entries
        // below.
        QVERIFY(hid_open_path(nullptr) == nullptr);

        QStringList log;
        // Enumerate records are left out so the log holds only the opens and closes, in call
        // order.
        for (const auto &r : sim.records())
            if (r.op != QLatin1String("enumerate"))
                log << QStringLiteral("%1 %2 %3").arg(r.device, r.op).arg(r.result);
        QCOMPARE(log, (QStringList{"bad open -1", "bad open -1", "good open 0", "good close 0",
                                   "good open 0", "good close 0", "- open -1", "- open -1"}));
    }

    void featureReportReads_data()
    {
        QTest::addColumn<int>("reportId");
        QTest::addColumn<int>("bufferLength");
        // INT_MIN means no forced result; any other value replaces the simulated return value.
        QTest::addColumn<int>("forcedResult"); // INT_MIN = no fault
        QTest::addColumn<int>("expected");
        QTest::addColumn<QByteArray>("expectedBytes"); // what lands in the buffer
        // 17 bytes: report id 0x02 followed by 16 text bytes.
        const QByteArray ver = QByteArray("\x02") + "1.2U 0123456789A";
        const QByteArray status = hidsim::temperatureStatus(1, 0, 23.5);
        QTest::newRow("VER") << 2 << 17 << INT_MIN << 17 << ver;
        QTest::newRow("status") << 4 << 17 << INT_MIN << 17 << status;
        // The count is capped at the buffer length: 5 of 17 bytes.
        QTest::newRow("short buffer") << 2 << 5 << INT_MIN << 5 << ver.left(5);
        QTest::newRow("long buffer") << 4 << 64 << INT_MIN << 17 << status;
        // Report 3 is not defined, so the call fails and only the id byte the caller wrote stays
        // in the buffer.
        QTest::newRow("missing report") << 3 << 17 << INT_MIN << -1 << QByteArray("\x03", 1);
        QTest::newRow("VER returns 5") << 2 << 17 << 5 << 5 << ver.left(5);
        QTest::newRow("VER returns -1") << 2 << 17 << -1 << -1 << QByteArray("\x02", 1);
        QTest::newRow("VER returns 0") << 2 << 17 << 0 << 0 << QByteArray("\x02", 1);
        // A forced 40 is capped at the 10-byte buffer.
        QTest::newRow("forced beyond buffer") << 4 << 10 << 40 << 10 << status.left(10);
        // A forced 20 on a 17-byte report fills bytes 17 to 19 with zeros.
        QTest::newRow("forced beyond report pads zeros")
            << 2 << 20 << 20 << 20 << ver + QByteArray(3, '\0');
        // A forced count on an undefined report returns the id followed by zeros.
        QTest::newRow("fault on missing report")
            << 3 << 17 << 4 << 4 << QByteArray("\x03\0\0\0", 4);
    }

    // The bytes past the returned count must stay as the caller left them.
    void featureReportReads()
    {
        QFETCH(int, reportId);
        QFETCH(int, bufferLength);
        QFETCH(int, forcedResult);
        QFETCH(int, expected);
        QFETCH(QByteArray, expectedBytes);
        Device d = Device::torva(QStringLiteral("t"), QStringLiteral("SN1"));
        d.setStatus(hidsim::temperatureStatus(1, 0, 23.5));
        if (forcedResult != INT_MIN)
            d.faults.featureResult[reportId] = forcedResult;
        QVERIFY(sim.plug(d));

        Handle h(L"SN1");
        QVERIFY(h.dev);
        QCOMPARE(hid_set_nonblocking(h.dev, 1), 0);
        // Eight extra bytes of 0xAA beyond the length passed in catch any write past the buffer or
        // past the returned count.
        QByteArray buf(bufferLength + 8, char(0xAA));
        // As in hidapi, byte 0 carries the requested report id.
        buf[0] = char(reportId);
        const int n = hid_get_feature_report(h.dev, reinterpret_cast<unsigned char *>(buf.data()),
                                             size_t(bufferLength));
        QCOMPARE(n, expected);
        QCOMPARE(buf.left(expectedBytes.size()), expectedBytes);
        const QByteArray untouched = buf.mid(expectedBytes.size());
        QCOMPARE(untouched, QByteArray(untouched.size(), char(0xAA)));
        // A failure must leave an error text other than the plain errno "Success" text.
        if (n < 0)
            QVERIFY(fromWide(hid_error(h.dev)) != QLatin1String("Success"));

        const auto reads = sim.records(QStringLiteral("get_feature"));
        QCOMPARE(reads.size(), 1);
        QCOMPARE(reads[0].result, expected);
        // The record holds the returned bytes on success, otherwise only the requested id.
        QCOMPARE(reads[0].data,
                 expected > 0 ? expectedBytes.left(expected) : QByteArray(1, char(reportId)));
    }

    void writesReturnLengthOrForcedResultAndAreRecorded_data()
    {
        QTest::addColumn<int>("forced"); // INT_MIN = no fault
        QTest::addColumn<int>("expected");
        QTest::newRow("normal") << INT_MIN << 2;
        QTest::newRow("short write") << 1 << 1;
        QTest::newRow("failed write") << -1 << -1;
        // A forced 64 is capped at the 2 bytes given.
        QTest::newRow("never more than given") << 64 << 2;
    }

    void writesReturnLengthOrForcedResultAndAreRecorded()
    {
        QFETCH(int, forced);
        QFETCH(int, expected);
        Device d = Device::torva(QStringLiteral("torva1"), QStringLiteral("SN1"));
        if (forced != INT_MIN)
            d.faults.writeResult = forced;
        QVERIFY(sim.plug(d));

        // before and after bracket both writes, so the recorded timestamps must fall between them.
        const qint64 before = monotonicNowUsec();
        Handle h(L"SN1");
        QVERIFY(h.dev);
        const unsigned char ping[] = {0x01, 0x01};
        const unsigned char reset[] = {0x01, 0x02};
        QCOMPARE(hid_write(h.dev, ping, sizeof ping), expected);
        QCOMPARE(hid_write(h.dev, reset, sizeof reset), expected);
        const qint64 after = monotonicNowUsec();

        const auto writes = sim.records(QStringLiteral("write"));
        QCOMPARE(writes.size(), 2);
        QCOMPARE(writes[0].device, QStringLiteral("torva1"));
        QCOMPARE(writes[0].data, QByteArray("\x01\x01", 2));
        QCOMPARE(writes[1].data, QByteArray("\x01\x02", 2));
        QCOMPARE(writes[1].result, expected);
        // Filters the records by payload; only the reset command matches.
        QCOMPARE(sim.writes(QByteArray("\x01\x02", 2)).size(), 1);
        // Timestamps are on the monotonic clock of the caller, in order.
        QVERIFY(writes[0].usec >= before);
        QVERIFY(writes[1].usec >= writes[0].usec);
        QVERIFY(writes[1].usec <= after);

        // The raw record file holds one line per call: time in microseconds, device, operation,
        // result, then the data in hex.
        QFile log(sim.recordFile());
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = log.readAll().split('\n');
        QVERIFY(lines.contains(QByteArray::number(writes[1].usec) + " torva1 write " +
                               QByteArray::number(expected) + " 01 02"));
    }

    // A slow board answers its feature reports late, without holding up
    // the other calls; the delay survives the round trip through the file.
    void featureDelay()
    {
        Device d = Device::torva(QStringLiteral("slow"), QStringLiteral("S1"));
        d.faults.featureDelayMs = 300;
        sim.plug(d);
        QCOMPARE(sim.device(QStringLiteral("slow"))->faults.featureDelayMs, 300);
        Handle h(L"S1");
        QVERIFY(h.dev);
        unsigned char buf[17] = {0x02};
        const qint64 start = monotonicNowUsec();
        QCOMPARE(hid_get_feature_report(h.dev, buf, sizeof buf), 17);
        // 300 ms is 300000 microseconds; the read must not return sooner.
        QVERIFY(monotonicNowUsec() - start >= 300000);
        const unsigned char cmd[2] = {0x01, 0x01};
        const qint64 writeStart = monotonicNowUsec();
        QCOMPARE(hid_write(h.dev, cmd, sizeof cmd), 2);
        // The write on the same handle is not delayed.
        QVERIFY(monotonicNowUsec() - writeStart < 300000);
    }

    void badBuffersFailCleanly()
    {
        QVERIFY(sim.plug(Device::torva(QStringLiteral("t"), QStringLiteral("SN1"))));
        Handle h(L"SN1");
        QVERIFY(h.dev);
        unsigned char buf[17] = {2};
        // Null or zero-length buffers and null handles must return -1.
        QCOMPARE(hid_write(h.dev, nullptr, 2), -1);
        QCOMPARE(hid_write(h.dev, buf, 0), -1);
        QCOMPARE(hid_get_feature_report(h.dev, nullptr, 17), -1);
        QCOMPARE(hid_get_feature_report(h.dev, buf, 0), -1);
        QCOMPARE(hid_write(nullptr, buf, 2), -1);
        QCOMPARE(hid_get_feature_report(nullptr, buf, 17), -1);
        QCOMPARE(hid_set_nonblocking(nullptr, 1), -1);
        // Closing a null handle must simply do nothing.
        hid_close(nullptr);
        // The handle still works after the bad calls.
        QCOMPARE(hid_get_feature_report(h.dev, buf, sizeof buf), 17);
    }

    void unpluggedHandleFails()
    {
        QVERIFY(sim.plug(Device::torva(QStringLiteral("t"), QStringLiteral("SN1"))));
        Handle h(L"SN1");
        QVERIFY(h.dev);
        unsigned char buf[17] = {2};
        QCOMPARE(hid_get_feature_report(h.dev, buf, sizeof buf), 17);

        // Changing a plugged device keeps its handles alive.
        auto changed = sim.device(QStringLiteral("t"));
        QVERIFY(changed);
        // statusReport(1, 1) makes byte 1 of report 4 equal 1, which proves the re-plugged status
        // reached the open handle.
        changed->setStatus(hidsim::statusReport(1, 1));
        QVERIFY(sim.plug(*changed));
        buf[0] = 4;
        QCOMPARE(hid_get_feature_report(h.dev, buf, sizeof buf), 17);
        QCOMPARE(buf[1], 1);

        // After unplugging, every call on the old handle fails, and its error text mentions the
        // disconnect.
        QVERIFY(sim.unplug(QStringLiteral("t")));
        const unsigned char ping[] = {0x01, 0x01};
        QCOMPARE(hid_write(h.dev, ping, sizeof ping), -1);
        buf[0] = 2;
        QCOMPARE(hid_get_feature_report(h.dev, buf, sizeof buf), -1);
        QCOMPARE(hid_set_nonblocking(h.dev, 1), -1);
        QVERIFY(fromWide(hid_error(h.dev)).contains(QLatin1String("disconnected")));

        // Plugged in again: the old handle stays dead, a new one works.
        QVERIFY(sim.plug(Device::torva(QStringLiteral("t"), QStringLiteral("SN1"))));
        QCOMPARE(hid_write(h.dev, ping, sizeof ping), -1);
        Handle fresh(L"SN1");
        QVERIFY(fresh.dev);
        QCOMPARE(hid_write(fresh.dev, ping, sizeof ping), 2);

        // Three pings: the dead handle after unplug (-1), the dead handle after re-plug (-1), and
        // the fresh handle (2).
        const auto writes = sim.writes(QByteArray("\x01\x01", 2));
        QCOMPARE(writes.size(), 3);
        QCOMPARE(writes[0].result, -1);
        QCOMPARE(writes[2].result, 2);
    }

    void initFaultFailsEverything()
    {
        QVERIFY(sim.plug(Device::torva(QStringLiteral("t"), QStringLiteral("SN1"))));
        // While the init fault is set, hid_init, enumeration and opening all fail; clearing it
        // restores all three.
        QVERIFY(sim.setInitFails(true));
        QCOMPARE(hid_init(), -1);
        QVERIFY(!fromWide(hid_error(nullptr)).isEmpty());
        QVERIFY(hid_enumerate(0, 0) == nullptr);
        QVERIFY(hid_open(kVid, kPid, nullptr) == nullptr);
        QCOMPARE(sim.records(QStringLiteral("init")).value(0).result, -1);
        QVERIFY(sim.setInitFails(false));
        QCOMPARE(hid_init(), 0);
        QCOMPARE(enumerate(kVid, kPid).size(), 1);
    }

    void unsupportedCallsFailCleanly()
    {
        QVERIFY(sim.plug(Device::torva(QStringLiteral("t"), QStringLiteral("SN1"))));
        Handle h(L"SN1");
        QVERIFY(h.dev);
        unsigned char buf[64] = {4};
        wchar_t text[64] = {};
        const QString notSupported = QStringLiteral("not supported by the simulated board");
        // Every unsupported call gives -1 or null and the same error text, whether the handle is
        // real or null.
        for (hid_device *dev : {h.dev, static_cast<hid_device *>(nullptr)}) {
            QCOMPARE(hid_read(dev, buf, sizeof buf), -1);
            QCOMPARE(hid_read_timeout(dev, buf, sizeof buf, 10), -1);
            QCOMPARE(hid_send_feature_report(dev, buf, sizeof buf), -1);
            QCOMPARE(hid_get_input_report(dev, buf, sizeof buf), -1);
            QCOMPARE(hid_get_manufacturer_string(dev, text, 64), -1);
            QCOMPARE(hid_get_product_string(dev, text, 64), -1);
            QCOMPARE(hid_get_serial_number_string(dev, text, 64), -1);
            QCOMPARE(hid_get_indexed_string(dev, 1, text, 64), -1);
            QVERIFY(hid_get_device_info(dev) == nullptr);
            QCOMPARE(fromWide(hid_error(dev)), notSupported);
        }
        QVERIFY(hid_version() != nullptr);
        // The version reported must match the hidapi header this test was built with.
        QCOMPARE(hid_version()->minor, HID_API_VERSION_MINOR);
        QCOMPARE(QByteArray(hid_version_str()), QByteArray(HID_API_VERSION_STR));
        QCOMPARE(hid_exit(), 0);
    }

    // Whatever lands in the control folder, nothing crashes; a file that is
    // not a JSON object is no device, a bad field keeps its default.
    void badControlFiles_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("present");
        QTest::addColumn<QString>("serial"); // "<none>" = missing
        QTest::addColumn<int>("verResult");  // hid_get_feature_report(0x02)

        QTest::newRow("empty file") << "x.json" << QByteArray() << false << "" << 0;
        QTest::newRow("not json") << "x.json" << QByteArray("vendor_id=1") << false << "" << 0;
        QTest::newRow("truncated")
            << "x.json" << QByteArray("{\"serial\": \"S") << false << "" << 0;
        QTest::newRow("array") << "x.json" << QByteArray("[1,2]") << false << "" << 0;
        QTest::newRow("number") << "x.json" << QByteArray("42") << false << "" << 0;
        QTest::newRow("binary") << "x.json" << QByteArray("\xff\xfe\0{\x01", 5) << false << "" << 0;
        QTest::newRow("deep nesting")
            << "x.json" << QByteArray(5000, '[') + QByteArray(5000, ']') << false << "" << 0;
        // The framing around kMaxControlFileSize bytes of padding pushes the file over the limit.
        QTest::newRow("too big") << "x.json"
                                 << "{\"serial\":\"S\",\"pad\":\"" +
                                        QByteArray(hidsim::kMaxControlFileSize, 'a') + "\"}"
                                 << false << "" << 0;
        // An object with no fields is a device with default ids and no serial; its VER read fails
        // because it has no reports.
        QTest::newRow("empty object: defaults, no reports")
            << "x.json" << QByteArray("{}") << true << "<none>" << -1;
        QTest::newRow("wrong types keep defaults")
            << "x.json"
            << QByteArray("{\"vendor_id\": \"abc\", \"product_id\": [1], \"serial\": 5,"
                          " \"interface_number\": \"x\", \"feature_reports\": 7, \"faults\": 3}")
            << true << "<none>" << -1;
        // 70000 is above an unsigned 16-bit range, -1 is below it and 1e300 is not a usable
        // integer, so each field keeps its default.
        QTest::newRow("out of range ids keep defaults")
            << "x.json"
            << QByteArray("{\"vendor_id\": 70000, \"product_id\": -1, \"serial\": \"S\","
                          " \"interface_number\": 1e300}")
            << true << "S" << -1;
        // "02 3" has an odd digit count, 300 is above a one-byte report id, x is not a number and
        // 4 is not a string, so no report survives.
        QTest::newRow("bad hex report left out")
            << "x.json"
            << QByteArray("{\"serial\": \"S\", \"feature_reports\": {\"2\": \"02 3\","
                          " \"300\": \"01\", \"x\": \"01\", \"4\": 4}}")
            << true << "S" << -1;
        // Ids may be written in 0x hex, and report bytes may be grouped; "0231 2e" gives three
        // bytes.
        QTest::newRow("hex strings accepted")
            << "x.json"
            << QByteArray("{\"vendor_id\": \"0x0483\", \"product_id\": \"0xa26d\", \"serial\":"
                          " \"S\", \"feature_reports\": {\"0x02\": \"0231 2e\"}}")
            << true << "S" << 3;
        // The fault entries have the wrong types, so the report still reads normally and returns
        // its 2 bytes.
        QTest::newRow("bad faults ignored")
            << "x.json"
            << QByteArray("{\"serial\": \"S\", \"feature_reports\": {\"2\": \"02 31\"},"
                          " \"faults\": {\"open_fails\": \"yes\", \"feature_result\":"
                          " {\"2\": \"many\", \"y\": 1}, \"write_result\": {}}}")
            << true << "S" << 2;
        // A name with a space, a leading dot or a suffix after .json must not be taken as a
        // device.
        QTest::newRow("invalid file name ignored")
            << "bad id.json" << QByteArray("{\"serial\": \"S\"}") << false << "" << 0;
        QTest::newRow("hidden file ignored")
            << ".x.json" << QByteArray("{\"serial\": \"S\"}") << false << "" << 0;
        QTest::newRow("temporary file ignored")
            << "x.json.Ab12Cd" << QByteArray("{\"serial\": \"S\"}") << false << "" << 0;
    }

    void badControlFiles()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        QFETCH(bool, present);
        QFETCH(QString, serial);
        QFETCH(int, verResult);
        // The file is written raw, skipping the checks in Controller::plug.
        writeControlFile(name, content);
        // A directory with a device name must not count either.
        QDir().mkpath(sim.devicesDir() + QStringLiteral("/dir.json"));

        const auto list = enumerate(0, 0);
        QCOMPARE(list.size(), present ? 1 : 0);
        // Ids of 0 and a null serial open whatever device is present.
        hid_device *dev = hid_open(0, 0, nullptr);
        QCOMPARE(dev != nullptr, present);
        if (!present)
            return;
        QCOMPARE(list[0].vid, kVid);
        QCOMPARE(list[0].pid, kPid);
        QCOMPARE(list[0].serial.value_or(QStringLiteral("<none>")), serial);
        unsigned char buf[17] = {2};
        QCOMPARE(hid_get_feature_report(dev, buf, sizeof buf), verResult);
        const unsigned char ping[] = {0x01, 0x01};
        // The write succeeds even on a device built from a sparse file.
        QCOMPARE(hid_write(dev, ping, sizeof ping), 2);
        hid_close(dev);
    }

    // A control file replaced mid-run: every call sees a whole old or new
    // device; handles work from several threads; record lines never mix.
    void concurrentCallersAndChanges()
    {
        // Three threads each open, ping, read status report 4 and close 60 times, while this
        // thread rewrites the same control file.
        QVERIFY(sim.plug(Device::torva(QStringLiteral("t"), QStringLiteral("SN1"))));
        constexpr int kThreads = 3;
        constexpr int kRounds = 60;
        std::atomic<int> opened{0};
        std::atomic<int> badReads{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&]() {
                for (int i = 0; i < kRounds; ++i) {
                    hid_device *dev = hid_open(kVid, kPid, L"SN1");
                    if (!dev) {
                        // Fetching the error text on both paths puts hid_error under concurrent
                        // use too.
                        hid_error(nullptr);
                        continue;
                    }
                    ++opened;
                    const unsigned char ping[] = {0x01, 0x01};
                    hid_write(dev, ping, sizeof ping);
                    unsigned char buf[17] = {4};
                    const int n = hid_get_feature_report(dev, buf, sizeof buf);
                    // A read must either fail with -1 or return a whole 17-byte report still
                    // carrying id 4; anything else means a torn device was seen.
                    if (n != -1 && (n != 17 || buf[0] != 4))
                        ++badReads;
                    hid_error(dev);
                    hid_close(dev);
                }
            });
        }
        // A second controller on the same folder acts as an outside writer. Every tenth round
        // unplugs the board, at i = 9, 19, …, 59, so six times, and the board ends unplugged.
        Controller control(sim.dir());
        for (int i = 0; i < kRounds; ++i) {
            Device d = Device::torva(QStringLiteral("t"), QStringLiteral("SN1"));
            d.setStatus(hidsim::statusReport(quint8(i), 0));
            control.plug(d);
            if (i % 10 == 9)
                control.unplug(QStringLiteral("t"));
        }
        for (auto &t : threads)
            t.join();

        QCOMPARE(badReads.load(), 0);
        QVERIFY(opened.load() > 0);
        QFile log(sim.recordFile());
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = log.readAll().split('\n');
        int parsed = 0;
        for (const QByteArray &line : lines) {
            if (line.isEmpty())
                continue;
            // Every non-empty line must parse, so lines written by different threads never
            // interleave.
            QVERIFY2(hidsim::parseRecord(line), line.constData());
            ++parsed;
        }
        QCOMPARE(parsed, sim.records().size());
        int successfulOpens = 0;
        for (const auto &r : sim.records(QStringLiteral("open")))
            successfulOpens += r.result == 0;
        // Each successful open in the log matches one counted open, and each open is matched by
        // one close.
        QCOMPARE(successfulOpens, opened.load());
        QCOMPARE(sim.records(QStringLiteral("close")).size(), opened.load());
    }
};

// The moc include that follows is needed because TestHidSim is declared with Q_OBJECT inside this
// .cpp file.
VARNAK_TEST_MAIN(TestHidSim)
#include "tst_hidsim.moc"
