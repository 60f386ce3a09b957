/*
 * Searches the DFU-mode interfaces with the update identity's vendor and product ID. suitable() is
 * the test both searches share. findDevice also opens each suitable interface by its serial and
 * keeps the first that answers GET STAT, together with its GET INFO text. suitableSerials only
 * lists the serials. Each enumeration list is freed before the function returns.
 */
#include "dfu/dfusearch.h"

#include "dfu/dfuprotocol.h"

#include <hidapi/hidapi.h>

#include <string>

namespace dfu
{

namespace
{

bool suitable(const QString &manufacturer, const QString &name, const QString &serial,
              const QString &product, bool anyManufacturer)
{
    // In developer mode any manufacturer string passes, but the product string must still match
    // exactly.
    const bool genuine = manufacturer == QLatin1String(kManufacturer) || anyManufacturer;
    // Without a serial, opening by serial would open any device.
    return genuine && name == product && !serial.isEmpty();
}

} // namespace

FoundDevice findDevice(const QString &product, bool anyManufacturer)
{
    qCWarning(lcDfu) << "Start DFU search";
    FoundDevice found;
    hid_device_info *list = hid_enumerate(kVendorId, kProductId);
    // The loop stops as soon as a handle is held, so later interfaces are neither opened nor
    // logged.
    for (hid_device_info *d = list; d && !found.handle; d = d->next) {
        // hidapi gives null for a string the device does not have.
        const QString manufacturer = hid::fromWide(d->manufacturer_string);
        const QString name = hid::fromWide(d->product_string);
        const QString serial = hid::fromWide(d->serial_number);
        qCWarning(lcDfu).noquote().nospace()
            << "HID DFU " << manufacturer << "/" << name << "@" << serial;
        if (!suitable(manufacturer, name, serial, product, anyManufacturer)) {
            qCWarning(lcDfu) << "Not a true HID DFU";
            continue;
        }
        const std::wstring wserial = serial.toStdWString();
        // hid_open opens the first device with this vendor, product and serial; the handle closes
        // itself when it leaves scope.
        hid::Handle handle(hid_open(kVendorId, kProductId, wserial.c_str()));
        if (!handle) {
            qCWarning(lcDfu) << "HID open failed!";
            continue;
        }
        qCWarning(lcDfu).noquote() << "Connected to HID DFU with serial number" << serial;
        DfuStatus status;
        // An interface that opens but does not answer GET STAT is skipped; GET INFO is asked only
        // of one that answered, and an empty info is accepted.
        if (!dfuGetStatus(handle.get(), status))
            continue; // closed with the handle
        found.info = dfuGetInfo(handle.get());
        found.handle = std::move(handle);
        found.serial = serial;
    }
    hid_free_enumeration(list);
    return found;
}

QStringList suitableSerials(const QString &product, bool anyManufacturer)
{
    QStringList serials;
    hid_device_info *list = hid_enumerate(kVendorId, kProductId);
    for (hid_device_info *d = list; d; d = d->next) {
        const QString serial = hid::fromWide(d->serial_number);
        // Duplicate serials are dropped and enumeration order is kept.
        if (suitable(hid::fromWide(d->manufacturer_string), hid::fromWide(d->product_string),
                     serial, product, anyManufacturer) &&
            !serials.contains(serial))
            serials << serial;
    }
    hid_free_enumeration(list);
    return serials;
}

} // namespace dfu
