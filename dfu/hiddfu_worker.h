#pragma once

#include <QByteArray>
#include <QObject>
#include <QVariant>

#include <atomic>
#include <memory>

namespace dfu
{
struct DfuStatus;
}

// Erases the DFU device and writes one firmware image into it, polling the
// device's status after every step. Created for one flash and moved to the
// flashing thread (hiddfu_runner); flash() blocks that thread until the end.
//
// The image comes as bytes in memory, read once after the package check: a
// package file changed during the flash cannot mix old and new bytes. While
// flash() runs it is the only user of the device handle, which it never
// closes. Every run ends with exactly one finished(status), preceded by the
// run's last error() signal; after that the worker no longer touches the
// handle, so the owner may close it as soon as it has that signal.
class hiddfu_worker : public QObject
{
    Q_OBJECT

public:
    // Waits before each status read while erasing / while writing.
    static constexpr int kErasePollMs = 100;
    static constexpr int kWritePollMs = 50;
    // A device that keeps Erasing or Writing set longer than this is given
    // up (a real erase takes a few seconds, a 56-byte write milliseconds).
    static constexpr int kEraseTimeoutMs = 60000;
    static constexpr int kWriteTimeoutMs = 5000;

    explicit hiddfu_worker(QObject *parent = nullptr);

    // Shorter bounds for tests of a device that never clears a bit.
    void setTimeouts(int eraseMs, int writeMs);
    // Set from another thread to stop the flash at its next status poll or
    // report (it ends with Interrupted).
    void setCancelFlag(std::shared_ptr<std::atomic_bool> flag) { cancelFlag = std::move(flag); }

signals:
    void progress(int val);
    void error(int code, QVariant param);
    void finished(bool status);

public slots:
    // `vhandle` is the open hidapi device; `image` the whole image.
    void flash(void *vhandle, QByteArray image);

private:
    enum class Poll { Done, CommFailed, DeviceError, TimedOut, Cancelled };
    // Reads the status until `bit` clears; `last` is the last status read.
    Poll poll(void *handle, quint8 bit, int waitMs, int limitMs, bool eraseTicks,
              dfu::DfuStatus &last);
    bool run(void *vhandle, const QByteArray &image);
    bool fail(int code, const QVariant &param = QVariant());
    bool cancelled() const;
    // Writes the DATA report with `length` image bytes from `offset`.
    bool sendChunk(void *handle, const QByteArray &image, qint64 offset, int length);
    // Waits for the report to be written; the device's address must then
    // have moved past the bytes sent from `address`.
    bool waitWritten(void *handle, quint32 address, int length, qint64 written, qint64 total);

    int eraseTimeoutMs = kEraseTimeoutMs;
    int writeTimeoutMs = kWriteTimeoutMs;
    std::shared_ptr<std::atomic_bool> cancelFlag;
};
