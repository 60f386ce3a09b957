// libFuzzer target: arbitrary files through the firmware package parser and
// the check against a connected board's status (here the simulated DFU
// device, whose board id the well-formed seeds carry). A package the check
// accepts must name a non-empty image that ends exactly at the file's end,
// after the header.
#include "dfu/dfuprotocol.h"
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
dfu::DfuStatus status;
}

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    qputenv("QT_LOGGING_RULES", "varnak.dfu.warning=false");
    static QCoreApplication app(*argc, *argv);
    static QTemporaryDir dir;
    qputenv("VARNAK_SIM_DIR", QFile::encodeName(dir.path()));
    hidsim::Controller sim(dir.path());
    sim.plug(hidsim::dfuDevice(QStringLiteral("fuzz"), QStringLiteral("FUZZ-1")));
    hid_device *device = hid_open(0x0483, 0xA26E, L"FUZZ-1");
    if (!device || !dfu::dfuGetStatus(device, status))
        __builtin_trap();
    hid_close(device);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QByteArray bytes(reinterpret_cast<const char *>(data), int(size));
    QBuffer file(&bytes);
    file.open(QIODevice::ReadOnly);
    dfu::FirmwarePackage package;
    if (dfu::readPackage(file, package) != dfu::PackageCheck::Ok)
        return 0;
    if (dfu::checkPackage(package, &status) == dfu::PackageCheck::Ok) {
        if (package.imageSize <= 0 || package.imageOffset < 12 ||
            package.imageOffset + package.imageSize != qint64(size) ||
            quint64(package.imageSize) > status.maxsize)
            __builtin_trap();
    }
    return 0;
}
