#pragma once

#include <QObject>
#include <QVariant>

class QFile;

// Erases the DFU device and writes one firmware image into it, polling the
// device's status after every step. Created for one flash and moved to the
// flashing thread (hiddfu_runner); flash() blocks that thread until the end.
//
// While flash() runs it is the only user of the device handle and of the
// file; it never closes either. Every run ends with exactly one
// finished(status), preceded by the run's last error() signal, and after that
// last error() the worker touches neither the file nor the handle again, so
// the window may close and delete them as soon as it has that signal.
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

signals:
    void progress(int val);
    void error(int code, QVariant param);
    void finished(bool status);

public slots:
    // `vhandle` is the open hidapi device; `iofile` the package, open and
    // positioned at the first image byte; `size` the image size the package
    // check found. Exactly that many bytes are written: a file that has
    // shrunk since is a file error, bytes it has gained are ignored.
    void flash(void *vhandle, QFile *iofile, qint64 size);

private:
    enum class Poll { Done, CommFailed, DeviceError, TimedOut };
    Poll poll(void *handle, quint8 bit, int waitMs, int limitMs, bool eraseTicks, quint8 &code);
    bool run(void *vhandle, QFile *file, qint64 size);
    bool fail(int code, const QVariant &param = QVariant());
    // Reads `length` image bytes at `offset` into a DATA report and writes it.
    bool sendChunk(void *handle, QFile *file, qint64 offset, int length);
    bool waitWritten(void *handle, qint64 written, qint64 total);

    int eraseTimeoutMs = kEraseTimeoutMs;
    int writeTimeoutMs = kWriteTimeoutMs;
};
