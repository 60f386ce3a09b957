/*
 * Flashes one image into a DFU device on the worker thread. run() erases space for the whole image
 * and polls until the Erasing bit clears. It then writes every chunk after the first at address
 * kChunkSize and up, and only then sets the address to 0 and writes the first chunk. Each chunk is
 * one DATA report, followed by a poll until Writing clears and a check of the device's new
 * address. Each failure emits error once through fail() and returns false; success emits
 * FlashDone, and flash() then reports either result through finished().
 */
#include "dfu/hiddfu_worker.h"

#include "dfu/dfuprotocol.h"

#include <hidapi/hidapi.h>

#include <QElapsedTimer>
#include <QThread>

#include <array>
#include <climits>
#include <cmath>
#include <cstring>

using namespace dfu;

namespace
{

hid_device *device(void *handle)
{
    return static_cast<hid_device *>(handle);
}

// Percentage written, halves rounded away from zero.
int percent(qint64 written, qint64 total)
{
    // For example, 74 of 130 bytes gives 56.9, reported as 57. run() has already refused a zero
    // total.
    return int(std::lround(double(written) * 100.0 / double(total)));
}

const char kStepErase[] = "erase";
const char kStepStatus[] = "get status";
const char kStepAddress[] = "set address";
const char kStepData[] = "data trasnsfer";

// A device that acknowledged a DATA report without storing it reports no
// error code of its own; the write fails with this one's text.
constexpr quint8 kAddressMismatchCode = 3; // "invalid address"

} // namespace

hiddfu_worker::hiddfu_worker(QObject *parent) : QObject(parent) {}

void hiddfu_worker::setTimeouts(int eraseMs, int writeMs)
{
    eraseTimeoutMs = eraseMs;
    writeTimeoutMs = writeMs;
}

void hiddfu_worker::flash(void *vhandle, QByteArray image)
{
    emit finished(run(vhandle, image));
}

bool hiddfu_worker::fail(int code, const QVariant &param)
{
    emit error(code, param);
    return false;
}

bool hiddfu_worker::cancelled() const
{
    return cancelFlag && cancelFlag->load();
}

// Sleeps before each read, so the first read comes waitMs after the call. A device error wins over
// a still-set bit. The time limit is only checked after a busy reply, so it may be overrun by
// about one wait and one read.
hiddfu_worker::Poll hiddfu_worker::poll(void *handle, quint8 bit, int waitMs, int limitMs,
                                        bool eraseTicks, DfuStatus &last)
{
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        QThread::msleep(waitMs);
        if (cancelled())
            return Poll::Cancelled;
        if (eraseTicks)
            emit progress(-1);
        if (!dfuGetStatus(device(handle), last))
            return Poll::CommFailed;
        if (last.error != 0)
            return Poll::DeviceError;
        if (!(last.state & bit))
            return Poll::Done;
        if (clock.elapsed() > limitMs)
            return Poll::TimedOut;
    }
}

bool hiddfu_worker::sendChunk(void *handle, const QByteArray &image, qint64 offset, int length)
{
    if (cancelled()) {
        qCWarning(lcDfu) << "Flash interrupted";
        return fail(Interrupted);
    }
    // Zero-initialised, so the bytes after a short chunk are sent as zeros.
    std::array<unsigned char, kDataReportLength> report{};
    report[0] = kDataReportId;
    std::memcpy(report.data() + kDataOffset, image.constData() + offset, std::size_t(length));
    // A short write, or hid_write's -1, counts as a communication failure.
    if (hid_write(device(handle), report.data(), report.size()) < int(kDataReportLength)) {
        qCWarning(lcDfu) << "DATA transfer error";
        return fail(CommError, QString::fromLatin1(kStepData));
    }
    return true;
}

bool hiddfu_worker::waitWritten(void *handle, quint32 address, int length, qint64 written,
                                qint64 total)
{
    DfuStatus status;
    // The percentage in the message counts only chunks already confirmed, because written is
    // increased after this returns.
    const auto writeFailed = [&](quint8 code) {
        return fail(WriteFailed, QStringLiteral("flashing at %1. internal error %2")
                                     .arg(percent(written, total))
                                     .arg(errorText(code)));
    };
    switch (poll(handle, Writing, kWritePollMs, writeTimeoutMs, false, status)) {
    case Poll::Done:
        break;
    case Poll::CommFailed:
        return fail(CommError, QString::fromLatin1(kStepStatus));
    case Poll::DeviceError:
        qCWarning(lcDfu) << "Error writing:" << status.error;
        return writeFailed(status.error);
    case Poll::TimedOut:
        qCWarning(lcDfu) << "Writing not finished after" << writeTimeoutMs << "ms";
        return fail(
            CommError,
            QStringLiteral("write (the device stayed busy for %1 s)").arg(writeTimeoutMs / 1000.0));
    case Poll::Cancelled:
        qCWarning(lcDfu) << "Flash interrupted";
        return fail(Interrupted);
    }
    // The device moves its address on by what it stored: a report it took
    // and dropped leaves the address where it was. A short last chunk may
    // move it by its length or by a whole report.
    const quint64 low = quint64(address) + quint64(length);
    const quint64 high = quint64(address) + kChunkSize;
    if (status.address < low || status.address > high) {
        qCWarning(lcDfu).nospace() << "DATA not stored: device address " << status.address
                                   << " after writing " << length << " bytes at " << address;
        return writeFailed(kAddressMismatchCode);
    }
    return true;
}

