/*
 * Runs one firmware update. start() reads the package, checks it against the device status from
 * dfuGetStatus, reads the image into memory and asks the Ask callback for confirmation. It then
 * hands the device and image to a new hiddfu_runner. The runner's progress is forwarded unchanged,
 * and its error signal goes to workerEvent, which turns each code into an Outcome and a text.
 * Every ending goes through end(), which clears flashing and emits finished. All texts use the
 * HIDDfu translation context.
 */
#include "dfu/updatejob.h"

#include "dfu/dfuprotocol.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

using namespace dfu;

namespace
{

// Turns a failed check into its translated message, with excess used only for TooBig. Ok, and any
// value outside the switch, give an empty string.
QString refusalText(PackageCheck check, const QString &name, quint64 excess)
{
    switch (check) {
    case PackageCheck::Ok:
        break;
    case PackageCheck::Invalid:
        return UpdateJob::translated(QT_TRANSLATE_NOOP("HIDDfu", "Firmware package is invalid"));
    case PackageCheck::NotPackage:
        return UpdateJob::translated(QT_TRANSLATE_NOOP("HIDDfu", "%1 is not a firmware package"))
            .arg(name);
    case PackageCheck::Incompatible:
        return UpdateJob::translated(
                   QT_TRANSLATE_NOOP("HIDDfu", "Incompatible hardware detected.\n%1 firmware "
                                               "package is designed for a different board"))
            .arg(name);
    case PackageCheck::TooBig:
        return UpdateJob::translated(
                   QT_TRANSLATE_NOOP("HIDDfu", "Cannot flash this firmware - it is %1 bytes "
                                               "bigger than maximum flash space available"))
            .arg(excess);
    }
    return QString();
}

QString unreadableText(const QString &path, const QFile &file)
{
    return UpdateJob::translated(QT_TRANSLATE_NOOP("HIDDfu", "Cannot read firmware file %1: %2"))
        .arg(path, file.errorString());
}

} // namespace

UpdateJob::UpdateJob(QObject *parent) : QObject(parent) {}

UpdateJob::~UpdateJob()
{
    wait();
}

QString UpdateJob::translated(const char *source)
{
    return QCoreApplication::translate("HIDDfu", source);
}

// Only three worker texts are recognised: the two fixed ones and the write-failure form; any other
// text is returned as it stands. In the failure form, the device error text is compared with
// errorText for every code from 0 to 255. On a match it is replaced by errorTextTranslated. For
// example, "flashing at 4096. internal error X" keeps 4096 and translates X only if some code's
// errorText equals X.
QString UpdateJob::translateWorkerText(const QString &text)
{
    if (text == QLatin1String("Erasing..."))
        return translated(QT_TRANSLATE_NOOP("HIDDfu", "Erasing..."));
    if (text == QLatin1String("flashing"))
        return translated(QT_TRANSLATE_NOOP("HIDDfu", "flashing"));
    // "flashing at %1. internal error %2", %2 one of the device error texts.
    static const QRegularExpression writeFailed(
        QStringLiteral("^flashing at (\\d+)\\. internal error (.*)$"));
    const QRegularExpressionMatch m = writeFailed.match(text);
    if (!m.hasMatch())
        return text;
    QString error = m.captured(2);
    for (int code = 0; code <= 0xFF; ++code) {
        if (errorText(quint8(code)) == error) {
            error = errorTextTranslated(quint8(code));
            break;
        }
    }
    return translated(QT_TRANSLATE_NOOP("HIDDfu", "flashing at %1. internal error %2"))
        .arg(m.captured(1), error);
}

// Checks the file and package only. checkPackage is not called, so nothing is compared against a
// device, and the excess passed is 0. On true, outcome and text are left as they were.
bool UpdateJob::inspect(const QString &path, Outcome &outcome, QString &text)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        outcome = FileUnreadable;
        text = unreadableText(path, file);
        return false;
    }
    FirmwarePackage package;
    const PackageCheck check = readPackage(file, package);
    if (check != PackageCheck::Ok) {
        outcome = PackageRefused;
        text = refusalText(check, QFileInfo(path).fileName(), 0);
        return false;
    }
    return true;
}

// The single ending path. It returns false so that start() can `return end(...)` directly, and
// isFlashing() is false afterwards.
bool UpdateJob::end(Outcome outcome, const QString &text)
{
    flashing = false;
    emit finished(outcome, text);
    return false;
}

