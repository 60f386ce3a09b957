#pragma once

#include "device/hidhandle.h"

#include <QString>

// Finding the board in its firmware-update mode, shared by the updater
// window and the command-line flash.
namespace dfu
{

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

} // namespace dfu
