// The simulated watchdog board: the hidapi C API implemented against control
// files in $VARNAK_SIM_DIR (format in sim/README.md). Linked by the tests in
// place of hidapi, or LD_PRELOADed into the real program.
//
// Every call re-reads the control files, so a tool or a test can plug, unplug
// and change boards while the program runs. One mutex guards the little state
// that lives in the process (open handles); the flashing worker calls in from
// its own thread.

#pragma GCC visibility push(default)
#include <hidapi/hidapi.h>
#pragma GCC visibility pop

#include "simdevice.h"
#include "simdfu.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

struct hid_device_ {
    QString id;       // control file of the interface this handle was opened on
    QString instance; // plug-in it was opened on
    std::wstring error;
};

namespace
{

using hidsim::Device;

constexpr char kDirVariable[] = "VARNAK_SIM_DIR";
constexpr char kDevicesFolder[] = "devices";
constexpr char kRecordFile[] = "record.log";
constexpr char kInitFailsFile[] = "init-fails";
// The record of a long demo run is moved aside once it passes this size, so
// months of pings cannot fill the disk.
constexpr off_t kRecordRotateSize = 64 * 1024 * 1024;
constexpr size_t kMaxReportLength = 4096;

constexpr wchar_t kNotSupported[] = L"not supported by the simulated board";
constexpr wchar_t kNoError[] = L"Success";

std::mutex &stateMutex()
{
    static std::mutex m;
    return m;
}

// Handles handed out and not yet closed; a call with any other pointer fails
// instead of touching freed memory.
std::set<hid_device *> &openHandles()
{
    static std::set<hid_device *> handles;
    return handles;
}

// hid_error(NULL) text. Per thread, so the pointer handed out stays valid
// while another thread fails.
thread_local std::wstring tGlobalError;

void setGlobalError(const std::wstring &text)
{
    tGlobalError = text;
}

QString simDir()
{
    return QFile::decodeName(qgetenv(kDirVariable));
}

bool initFails(const QString &dir)
{
    return !dir.isEmpty() &&
           QFileInfo::exists(dir + QLatin1Char('/') + QLatin1String(kInitFailsFile));
}

std::optional<Device> readDeviceFile(const QString &file, const QString &id)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly) || f.size() > hidsim::kMaxControlFileSize)
        return std::nullopt;
    return Device::fromJson(id, f.read(hidsim::kMaxControlFileSize));
}

// All plugged interfaces in enumeration order (file names sorted).
std::vector<Device> loadDevices(const QString &dir)
{
    std::vector<Device> out;
    if (dir.isEmpty())
        return out;
    const QDir devices(dir + QLatin1Char('/') + QLatin1String(kDevicesFolder));
    // The suffix is matched by hand: a name filter compiles a regular
    // expression in the process under test, which the real hidapi never does.
    const QStringList files = devices.entryList(QDir::Files | QDir::Readable, QDir::Name);
    for (const QString &name : files) {
        if (!name.endsWith(QLatin1String(".json")))
            continue;
        const QString id = name.chopped(5);
        if (!Device::isValidId(id))
            continue;
        if (auto d = readDeviceFile(devices.filePath(name), id))
            out.push_back(std::move(*d));
    }
    return out;
}

std::optional<Device> loadDevice(const QString &dir, const QString &id)
{
    if (dir.isEmpty())
        return std::nullopt;
    return readDeviceFile(dir + QLatin1Char('/') + QLatin1String(kDevicesFolder) +
                              QLatin1Char('/') + id + QLatin1String(".json"),
                          id);
}

// One line per exchange: "<usec> <device> <op> <result>[ <hex bytes>]".
// Opened, appended and closed each time: cheap enough for a ping every 2.5 s,
// and other processes (tests, the control tool) see every line at once.
void record(const QString &dir, const QString &device, const char *op, int result,
            const unsigned char *data = nullptr, size_t length = 0)
{
    if (dir.isEmpty())
        return;
    QByteArray line = QByteArray::number(hidsim::monotonicUsec());
    line += ' ';
    line += device.isEmpty() ? QByteArray("-") : device.toUtf8();
    line += ' ';
    line += op;
    line += ' ';
    line += QByteArray::number(result);
    if (data && length) {
        line += ' ';
        line +=
            QByteArray::fromRawData(reinterpret_cast<const char *>(data), int(length)).toHex(' ');
    }
    line += '\n';

    const QByteArray path = QFile::encodeName(dir + QLatin1Char('/') + QLatin1String(kRecordFile));
    const int fd = ::open(path.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    struct stat st {
    };
    if (::fstat(fd, &st) == 0 && st.st_size > kRecordRotateSize)
        ::rename(path.constData(), (path + ".1").constData());
    const char *p = line.constData();
    size_t left = size_t(line.size());
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n <= 0)
            break;
        p += n;
        left -= size_t(n);
    }
    ::close(fd);
}

