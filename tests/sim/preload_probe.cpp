// A plain hidapi client linked against Debian's libhidapi-hidraw, like the
// varnak executable. tst_preload runs it with and without the simulated board
// preloaded. Prints which library answered and what it saw.
//   preload_probe SERIAL

#include <hidapi/hidapi.h>

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>

namespace
{

const char *providerOf(void *symbol)
{
    Dl_info info{};
    return dladdr(symbol, &info) && info.dli_fname ? info.dli_fname : "?";
}

void printWide(const wchar_t *w)
{
    if (w)
        std::printf(" %ls", w);
    else
        std::printf(" -");
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: preload_probe SERIAL\n");
        return 2;
    }
    wchar_t serial[128] = {};
    std::mbstowcs(serial, argv[1], 127);

    // What this program would hand on to the programs it starts.
    const char *preload = std::getenv("LD_PRELOAD");
    std::printf("preload %s\n", preload ? preload : "-");
    std::printf("provider %s\n", providerOf(reinterpret_cast<void *>(&hid_enumerate)));
    std::printf("init %d\n", hid_init());
    hid_device_info *list = hid_enumerate(0x0483, 0xA26D);
    for (hid_device_info *i = list; i; i = i->next) {
        std::printf("device %s", i->path);
        printWide(i->serial_number);
        printWide(i->manufacturer_string);
        printWide(i->product_string);
        std::printf("\n");
    }
    hid_free_enumeration(list);

    hid_device *dev = hid_open(0x0483, 0xA26D, serial);
    if (!dev) {
        std::printf("open failed\n");
        hid_exit();
        return 0;
    }
    std::printf("open ok\n");
    hid_set_nonblocking(dev, 1);
    const unsigned char ping[] = {0x01, 0x01};
    std::printf("write %d\n", hid_write(dev, ping, sizeof ping));
    unsigned char ver[17] = {0x02};
    const int n = hid_get_feature_report(dev, ver, sizeof ver);
    std::printf("ver %d %.16s\n", n, n == 17 ? reinterpret_cast<char *>(ver + 1) : "");
    hid_close(dev);
    hid_exit();
    return 0;
}