bool hiddfu_worker::run(void *handle, const QByteArray &image)
{
    const qint64 total = image.size();
    // The package check refuses empty and oversized images; never divide by
    // zero or cut the ERASE parameter should a caller skip it.
    if (total <= 0 || total > qint64(UINT32_MAX))
        return fail(FileError, QStringLiteral("invalid image size %1").arg(total));

    // Erases room for the whole image size in one command.
    const int erased = dfuCommand(device(handle), CmdErase, quint32(total));
    if (!commandSent(erased)) {
        qCWarning(lcDfu).nospace() << "ERASE cmd returned an error (written " << erased << " of 6)";
        return fail(CommError, QString::fromLatin1(kStepErase));
    }
    qCDebug(lcDfu) << "Start erasing";
    emit error(StatusText, QStringLiteral("Erasing..."));

    DfuStatus status;
    switch (poll(handle, Erasing, kErasePollMs, eraseTimeoutMs, true, status)) {
    case Poll::Done:
        break;
    case Poll::CommFailed:
        return fail(CommError, QString::fromLatin1(kStepStatus));
    case Poll::DeviceError:
        qCWarning(lcDfu) << "Error erasing:" << status.error;
        return fail(EraseFailed);
    case Poll::TimedOut:
        qCWarning(lcDfu) << "Erase not finished after" << eraseTimeoutMs << "ms";
        return fail(
            CommError,
            QStringLiteral("erase (the device stayed busy for %1 s)").arg(eraseTimeoutMs / 1000.0));
    case Poll::Cancelled:
        qCWarning(lcDfu) << "Flash interrupted";
        return fail(Interrupted);
    }
    qCDebug(lcDfu) << "Erased";
    qCDebug(lcDfu) << "Start flashing";
    emit error(StatusText, QStringLiteral("flashing"));
    emit progress(0);

    // The body first, the first chunk last: a board whose flash was cut
    // short has no valid start of its image.
    qint64 written = 0;
    // Skipped when the image fits in one chunk.
    if (total > qint64(kChunkSize)) {
        if (!commandSent(dfuCommand(device(handle), CmdSetAddr, kChunkSize))) {
            qCWarning(lcDfu) << "SET ADDR cmd returned an error";
            return fail(CommError, QString::fromLatin1(kStepAddress));
        }
        qCDebug(lcDfu) << "address 56 set";
        // Only the success of this read is checked; its contents are not used.
        if (!dfuGetStatus(device(handle), status))
            return fail(CommError, QString::fromLatin1(kStepStatus));

        // Suppose the chunk size is 56 and the image 130 bytes. Chunks of 56 bytes at offset 56
        // and 18 bytes at offset 112 report 43% and 57%, then the first 56 bytes go to address 0.
        for (qint64 offset = kChunkSize; offset < total; offset += kChunkSize) {
            const int length = int(qMin<qint64>(kChunkSize, total - offset));
            if (!sendChunk(handle, image, offset, length) ||
                !waitWritten(handle, quint32(offset), length, written, total))
                return false;
            qCDebug(lcDfu) << "Write of" << written << ":" << length << "finished";
            written += length;
            emit progress(percent(written, total));
        }
    }

    if (!commandSent(dfuCommand(device(handle), CmdSetAddr, 0))) {
        qCWarning(lcDfu) << "SET ADDR cmd returned an error";
        return fail(CommError, QString::fromLatin1(kStepAddress));
    }
    // An image shorter than one chunk is written whole here, e.g. 30 bytes at address 0.
    const int header = int(qMin<qint64>(kChunkSize, total));
    if (!sendChunk(handle, image, 0, header) || !waitWritten(handle, 0, header, written, total))
        return false;
    emit progress(100);
    qCDebug(lcDfu) << "Flashed OK";
    // Success also travels on the error signal, as the FlashDone code; flash() then emits
    // finished(true).
    emit error(FlashDone, QVariant());
    return true;
}
