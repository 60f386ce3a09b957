// Benchmark helper (not a test): flashes packages of the given sizes through
// the update job (package check, image read, flashing thread) into a
// simulated DFU device that answers at once, and
// prints the measured time against the protocol's bound. bench/dfu_flash.sh
// runs it.
#include "device/hidhandle.h"
#include "dfu/dfuprotocol.h"
#include "dfu/firmwarepackage.h"
#include "dfu/hiddfu_worker.h"
#include "dfu/updatejob.h"
#include "sim/simcontrol.h"
#include "sim/simdfu.h"

#include <hidapi/hidapi.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>

// Builds one package per size argument, flashes it through UpdateJob into the simulated device and
// times it; the exit code is 1 when a flash fails, 2 when any run goes 5 % or more over its bound,
// otherwise 0.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    // Points the simulated HID layer at the same temporary directory that `sim` uses.
    qputenv("VARNAK_SIM_DIR", QFile::encodeName(dir.path()));
    hidsim::Controller sim(dir.path());
    hidsim::DfuConfig config;
    // 16 MiB of simulated flash, so larger benchmark sizes still fit.
    config.maxsize = 16 * 1024 * 1024;
    hidsim::setDfuConfig(dir.path(), QStringLiteral("bench"), config);
    sim.plug(hidsim::dfuDevice(QStringLiteral("bench"), QStringLiteral("BENCH-1")));

    QStringList sizes = app.arguments().mid(1);
    // With no arguments, two sizes are run: 4096 and 65536 bytes.
    if (sizes.isEmpty())
        sizes << QStringLiteral("4096") << QStringLiteral("65536");
    bool within = true;
    for (const QString &arg : sizes) {
        const int size = arg.toInt();
        QByteArray image(size, '\0');
        for (int i = 0; i < size; ++i)
            image[i] = char(i * 13 % 251);
        const QString path = dir.filePath(QStringLiteral("bench.dfu"));
        QFile out(path);
        out.open(QIODevice::WriteOnly | QIODevice::Truncate);
        out.write(dfu::buildPackage(hidsim::kDefaultBoardId, QStringLiteral("bench"), image));
        out.close();

        hid::Handle handle(hid_open(dfu::kVendorId, dfu::kProductId, L"BENCH-1"));
        if (!handle) {
            std::fprintf(stderr, "cannot prepare the flash of %d bytes\n", size);
            return 1;
        }

        UpdateJob job;
        // Every question the job asks is answered yes, so the flash runs without a user.
        job.setAsk([](const QString &) { return true; });
        QEventLoop loop;
        int erasePolls = 0;
        bool done = false;
        // Each progress value of -1 is counted, and the bound charges kErasePollMs for every one.
        QObject::connect(&job, &UpdateJob::progress, [&](int v) { erasePolls += v == -1; });
        QObject::connect(&job, &UpdateJob::finished, [&](int outcome, const QString &) {
            done = outcome == UpdateJob::Flashed;
            loop.quit();
        });
        QElapsedTimer clock;
        clock.start();
        if (job.start(handle.get(), path))
            loop.exec();
        const double ms = clock.nsecsElapsed() / 1e6;
        // Success needs both the Flashed outcome and a simulated flash that matches the image byte
        // for byte.
        if (!done || hidsim::dfuFlash(dir.path(), QStringLiteral("bench")) != image) {
            std::fprintf(stderr, "flash of %d bytes failed\n", size);
            return 1;
        }
        // Chunks of 56 bytes, rounded up: 4096 bytes give (4096 + 55) / 56 = 74 chunks.
        const int chunks = (size + 55) / 56;
        const double bound = chunks * double(hiddfu_worker::kWritePollMs) +
                             erasePolls * double(hiddfu_worker::kErasePollMs);
        // The percentage by which the measured time exceeds the bound; for example, 104 ms against
        // a bound of 100 ms is +4 %.
        const double overhead = (ms / bound - 1.0) * 100.0;
        within &= overhead < 5.0;
        std::printf("%6d bytes: %5d chunks, %d erase poll(s): %9.1f ms, bound %9.1f ms, "
                    "ratio %.4f (overhead %+.2f %%)\n",
                    size, chunks, erasePolls, ms, bound, ms / bound, overhead);
    }
    std::printf("overhead beyond the bound %s 5 %%\n", within ? "stays under" : "EXCEEDS");
    return within ? 0 : 2;
}