wchar_t *dupWide(const std::optional<QString> &s)
{
    if (!s)
        return nullptr;
    const std::wstring w = s->toStdWString();
    auto *out = static_cast<wchar_t *>(std::malloc((w.size() + 1) * sizeof(wchar_t)));
    if (out)
        std::memcpy(out, w.c_str(), (w.size() + 1) * sizeof(wchar_t));
    return out;
}

bool matches(const Device &d, unsigned short vid, unsigned short pid)
{
    return (vid == 0 || d.vendorId == vid) && (pid == 0 || d.productId == pid);
}

hid_device *openDevice(const QString &dir, const Device &d)
{
    if (d.faults.openFails) {
        record(dir, d.id, "open", -1);
        setGlobalError(L"cannot open the simulated device (open fault)");
        return nullptr;
    }
    if (d.faults.openDenied) {
        record(dir, d.id, "open", -1);
        // The hidraw backend's text for a node the user may not open.
        setGlobalError(QStringLiteral("Failed to open a device with path '%1': %2")
                           .arg(d.effectivePath(), QString::fromLocal8Bit(std::strerror(EACCES)))
                           .toStdWString());
        errno = EACCES;
        return nullptr;
    }
    auto *dev = new hid_device_;
    dev->id = d.id;
    dev->instance = d.instance;
    openHandles().insert(dev);
    record(dir, d.id, "open", 0);
    setGlobalError(std::wstring());
    return dev;
}

// Looks up the device behind a handle; fails on a pointer that is not an open
// handle and on a device that has been unplugged since it was opened.
std::optional<Device> attached(const QString &dir, hid_device *dev)
{
    if (!dev || openHandles().count(dev) == 0) {
        setGlobalError(L"invalid device handle");
        return std::nullopt;
    }
    auto d = loadDevice(dir, dev->id);
    if (!d || d->instance != dev->instance) {
        dev->error = L"device disconnected";
        return std::nullopt;
    }
    return d;
}

bool isOpen(hid_device *dev)
{
    return dev && openHandles().count(dev) != 0;
}

void setNotSupported(hid_device *dev)
{
    if (isOpen(dev))
        dev->error = kNotSupported;
    else
        setGlobalError(kNotSupported);
}

// The simulated board stands in for hidapi in this process only: the programs
// it starts (health checks, repair commands) must not load it too. A library
// built with sanitizers cannot even be loaded into a program without their
// runtime. Other entries of LD_PRELOAD stay.
__attribute__((constructor)) void leaveChildrenAlone()
{
    const char *preload = std::getenv("LD_PRELOAD");
    if (!preload)
        return;
    QByteArray kept;
    for (const QByteArray &entry : QByteArray(preload).split(' ')) {
        for (const QByteArray &part : entry.split(':')) {
            if (part.isEmpty() || part.endsWith("/libvarnak_hidsim.so") ||
                part == "libvarnak_hidsim.so")
                continue;
            if (!kept.isEmpty())
                kept += ' ';
            kept += part;
        }
    }
    if (kept.isEmpty())
        unsetenv("LD_PRELOAD");
    else
        setenv("LD_PRELOAD", kept.constData(), 1);
}

} // namespace

