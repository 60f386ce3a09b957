#pragma once

#include <QString>

#include <memory>

struct hid_device_;
typedef struct hid_device_ hid_device;

// An open hidapi device that closes itself. Watchdog boards are opened for
// one exchange and closed again; the DFU device lives as long as the updater
// window. Either way, nothing calls hid_close by hand.
namespace hid
{

struct Closer {
    void operator()(hid_device *handle) const;
};
using Handle = std::unique_ptr<hid_device, Closer>;

// hid_error() of the handle as text; empty when hidapi gives none.
QString errorText(hid_device *handle);

// A wide string from hidapi as text; null becomes empty.
QString fromWide(const wchar_t *text);

} // namespace hid
