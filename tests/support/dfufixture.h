#pragma once

#include "device/hidhandle.h"
#include "dfu/firmwarepackage.h"
#include "sim/simcontrol.h"
#include "sim/simdfu.h"

#include <hidapi/hidapi.h>

#include <QFile>
#include <QTemporaryDir>

// A simulated board in DFU mode and package files in a scratch folder.
class DfuFixture
{
public:
    static constexpr char kId[] = "dfu1";
    static constexpr char kSerial[] = "DFU-0001";

    DfuFixture() : sim(hidsim::Controller::defaultDir()) {}

    // No devices, an empty record, then one DFU device with `config`.
    void reset(const hidsim::DfuConfig &config = hidsim::DfuConfig())
    {
        sim.unplugAll();
        sim.setInitFails(false);
        hidsim::resetDfu(sim.dir(), kId);
        plug(config);
        sim.clearRecords();
    }

    void plug(const hidsim::DfuConfig &config) { plug(config, device()); }
    void plug(const hidsim::DfuConfig &config, const hidsim::Device &d)
    {
        hidsim::setDfuConfig(sim.dir(), d.id, config);
        sim.plug(d);
    }
    static hidsim::Device device() { return hidsim::dfuDevice(kId, QString(kSerial)); }

    void setConfig(const hidsim::DfuConfig &config)
    {
        hidsim::setDfuConfig(sim.dir(), kId, config);
    }

    hid::Handle open() const
    {
        return hid::Handle(hid_open(0x0483, 0xA26E, QString(kSerial).toStdWString().c_str()));
    }

    QByteArray flash() const { return hidsim::dfuFlash(sim.dir(), kId); }

    // Writes `bytes` to a file in the scratch folder and returns its path.
    QString file(const QString &name, const QByteArray &bytes) const
    {
        const QString path = dir.filePath(name);
        QFile f(path);
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write(bytes);
        return path;
    }

    // A recognisable image: no two neighbouring 56-byte chunks alike, no 0xFF.
    static QByteArray image(int size)
    {
        QByteArray out(size, '\0');
        for (int i = 0; i < size; ++i)
            out[i] = char((i * 7 + i / 56) % 251);
        return out;
    }

    QString package(int imageSize, const QByteArray &infoField = "djMuMw==",
                    quint32 boardId = hidsim::kDefaultBoardId) const
    {
        return file(QStringLiteral("fw.dfu"),
                    dfu::buildPackage(boardId, infoField, image(imageSize)));
    }

    // Reports written to the device, in order.
    QVector<QByteArray> writes() const
    {
        QVector<QByteArray> out;
        for (const hidsim::Record &r : sim.records(QStringLiteral("write")))
            out << r.data;
        return out;
    }
    // The operations on the device in order ("write", "get_feature", ...).
    QStringList ops() const
    {
        QStringList out;
        for (const hidsim::Record &r : sim.records())
            if (r.device == QLatin1String(kId))
                out << r.op;
        return out;
    }
    int statusReads() const
    {
        int n = 0;
        for (const hidsim::Record &r : sim.records(QStringLiteral("get_feature")))
            n += !r.data.isEmpty() && r.data[0] == char(3);
        return n;
    }

    // Command report bytes as the device receives them.
    static QByteArray command(quint8 cmd, quint32 param)
    {
        QByteArray b(6, '\0');
        b[0] = 1;
        b[1] = char(cmd);
        for (int i = 0; i < 4; ++i)
            b[2 + i] = char(quint8(param >> (8 * i)));
        return b;
    }
    // A DATA report carrying `chunk` (zero-filled to 56 bytes).
    static QByteArray data(const QByteArray &chunk)
    {
        QByteArray b(64, '\0');
        b[0] = 2;
        b.replace(8, chunk.size(), chunk);
        return b;
    }

    hidsim::Controller sim;
    QTemporaryDir dir;
};