bool UpdateJob::start(hid_device *device, const QString &path)
{
    // Reset first, so flashStarted() reports only this call even when the job ends early.
    started = false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return end(FileUnreadable, unreadableText(path, file));

    const QString name = QFileInfo(path).fileName();
    FirmwarePackage package;
    PackageCheck check = readPackage(file, package);
    DfuStatus status;
    bool haveStatus = false;
    if (check == PackageCheck::Ok) {
        // If the status cannot be read, checkPackage gets nullptr. The excess in the refusal is
        // then 0, because computing it needs the status.
        haveStatus = dfuGetStatus(device, status);
        check = checkPackage(package, haveStatus ? &status : nullptr);
    }
    if (check != PackageCheck::Ok) {
        qCWarning(lcDfu) << "Check DFU file finished";
        return end(PackageRefused,
                   refusalText(check, name, haveStatus ? excessBytes(package, status) : 0));
    }

    // The image once, now that it is known to fit: the flash writes these
    // bytes whatever happens to the file meanwhile.
    const QByteArray image =
        file.seek(package.imageOffset) ? file.read(package.imageSize) : QByteArray();
    // A failed seek or a short read shows up as a size mismatch. It is reported as "unexpected end
    // of file" when the file has no error set, and with the file's error text otherwise.
    if (image.size() != package.imageSize) {
        const QString why = file.error() == QFileDevice::NoError
                                ? QStringLiteral("unexpected end of file")
                                : file.errorString();
        return end(
            FileUnreadable,
            translated(QT_TRANSLATE_NOOP("HIDDfu", "Error reading from file (%1)")).arg(why));
    }
    file.close();

    const QString description = package.description.isEmpty()
                                    ? translated(QT_TRANSLATE_NOOP("HIDDfu", "<no info>"))
                                    : package.description;
    emit logLine(translated(QT_TRANSLATE_NOOP("HIDDfu", "Opened firmware file %1: %2"))
                     .arg(name, description));
    qCDebug(lcDfu).noquote() << "Firmware size:" << image.size()
                             << QStringLiteral(" (0x%1)").arg(image.size(), 8, 16,
                                                              QLatin1Char('0'));

    const QString question =
        translated(QT_TRANSLATE_NOOP("HIDDfu", "Update firmware to %1?")).arg(description);
    // A missing Ask callback counts as no. The job then ends NotConfirmed before the runner is
    // made.
    if (!askFn || !askFn(question))
        return end(NotConfirmed, QString());

    // Replaces any runner left from an earlier start().
    runner = std::make_unique<hiddfu_runner>();
    connect(runner.get(), &hiddfu_runner::progress, this, &UpdateJob::progress);
    connect(runner.get(), &hiddfu_runner::error, this, &UpdateJob::workerEvent);
    // Both flags are set before the runner starts, so cancel() acts from then on, and isFlashing()
    // stays true until end().
    flashing = true;
    started = true;
    runner->start(device, image);
    return true;
}

void UpdateJob::cancel()
{
    if (runner && flashing)
        runner->cancel();
}

void UpdateJob::wait()
{
    // The destructor also calls this, so destroying the job waits for a running flash.
    if (runner)
        runner->stop();
}

// StatusText only adds a log line; every other code ends the job, and unknown codes end it with
// FlashFailed.
void UpdateJob::workerEvent(int code, const QVariant &param)
{
    const QString text = param.toString();
    switch (code) {
    case StatusText:
        emit logLine(translateWorkerText(text));
        return;
    case FlashDone:
        end(Flashed, QString());
        return;
    case EraseFailed:
        end(FlashFailed, translated(QT_TRANSLATE_NOOP("HIDDfu", "Error erasing old firmware")));
        return;
    case CommError:
        end(FlashFailed,
            translated(QT_TRANSLATE_NOOP("HIDDfu", "Communication error: during %1")).arg(text));
        return;
    case FileError:
        end(FlashFailed,
            translated(QT_TRANSLATE_NOOP("HIDDfu", "Error reading from file (%1)")).arg(text));
        return;
    case WriteFailed:
        // The text passes through translateWorkerText so that the device error inside it is
        // translated too.
        end(FlashFailed,
            translated(QT_TRANSLATE_NOOP("HIDDfu", "Error flasing new firmware. Internal error:")) +
                QLatin1Char('\n') + translateWorkerText(text));
        return;
    case dfu::Interrupted:
        end(Interrupted, translated(QT_TRANSLATE_NOOP("HIDDfu", "Flashing was interrupted")));
        return;
    default:
        end(FlashFailed, translated(QT_TRANSLATE_NOOP("HIDDfu", "Unknown error")));
        return;
    }
}
