#pragma once

#include "device/hidhandle.h"

#include <QString>
#include <QStringList>

// Finding the board in its firmware-update mode, shared by the updater
// window and the command-line flash.
namespace dfu
{

// The search's timing: the first attempt 1500 ms after the start (a timer
// started 1000 ms later, firing every 500 ms), at most 10 failed attempts.
constexpr int kSearchDelayMs = 1000;
constexpr int kSearchIntervalMs = 500;
constexpr int kSearchAttempts = 10;

struct FoundDevice {
    hid::Handle handle; // open and answering GET STAT; null when none was found
    QString serial;
    QString info; // the GET INFO text
};

// One search attempt over the DFU interfaces, in enumeration order: the
// first one whose product string is `product` and whose manufacturer is
// "Tolsen" (any in developer mode), with a serial, that opens and answers
// GET STAT. Writes the search's diagnostic lines.
FoundDevice findDevice(const QString &product, bool anyManufacturer);

// The serials of every suitable DFU interface attached now (the same test
// as findDevice, without opening any), each once.
QStringList suitableSerials(const QString &product, bool anyManufacturer);

} // namespace dfu
