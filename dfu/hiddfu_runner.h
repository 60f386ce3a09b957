#pragma once

#include <QObject>
#include <QThread>
#include <QVariant>

class QFile;

// Owns the flashing thread and relays the worker's signals to the updater
// window. Lives on the GUI thread as a member of the window. The thread is
// started by the first start() and runs until the runner is destroyed;
// destruction waits for a flash in progress to end (it is not interrupted).
class hiddfu_runner : public QObject
{
    Q_OBJECT

public:
    explicit hiddfu_runner(QObject *parent = nullptr);
    ~hiddfu_runner() override;

    // True from start() until the worker has returned from its flash.
    bool isBusy() const { return busy; }
    // Ends the thread, waiting for a running flash. Called by the destructor;
    // the window calls it first so it can close the device afterwards.
    void stop();

signals:
    void progress(int val);
    void error(int code, QVariant param);
    void do_start(void *handle, QFile *file, qint64 size);

public slots:
    // Flashes `size` image bytes of `file` (open, positioned at the image)
    // into the device `handle` on the flashing thread. Refused, with nothing
    // reported, when the thread has been started before.
    void start(void *handle, QFile *file, qint64 size);

private slots:
    void done(bool status);

private:
    QThread flashThread;
    bool busy = false;
};
