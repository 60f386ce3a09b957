/*
 * Closes hidapi handles for hid::Handle and turns hidapi's wide strings, null included, into
 * QString.
 */
#include "device/hidhandle.h"

#include <hidapi/hidapi.h>

namespace hid
{

void Closer::operator()(hid_device *handle) const
{
    if (handle)
        hid_close(handle);
}

QString errorText(hid_device *handle)
{
    return fromWide(hid_error(handle));
}

QString fromWide(const wchar_t *text)
{
    return text ? QString::fromWCharArray(text) : QString();
}

} // namespace hid
