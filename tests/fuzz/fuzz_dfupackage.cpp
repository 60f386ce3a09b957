// libFuzzer target: arbitrary files through the firmware package check, as
// the updater runs it against a connected board (here the simulated DFU
// device, whose board id the well-formed seeds carry). A package the check
// accepts must leave the file at a non-empty image inside the file.
#include "dfu/firmwarepackage.h"
#include "sim/simcontrol.h"
#include "sim/simdfu.h"

#include <hidapi/hidapi.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QTemporaryDir>

#include <cstdint>

namespace
{
hid_device *device = nullptr;
}

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    qputenv("QT_LOGGING_RULES", "varnak.dfu.warning=false");
    static QCoreApplication app(*argc, *argv);
    static QTemporaryDir dir;
    qputenv("VARNAK_SIM_DIR", QFile::encodeName(dir.path()));
    hidsim::Controller sim(dir.path());
    sim.plug(hidsim::dfuDevice(QStringLiteral("fuzz"), QStringLiteral("FUZZ-1")));
    device = hid_open(0x0483, 0xA26E, L"FUZZ-1");
    if (!device)
        __builtin_trap();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QByteArray bytes(reinterpret_cast<const char *>(data), int(size));
    QBuffer file(&bytes);
    file.open(QIODevice::ReadOnly);
    QString info;
    qint64 imageSize = -1;
    if (dfu::checkPackage(file, device, info, imageSize) == dfu::PackageCheck::Ok) {
        if (imageSize <= 0 || file.pos() + imageSize != qint64(size) || file.pos() < 12)
            __builtin_trap();
    }
    return 0;
}
