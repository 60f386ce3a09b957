#pragma once

#include <QByteArray>
#include <QObject>
#include <QThread>
#include <QVariant>

#include <atomic>
#include <memory>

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
    // Asks a running flash to stop at its next status poll or report; it
    // then ends with the Interrupted event (the device keeps what it has).
    void cancel();

signals:
    void progress(int val);
    void error(int code, QVariant param);
    void do_start(void *handle, QByteArray image);

public slots:
    // Flashes `image` into the device `handle` on the flashing thread.
    // Refused, with nothing reported, when the thread has been started before.
    void start(void *handle, QByteArray image);

private slots:
    void done(bool status);

private:
    QThread flashThread;
    bool busy = false;
    std::shared_ptr<std::atomic_bool> cancelFlag;
};