extern "C" {

int hid_init(void)
{
    std::lock_guard<std::mutex> lock(stateMutex());
    const QString dir = simDir();
    if (initFails(dir)) {
        record(dir, QString(), "init", -1);
        setGlobalError(L"hid_init failed (simulated)");
        return -1;
    }
    setGlobalError(std::wstring());
    return 0;
}

int hid_exit(void)
{
    std::lock_guard<std::mutex> lock(stateMutex());
    return 0;
}

struct hid_device_info *hid_enumerate(unsigned short vendor_id, unsigned short product_id)
{
    std::lock_guard<std::mutex> lock(stateMutex());
    const QString dir = simDir();
    // Like hidapi, enumeration initialises the library first.
    if (initFails(dir)) {
        setGlobalError(L"hid_init failed (simulated)");
        return nullptr;
    }
    hid_device_info *head = nullptr;
    hid_device_info **tail = &head;
    int count = 0;
    for (const Device &d : loadDevices(dir)) {
        if (!matches(d, vendor_id, product_id))
            continue;
        auto *info = static_cast<hid_device_info *>(std::calloc(1, sizeof(hid_device_info)));
        if (!info)
            break;
        info->path = strdup(QFile::encodeName(d.effectivePath()).constData());
        info->vendor_id = d.vendorId;
        info->product_id = d.productId;
        info->serial_number = dupWide(d.serial);
        info->release_number = d.releaseNumber;
        info->manufacturer_string = dupWide(d.manufacturer);
        info->product_string = dupWide(d.product);
        info->usage_page = d.usagePage;
        info->usage = d.usage;
        info->interface_number = d.interfaceNumber;
        info->bus_type = HID_API_BUS_USB;
        *tail = info;
        tail = &info->next;
        ++count;
    }
    record(dir, QString(), "enumerate", count);
    setGlobalError(count ? std::wstring() : std::wstring(L"No HID devices found in the system."));
    return head;
}

void hid_free_enumeration(struct hid_device_info *devs)
{
    while (devs) {
        hid_device_info *next = devs->next;
        std::free(devs->path);
        std::free(devs->serial_number);
        std::free(devs->manufacturer_string);
        std::free(devs->product_string);
        std::free(devs);
        devs = next;
    }
}

hid_device *hid_open(unsigned short vendor_id, unsigned short product_id,
                     const wchar_t *serial_number)
{
    std::lock_guard<std::mutex> lock(stateMutex());
    const QString dir = simDir();
    if (initFails(dir)) {
        setGlobalError(L"hid_init failed (simulated)");
        return nullptr;
    }
    for (const Device &d : loadDevices(dir)) {
        if (!matches(d, vendor_id, product_id))
            continue;
        if (serial_number && (!d.serial || d.serial->toStdWString() != serial_number))
            continue;
        return openDevice(dir, d);
    }
    record(dir, QString(), "open", -1);
    setGlobalError(L"Device with requested VID/PID/(SerialNumber) not found");
    return nullptr;
}

hid_device *hid_open_path(const char *path)
{
    std::lock_guard<std::mutex> lock(stateMutex());
    const QString dir = simDir();
    if (initFails(dir)) {
        setGlobalError(L"hid_init failed (simulated)");
        return nullptr;
    }
    if (path) {
        const QString wanted = QFile::decodeName(path);
        for (const Device &d : loadDevices(dir)) {
            if (d.effectivePath() == wanted)
                return openDevice(dir, d);
        }
    }
    record(dir, QString(), "open", -1);
    setGlobalError(L"No such device path");
    return nullptr;
}

int hid_write(hid_device *dev, const unsigned char *data, size_t length)
{
    std::lock_guard<std::mutex> lock(stateMutex());
    const QString dir = simDir();
    const auto d = attached(dir, dev);
    if (!d) {
        if (isOpen(dev))
            record(dir, dev->id, "write", -1, data, std::min(length, kMaxReportLength));
        return -1;
    }
    if (!data || length == 0 || length > kMaxReportLength) {
        dev->error = L"invalid report buffer";
        record(dir, d->id, "write", -1);
        return -1;
    }
    int result = int(length);
    if (d->faults.writeResult)
        result = std::min(*d->faults.writeResult, int(length)); // never more than was given
    // The DFU interface acts on its reports; a watchdog board told 0x13
    // comes back as its DFU interface.
    result = hidsim::dfuWrite(dir, *d, data, length, result);
    hidsim::watchdogWrite(dir, *d, data, length, result);
    dev->error = result < 0 ? L"write failed (simulated fault)" : L"";
    record(dir, d->id, "write", result, data, length);
    return result;
}

int hid_read_timeout(hid_device *dev, unsigned char *, size_t, int)
{
    std::lock_guard<std::mutex> lock(stateMutex());
    setNotSupported(dev);
    return -1;
}

int hid_read(hid_device *dev, unsigned char *, size_t)
{
    std::lock_guard<std::mutex> lock(stateMutex());
    setNotSupported(dev);
    return -1;
}

int hid_set_nonblocking(hid_device *dev, int)
{
    std::lock_guard<std::mutex> lock(stateMutex());
    return attached(simDir(), dev) ? 0 : -1;
}

int hid_send_feature_report(hid_device *dev, const unsigned char *, size_t)
{
    std::lock_guard<std::mutex> lock(stateMutex());
    setNotSupported(dev);
    return -1;
}

int hid_get_feature_report(hid_device *dev, unsigned char *data, size_t length)
{
    // A slow board: wait outside the lock, as a real device would block only
    // the caller.
    int delayMs = 0;
    {
        std::lock_guard<std::mutex> lock(stateMutex());
        if (const auto d = attached(simDir(), dev))
            delayMs = d->faults.featureDelayMs;
    }
    if (delayMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));

    std::lock_guard<std::mutex> lock(stateMutex());
    const QString dir = simDir();
    const auto d = attached(dir, dev);
    if (!d) {
        if (isOpen(dev))
            record(dir, dev->id, "get_feature", -1, data, data && length ? 1 : 0);
        return -1;
    }
    if (!data || length == 0) {
        dev->error = L"invalid report buffer";
        record(dir, d->id, "get_feature", -1);
        return -1;
    }
    const int reportId = data[0];
    QByteArray stored = d->featureReports.value(reportId);
    bool known = d->featureReports.contains(reportId);
    std::optional<int> forcedResult;
    if (d->faults.featureResult.contains(reportId))
        forcedResult = d->faults.featureResult.value(reportId);
    // The DFU interface answers status and information from its state.
    if (auto dfu = hidsim::dfuFeatureReport(dir, *d, reportId)) {
        stored = dfu->report;
        known = true;
        if (dfu->forcedResult && !forcedResult)
            forcedResult = dfu->forcedResult;
    }
    const size_t wanted = std::min(length, kMaxReportLength);

    int result = 0;
    if (forcedResult) {
        const int forced = *forcedResult;
        if (forced <= 0) {
            dev->error = L"feature report read failed (simulated fault)";
            record(dir, d->id, "get_feature", forced, data, 1);
            return forced;
        }
        // A short or overlong answer: the stored bytes as far as they go,
        // zeros after them, never past the caller's buffer.
        result = int(std::min(size_t(forced), wanted));
        for (int i = 0; i < result; ++i)
            data[i] = i < stored.size() ? quint8(stored[i]) : (i == 0 ? quint8(reportId) : 0);
    } else {
        if (!known) {
            dev->error = L"no such feature report";
            record(dir, d->id, "get_feature", -1, data, 1);
            return -1;
        }
        result = int(std::min(size_t(stored.size()), wanted));
        std::memcpy(data, stored.constData(), size_t(result));
    }
    dev->error.clear();
    record(dir, d->id, "get_feature", result, data, size_t(result));
    return result;
}

