#pragma once

#include "dfu/firmwarepackage.h"
#include "dfu/hiddfu_runner.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

struct hid_device_;
typedef struct hid_device_ hid_device;

// One firmware update on a connected DFU device, without widgets: reads the
// package, checks it against one device status, asks (a callback), reads
// the image into memory, flashes it on the flashing thread and ends with an
// outcome and its text. The updater window (message boxes and a log) and the
// command-line flash (a terminal) are its two faces.
//
// The texts are the updater's, in the interface language (translation
// context HIDDfu). The device handle stays the caller's: it must stay open
// until finished() (or the job's destruction, which waits for the flash).
class UpdateJob : public QObject
{
    Q_OBJECT

public:
    enum Outcome {
        Flashed = 0,
        FileUnreadable, // the file cannot be opened or read
        PackageRefused, // invalid, not a package, for another board, too big
        NotConfirmed,   // the question was not answered yes
        FlashFailed,    // erase, transfer or device error: the image is incomplete
        Interrupted,    // cancel() during the flash: the image is incomplete
    };
    Q_ENUM(Outcome)

    // Answers a question (in the interface language); true for yes.
    using Ask = std::function<bool(const QString &question)>;

    explicit UpdateJob(QObject *parent = nullptr);
    ~UpdateJob() override;

    void setAsk(Ask ask) { askFn = std::move(ask); }

    // What can be told of `path` without a device: Ok, or the refusal with
    // its outcome and text in `outcome` and `text`.
    static bool inspect(const QString &path, Outcome &outcome, QString &text);

    // Runs the update of the device `device` with the package at `path`.
    // True when the flash has started (finished() follows from the flashing
    // thread); false when the job ended before it, finished() having been
    // emitted already.
    bool start(hid_device *device, const QString &path);
    // Stops a running flash at its next report (it ends Interrupted).
    void cancel();
    // Waits for a running flash to end (it is not interrupted).
    void wait();

    // From start() to finished(), once the flash has begun.
    bool isFlashing() const { return flashing; }
    // The flash of the last start() has begun: the device's image has been
    // (or is being) replaced, whole only after Flashed.
    bool flashStarted() const { return started; }

    // A text of the updater in the interface language.
    static QString translated(const char *source);
    // The worker's status and write-failure texts in the interface language.
    static QString translateWorkerText(const QString &text);

signals:
    // A line for the log: "Opened firmware file …", "Erasing...", "flashing".
    void logLine(const QString &text);
    // -1 per status poll of the erase, else the percentage written.
    void progress(int value);
    // Once per start(): the outcome and its text (empty for Flashed and
    // NotConfirmed).
    void finished(int outcome, const QString &text);

private:
    bool end(Outcome outcome, const QString &text);
    void workerEvent(int code, const QVariant &param);

    Ask askFn;
    bool flashing = false;
    bool started = false;
    // A fresh runner (and thread) for every flash; destroyed last, waiting.
    std::unique_ptr<hiddfu_runner> runner;
};
