/*
 * Starts the flashing thread once and creates a fresh worker for it, connecting the worker's
 * signals back through this object. Deleting the worker when the thread finishes frees it on its
 * own thread.
 */
#include "dfu/hiddfu_runner.h"

#include "dfu/dfuprotocol.h"
#include "dfu/hiddfu_worker.h"

hiddfu_runner::hiddfu_runner(QObject *parent) : QObject(parent)
{
    flashThread.setObjectName(QStringLiteral("flashThread"));
}

hiddfu_runner::~hiddfu_runner()
{
    stop();
}

void hiddfu_runner::stop()
{
    flashThread.quit();
    flashThread.wait();
}

void hiddfu_runner::cancel()
{
    if (cancelFlag)
        cancelFlag->store(true);
}

void hiddfu_runner::start(void *handle, QByteArray image)
{
    // A thread that has run once is never restarted, so a finished one also refuses.
    if (flashThread.isRunning() || flashThread.isFinished()) {
        qCWarning(lcDfu) << "Cannot start - already running";
        return;
    }
    auto *worker = new hiddfu_worker;
    cancelFlag = std::make_shared<std::atomic_bool>(false);
    worker->setCancelFlag(cancelFlag);
    worker->moveToThread(&flashThread);
    connect(&flashThread, &QThread::finished, worker, &QObject::deleteLater);
    connect(this, &hiddfu_runner::do_start, worker, &hiddfu_worker::flash);
    connect(worker, &hiddfu_worker::finished, this, &hiddfu_runner::done);
    connect(worker, &hiddfu_worker::error, this, &hiddfu_runner::error);
    connect(worker, &hiddfu_worker::progress, this, &hiddfu_runner::progress);
    busy = true;
    flashThread.start(QThread::InheritPriority);
    // Emitted after the thread is running. The worker lives on that thread, so the connection
    // queues the call to flash() there.
    emit do_start(handle, image);
}

void hiddfu_runner::done(bool status)
{
    busy = false;
    qCDebug(lcDfu) << "hiddfu_worker finished with status:" << status;
}