int hid_get_input_report(hid_device *dev, unsigned char *, size_t)
{
    std::lock_guard<std::mutex> lock(stateMutex());
    setNotSupported(dev);
    return -1;
}

void hid_close(hid_device *dev)
{
    std::lock_guard<std::mutex> lock(stateMutex());
    if (!isOpen(dev))
        return;
    record(simDir(), dev->id, "close", 0);
    openHandles().erase(dev);
    delete dev;
}

int hid_get_manufacturer_string(hid_device *dev, wchar_t *, size_t)
{
    std::lock_guard<std::mutex> lock(stateMutex());
    setNotSupported(dev);
    return -1;
}

int hid_get_product_string(hid_device *dev, wchar_t *, size_t)
{
    std::lock_guard<std::mutex> lock(stateMutex());
    setNotSupported(dev);
    return -1;
}

int hid_get_serial_number_string(hid_device *dev, wchar_t *, size_t)
{
    std::lock_guard<std::mutex> lock(stateMutex());
    setNotSupported(dev);
    return -1;
}

struct hid_device_info *hid_get_device_info(hid_device *dev)
{
    std::lock_guard<std::mutex> lock(stateMutex());
    setNotSupported(dev);
    return nullptr;
}

int hid_get_indexed_string(hid_device *dev, int, wchar_t *, size_t)
{
    std::lock_guard<std::mutex> lock(stateMutex());
    setNotSupported(dev);
    return -1;
}

const wchar_t *hid_error(hid_device *dev)
{
    std::lock_guard<std::mutex> lock(stateMutex());
    if (!dev)
        return tGlobalError.empty() ? kNoError : tGlobalError.c_str();
    if (!isOpen(dev))
        return L"invalid device handle";
    return dev->error.empty() ? kNoError : dev->error.c_str();
}

// Version queries answer with the version of the header we implement rather
// than failing: callers dereference the result without a check.
const struct hid_api_version *hid_version(void)
{
    static const hid_api_version version = {HID_API_VERSION_MAJOR, HID_API_VERSION_MINOR,
                                            HID_API_VERSION_PATCH};
    return &version;
}

const char *hid_version_str(void)
{
    return HID_API_VERSION_STR;
}

} // extern "C"
