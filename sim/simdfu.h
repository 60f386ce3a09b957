#pragma once

// The board in firmware-update (DFU) mode, simulated: the interface with
// product 0xA26E answers GET STAT and GET INFO from a state that its command
// and DATA reports change, and keeps a flash memory. Shared by the hidapi
// replacement (which runs the behaviour) and the control library (which sets
// the configuration and reads the flash back). See sim/README.md.
//
// Files beside the device file, in $VARNAK_SIM_DIR/dfu/:
//   <id>.json   configuration and faults (DfuConfig), written by tests/tool
//   <id>.state  what the device is doing (DfuRuntime), written by the library
//   <id>.flash  the flash memory: the erased size, 0xFF where not written
//   <id>.board  the watchdog board this device came from (command 0x13)

#include "sim/simdevice.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <optional>

namespace hidsim
{

constexpr char kDfuProduct[] = "WDG DFU";
constexpr char kDfuFolder[] = "dfu";
constexpr quint8 kDfuCommandReportId = 1;
constexpr quint8 kDfuDataReportId = 2;
constexpr quint8 kDfuStatusReportId = 3;
constexpr quint8 kDfuInfoReportId = 4;
constexpr int kDfuStatusLength = 15;
constexpr int kDfuInfoLength = 33;
constexpr int kDfuCommandLength = 6;
constexpr int kDfuDataLength = 64;
constexpr int kDfuChunk = 56;
constexpr quint8 kRebootToDfuCommand = 0x13;

enum DfuCommandCode : quint8 {
    DfuSetAddr = 1,
    DfuErase = 2,
    DfuSdfu = 3,
    DfuRestart = 4,
    DfuLaunch = 5,
};

enum DfuStateBit : quint8 {
    DfuErasing = 0x01,
    DfuWriting = 0x02,
    DfuSdfuPending = 0x04,
    DfuRestartPending = 0x40,
    DfuLaunched = 0x80,
};

// Device error codes the simulation raises by itself.
constexpr quint8 kDfuErrorInvalidAddress = 3;
constexpr quint8 kDfuErrorNotErased = 5;
constexpr quint8 kDfuErrorOverrun = 8;

constexpr quint32 kDefaultBoardId = 0x57440001;
constexpr quint32 kDefaultMaxSize = 128 * 1024;

struct DfuConfig {
    quint32 maxsize = kDefaultMaxSize;
    quint32 boardId = kDefaultBoardId;
    QByteArray info = "WDG DFU bootloader 1.0"; // GET INFO text, Latin-1, cut at 32
    // How long Erasing stays set after ERASE and Writing after each DATA
    // report; -1 = the bit is never cleared.
    int eraseMs = 0;
    int writeMs = 0;

    // Faults.
    quint8 eraseError = 0; // error code shown while erasing (Erasing stays set)
    quint8 writeError = 0; // error code shown after DATA report number writeErrorAt
    int writeErrorAt = 1;  // 1-based, counted since the last ERASE
    // GET STAT reads after the last ERASE that still succeed; later ones
    // return statusResult (-1 = failed, 14 = short, ...). -1 = no limit.
    // Reads before the first ERASE are not affected (use Faults for those).
    int statusFailAfter = -1;
    int statusResult = -1;
    // Forced hid_write result of command reports by command code.
    QMap<int, int> commandResult;
    // DATA report number dataFailAt (1-based, since the last ERASE) returns
    // dataResult; 0 = none.
    int dataFailAt = 0;
    int dataResult = 63;

    QByteArray toJson() const;
    static DfuConfig fromJson(const QByteArray &json); // bad fields keep defaults
    bool operator==(const DfuConfig &o) const;
};

// What the device is doing; kept between calls (and processes) in <id>.state.
struct DfuRuntime {
    QString instance; // plug-in the state belongs to; another one starts afresh
    quint32 address = 0;
    qint64 eraseSize = -1; // -1 = never erased
    qint64 eraseUntil = 0; // CLOCK_MONOTONIC usec; 0 = idle, -1 = forever
    qint64 writeUntil = 0;
    quint8 error = 0;
    quint8 flags = 0; // pending / launched bits
    // GET STAT reads since the last ERASE (counted only while a
    // status_fail_after fault is set); -1 = no ERASE yet.
    int statusReads = -1;
    int dataReports = 0;

    QByteArray toJson() const;
    static DfuRuntime fromJson(const QByteArray &json);
};

// A device file for the DFU interface of a board: vendor 0x0483, product
// 0xA26E, product string "WDG DFU", manufacturer "Tolsen".
Device dfuDevice(const QString &id, const std::optional<QString> &serial);
bool isDfuDevice(const Device &d);

QString dfuDir(const QString &simDir);
QString dfuFile(const QString &simDir, const QString &id, const char *suffix);
DfuConfig loadDfuConfig(const QString &simDir, const QString &id);

// Writes a file through a temporary name and rename, so readers in other
// processes see the old or the new content.
bool writeFileAtomically(const QString &path, const QByteArray &bytes);

// --- Control side (tests, varnak-hidsim) ---

bool setDfuConfig(const QString &simDir, const QString &id, const DfuConfig &config);
// The flash memory as the device holds it: the size of the last ERASE,
// 0xFF where nothing was written. Empty before any ERASE.
QByteArray dfuFlash(const QString &simDir, const QString &id);
DfuRuntime dfuRuntime(const QString &simDir, const QString &id);
// Forgets state, flash and the stored watchdog board (the configuration stays).
void resetDfu(const QString &simDir, const QString &id);

// --- Used by the hidapi replacement (under its lock) ---

// A feature report of a DFU device: the report (byte 0 included) and, for a
// faulty read, the forced result. nullopt for report IDs it does not answer.
struct DfuFeature {
    QByteArray report;
    std::optional<int> forcedResult;
};
std::optional<DfuFeature> dfuFeatureReport(const QString &simDir, const Device &d, int reportId);

// Acts on a report written to a DFU device and returns the result hid_write
// gives (a fault may shorten it; the device acts only on complete reports).
int dfuWrite(const QString &simDir, const Device &d, const unsigned char *data, size_t length,
             int result);

// A watchdog board told 0x13 leaves and comes back as its DFU interface
// (same id and serial). True when it did.
bool watchdogWrite(const QString &simDir, const Device &d, const unsigned char *data, size_t length,
                   int result);

qint64 monotonicUsec();

} // namespace hidsim
