#include "dfu/hiddfu_worker.h"

#include "dfu/dfuprotocol.h"

#include <hidapi/hidapi.h>

#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <array>
#include <climits>
#include <cmath>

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
    return int(std::lround(double(written) * 100.0 / double(total)));
}

const char kStepErase[] = "erase";
const char kStepStatus[] = "get status";
const char kStepAddress[] = "set address";
const char kStepData[] = "data trasnsfer";

} // namespace

hiddfu_worker::hiddfu_worker(QObject *parent) : QObject(parent) {}

void hiddfu_worker::setTimeouts(int eraseMs, int writeMs)
{
    eraseTimeoutMs = eraseMs;
    writeTimeoutMs = writeMs;
}

void hiddfu_worker::flash(void *vhandle, QFile *iofile, qint64 size)
{
    emit finished(run(vhandle, iofile, size));
}

bool hiddfu_worker::fail(int code, const QVariant &param)
{
    emit error(code, param);
    return false;
}

hiddfu_worker::Poll hiddfu_worker::poll(void *handle, quint8 bit, int waitMs, int limitMs,
                                        bool eraseTicks, quint8 &code)
{
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        QThread::msleep(waitMs);
        if (eraseTicks)
            emit progress(-1);
        DfuStatus status;
        if (!dfuGetStatus(device(handle), status))
            return Poll::CommFailed;
        if (status.error != 0) {
            code = status.error;
            return Poll::DeviceError;
        }
        if (!(status.state & bit))
            return Poll::Done;
        if (clock.elapsed() > limitMs)
            return Poll::TimedOut;
    }
}

bool hiddfu_worker::sendChunk(void *handle, QFile *file, qint64 offset, int length)
{
    std::array<unsigned char, kDataReportLength> report{};
    report[0] = kDataReportId;
    if (!file->seek(offset) ||
        file->read(reinterpret_cast<char *>(report.data() + kDataOffset), length) != length) {
        const QString text = file->error() == QFileDevice::NoError
                                 ? QStringLiteral("unexpected end of file")
                                 : file->errorString();
        return fail(FileError, text);
    }
    if (hid_write(device(handle), report.data(), report.size()) < int(kDataReportLength)) {
        qCWarning(lcDfu) << "DATA transfer error";
        return fail(CommError, QString::fromLatin1(kStepData));
    }
    return true;
}

bool hiddfu_worker::waitWritten(void *handle, qint64 written, qint64 total)
{
    quint8 code = 0;
    switch (poll(handle, Writing, kWritePollMs, writeTimeoutMs, false, code)) {
    case Poll::Done:
        return true;
    case Poll::CommFailed:
        return fail(CommError, QString::fromLatin1(kStepStatus));
    case Poll::DeviceError:
        qCWarning(lcDfu) << "Error writing:" << code;
        return fail(WriteFailed, QStringLiteral("flashing at %1. internal error %2")
                                     .arg(percent(written, total))
                                     .arg(errorText(code)));
    case Poll::TimedOut:
        qCWarning(lcDfu) << "Writing not finished after" << writeTimeoutMs << "ms";
        return fail(
            CommError,
            QStringLiteral("write (the device stayed busy for %1 s)").arg(writeTimeoutMs / 1000.0));
    }
    return false;
}

bool hiddfu_worker::run(void *handle, QFile *file, qint64 size)
{
    const qint64 start = file->pos();
    const qint64 total = size;
    // The package check refuses empty and oversized images; never divide by
    // zero or cut the ERASE parameter should a caller skip it.
    if (total <= 0 || total > qint64(UINT32_MAX))
        return fail(FileError, QStringLiteral("invalid image size %1").arg(total));

    const int erased = dfuCommand(device(handle), CmdErase, quint32(total));
    if (!commandSent(erased)) {
        qCWarning(lcDfu).nospace() << "ERASE cmd returned an error (written " << erased << " of 6)";
        return fail(CommError, QString::fromLatin1(kStepErase));
    }
    qCDebug(lcDfu) << "Start erasing";
    emit error(StatusText, QStringLiteral("Erasing..."));

    quint8 code = 0;
    switch (poll(handle, Erasing, kErasePollMs, eraseTimeoutMs, true, code)) {
    case Poll::Done:
        break;
    case Poll::CommFailed:
        return fail(CommError, QString::fromLatin1(kStepStatus));
    case Poll::DeviceError:
        qCWarning(lcDfu) << "Error erasing:" << code;
        return fail(EraseFailed);
    case Poll::TimedOut:
        qCWarning(lcDfu) << "Erase not finished after" << eraseTimeoutMs << "ms";
        return fail(
            CommError,
            QStringLiteral("erase (the device stayed busy for %1 s)").arg(eraseTimeoutMs / 1000.0));
    }
    qCDebug(lcDfu) << "Erased";
    qCDebug(lcDfu) << "Start flashing";
    emit error(StatusText, QStringLiteral("flashing"));
    emit progress(0);

    // The body first, the first chunk last: a board whose flash was cut
    // short has no valid start of its image.
    qint64 written = 0;
    if (total > qint64(kChunkSize)) {
        if (!commandSent(dfuCommand(device(handle), CmdSetAddr, kChunkSize))) {
            qCWarning(lcDfu) << "SET ADDR cmd returned an error";
            return fail(CommError, QString::fromLatin1(kStepAddress));
        }
        qCDebug(lcDfu) << "address 56 set";
        DfuStatus status;
        if (!dfuGetStatus(device(handle), status))
            return fail(CommError, QString::fromLatin1(kStepStatus));

        for (qint64 offset = kChunkSize; offset < total; offset += kChunkSize) {
            const int length = int(qMin<qint64>(kChunkSize, total - offset));
            if (!sendChunk(handle, file, start + offset, length) ||
                !waitWritten(handle, written, total))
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
    if (!sendChunk(handle, file, start, int(qMin<qint64>(kChunkSize, total))) ||
        !waitWritten(handle, written, total))
        return false;
    emit progress(100);
    qCDebug(lcDfu) << "Flashed OK";
    emit error(FlashDone, QVariant());
    return true;
}
