#include "dfu/hiddfu_runner.h"

#include "dfu/dfuprotocol.h"
#include "dfu/hiddfu_worker.h"

#include <QFile>

Q_DECLARE_METATYPE(QFile *)

hiddfu_runner::hiddfu_runner(QObject *parent) : QObject(parent)
{
    qRegisterMetaType<QFile *>("QFile*");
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

void hiddfu_runner::start(void *handle, QFile *file, qint64 size)
{
    if (flashThread.isRunning() || flashThread.isFinished()) {
        qCWarning(lcDfu) << "Cannot start - already running";
        return;
    }
    auto *worker = new hiddfu_worker;
    worker->moveToThread(&flashThread);
    connect(&flashThread, &QThread::finished, worker, &QObject::deleteLater);
    connect(this, &hiddfu_runner::do_start, worker, &hiddfu_worker::flash);
    connect(worker, &hiddfu_worker::finished, this, &hiddfu_runner::done);
    connect(worker, &hiddfu_worker::error, this, &hiddfu_runner::error);
    connect(worker, &hiddfu_worker::progress, this, &hiddfu_runner::progress);
    busy = true;
    flashThread.start(QThread::InheritPriority);
    emit do_start(handle, file, size);
}

void hiddfu_runner::done(bool status)
{
    busy = false;
    qCDebug(lcDfu) << "hiddfu_worker finished with status:" << status;
}
