// The whole road of a firmware update through start-up, on the simulated
// board: watchdog board, command 0x13, the updater finds the DFU interface,
// a package for another board is refused, the right one is confirmed and
// flashed, Launch, and the monitor window finds the watchdog board again.
// With VARNAK_SCREENSHOTS=<dir> under a real X server (QT_QPA_PLATFORM=xcb)
// it saves a screenshot of every stop.
#include "testmain.h"

#include "desktop/droparea.h"
#include "desktop/hiddfu.h"
#include "desktop/startup.h"
#include "desktop/varnak.h"
#include "dfufixture.h"

#include <QAction>
#include <QFrame>
#include <QProgressBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QTextBrowser>
#include <QToolButton>

namespace
{

// Returns the first visible top-level widget of type T, in topLevelWidgets order. Hidden ones are
// skipped, so a box or window that was closed but is still alive is not found. Returns null when
// none is shown.
template <typename T> T *topLevel()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *t = qobject_cast<T *>(w); t && t->isVisible())
            return t;
    return nullptr;
}

void screenshot(const QString &name)
{
    // Does nothing unless VARNAK_SCREENSHOTS is set and the platform is xcb.
    const QString dir = qEnvironmentVariable("VARNAK_SCREENSHOTS");
    if (dir.isEmpty() || QGuiApplication::platformName() != QLatin1String("xcb"))
        return;
    // Processes events first, so pending repaints are on screen before the grab.
    QApplication::processEvents();
    // Grabbing window 0 captures the whole primary screen and saves it as <dir>/<name>.png.
    QGuiApplication::primaryScreen()->grabWindow(0).save(dir + QLatin1Char('/') + name + ".png");
}

} // namespace

// Each test drives varnak::runStartup with a 50 ms timer. The timer advances a step only when the
// expected window state appears, and records each stop.
class TestRoad : public QObject
{
    Q_OBJECT

    DfuFixture fx;

private slots:
    void wholeRoad()
    {
        // Silences every warning category for the rest of the run.
        QLoggingCategory::setFilterRules(QStringLiteral("*.warning=false"));
        fx.sim.unplugAll();
        const QString id = QString::fromLatin1(DfuFixture::kId);
        // Resets the simulated DFU state and sets its timings before the board is plugged.
        hidsim::resetDfu(fx.sim.dir(), id);
        hidsim::DfuConfig config;
        config.eraseMs = 700;
        config.writeMs = 5;
        hidsim::setDfuConfig(fx.sim.dir(), id, config);
        const hidsim::Device board = hidsim::Device::torva(id, QString(DfuFixture::kSerial));
        fx.sim.plug(board);
        // The same 3000-byte image goes into both packages. Only the board identifier differs, so
        // "other-board.dfu" is refused.
        const QByteArray image = DfuFixture::image(3000);
        const QString good =
            fx.file(QStringLiteral("wdg-3.4.dfu"),
                    dfu::buildPackage(hidsim::kDefaultBoardId,
                                      QStringLiteral("v3.4 (build 2026-12)"), image));
        const QString other = fx.file(QStringLiteral("other-board.dfu"),
                                      dfu::buildPackage(0x12345678, QStringLiteral("v9"), image));

        QStringList stops;
        int step = 0;
        QTimer driver;
        driver.setInterval(50);
        // A tick that does not find the expected state does nothing, and the same step is tried
        // again 50 ms later.
        connect(&driver, &QTimer::timeout, [&]() {
            auto *updater = topLevel<HIDDfu>();
            auto *box = topLevel<QMessageBox>();
            auto *area = updater ? updater->findChild<DropArea *>() : nullptr;
            switch (step) {
            case 0: // searching, the board still in watchdog mode
                if (updater && updater->findChild<QProgressDialog *>() &&
                    updater->findChild<QProgressDialog *>()->isVisible()) {
                    screenshot(QStringLiteral("1-search"));
                    // The test itself sends "01 13", the report tst_menus expects from "Firmware
                    // Update", to the board while it is still in watchdog mode. The handle owns
                    // the opened device.
                    hid::Handle h(hid_open(0x0483, 0xA26D, nullptr));
                    const unsigned char reboot[2] = {0x01, 0x13};
                    hid_write(h.get(), reboot, 2);
                    stops << "search";
                    ++step;
                }
                break;
            case 1: // connected: drop a package for another board
                if (updater && updater->findChild<QWidget *>("controlWidget")->isEnabled()) {
                    screenshot(QStringLiteral("2-drop-page"));
                    stops << "connected " + updater->findChild<QLabel *>("infoLabel")->text();
                    // The drop is queued, so the package is handled after this timer slot returns.
                    QMetaObject::invokeMethod(
                        area, [=]() { emit area->changed(other); }, Qt::QueuedConnection);
                    ++step;
                }
                break;
            case 2:
                if (box) {
                    screenshot(QStringLiteral("3-refusal"));
                    stops << box->text();
                    // OK dismisses the refusal and returns to the drop page.
                    box->button(QMessageBox::Ok)->click();
                    ++step;
                }
                break;
            case 3:
                // Waits for the drop page, index 0, with no box open before dropping the right
                // package.
                if (updater && updater->findChild<QStackedWidget *>()->currentIndex() == 0 &&
                    !box) {
                    QMetaObject::invokeMethod(
                        area, [=]() { emit area->changed(good); }, Qt::QueuedConnection);
                    ++step;
                }
                break;
            case 4:
                if (box) {
                    screenshot(QStringLiteral("4-confirm"));
                    stops << box->text();
                    // Yes confirms the flash.
                    box->button(QMessageBox::Yes)->click();
                    ++step;
                }
                break;
            case 5:
                // The flash is recorded once the bar reaches at least 40.
                if (updater && updater->findChild<QProgressBar *>()->value() >= 40) {
                    screenshot(QStringLiteral("5-flashing"));
                    stops << "flashing";
                    ++step;
                }
                break;
            case 6:
                // The bar goes when the flash is done (in any language).
                if (updater && updater->findChild<QProgressBar *>()->isHidden() &&
                    updater->findChild<QWidget *>("controlWidget")->isEnabled()) {
                    screenshot(QStringLiteral("6-flashed"));
                    stops << "flashed";
                    // Launch returns the board to its firmware. The next step waits for the
                    // monitor window.
                    updater->findChild<QToolButton *>("launchTool")->click();
                    ++step;
                }
                break;
            case 7:
                if (auto *monitor = topLevel<Varnak>();
                    monitor && monitor->findChild<QFrame *>("controlFrame")->isEnabled()) {
                    screenshot(QStringLiteral("7-monitor-again"));
                    stops << "monitor";
                    // Sets exit code 0 before quitting, so runStartup returns 0.
                    monitor->exitCode = 0;
                    QCoreApplication::quit();
                    ++step;
                }
                break;
            }
        });
        driver.start();
        // With "--dfu", start-up begins in the updater. The call returns only after the driver
        // quits the loop.
        QCOMPARE(varnak::runStartup(*qApp, {"varnak", "--dfu"}), 0);
        // Each stop in order, including the info label text and the exact texts of both boxes.
        QCOMPARE(stops, (QStringList{"search", "connected DFU-0001",
                                     "Incompatible hardware detected.\nother-board.dfu firmware "
                                     "package is designed for a different board",
                                     "Update firmware to v3.4 (build 2026-12)?", "flashing",
                                     "flashed", "monitor"}));
        // The flash holds the image, and the board record equals the board that was first plugged.
        QCOMPARE(fx.flash(), image);
        QCOMPARE(*fx.sim.device(id), board);
    }

    // "Firmware Update" in the monitor, then the updater window closed
    // without a flash: the board is launched back into its firmware and the
    // monitor window watches it again (the program does not end).
    void closedUpdaterReturnsToTheMonitor()
    {
        QLoggingCategory::setFilterRules(QStringLiteral("*.warning=false"));
        fx.sim.unplugAll();
        const QString id = QString::fromLatin1(DfuFixture::kId);
        hidsim::resetDfu(fx.sim.dir(), id);
        hidsim::setDfuConfig(fx.sim.dir(), id, hidsim::DfuConfig());
        const hidsim::Device board = hidsim::Device::torva(id, QString(DfuFixture::kSerial));
        fx.sim.plug(board);

        QStringList stops;
        int step = 0;
        QTimer driver;
        driver.setInterval(50);
        connect(&driver, &QTimer::timeout, [&]() {
            auto *monitor = topLevel<Varnak>();
            auto *updater = topLevel<HIDDfu>();
            const bool watching =
                monitor && monitor->findChild<QFrame *>("controlFrame")->isEnabled();
            switch (step) {
            case 0:
            // Both visits wait for a watching monitor. The first triggers "Firmware Update", and
            // the second ends the run.
            case 3:
                if (watching) {
                    stops << "monitor";
                    if (step == 3) {
                        monitor->exitCode = 0;
                        QCoreApplication::quit();
                    } else {
                        // The entry is found by its English text, among all actions of the monitor
                        // window.
                        for (QAction *a : monitor->findChildren<QAction *>())
                            if (a->text() == QLatin1String("Firmware Update"))
                                a->trigger();
                    }
                    ++step;
                }
                break;
            case 1:
                if (updater && updater->findChild<QWidget *>("controlWidget")->isEnabled()) {
                    stops << "updater connected";
                    // The close is queued, so the updater closes outside this timer slot.
                    QMetaObject::invokeMethod(
                        updater, [=]() { updater->close(); }, Qt::QueuedConnection);
                    ++step;
                }
                break;
            case 2:
                if (!updater) {
                    // Once the updater is gone, the board record shows whether the board was
                    // launched back into its firmware.
                    stops << (fx.sim.device(id) && *fx.sim.device(id) == board ? "board launched"
                                                                               : "board in DFU");
                    ++step;
                }
                break;
            }
        });
        driver.start();
        // Without "--dfu", start-up begins in the monitor window.
        QCOMPARE(varnak::runStartup(*qApp, {"varnak"}), 0);
        QCOMPARE(stops, (QStringList{"monitor", "updater connected", "board launched", "monitor"}));
    }

    // A flash that fails mid-body: its box, then start-up runs a new updater
    // window that searches again, knowing the board's image is incomplete.
    void failedFlashSearchesAgain()
    {
        QLoggingCategory::setFilterRules(QStringLiteral("*.warning=false"));
        hidsim::DfuConfig config;
        // The simulated board fails a status request partway through the flash.
        config.statusFailAfter = 3;
        fx.reset(config);
        const QString package = fx.package(300);

        QStringList stops;
        int step = 0;
        // QPointer becomes null once the first updater is destroyed.
        QPointer<HIDDfu> first;
        QTimer driver;
        driver.setInterval(50);
        connect(&driver, &QTimer::timeout, [&]() {
            auto *updater = topLevel<HIDDfu>();
            auto *box = topLevel<QMessageBox>();
            const bool connected =
                updater && updater->findChild<QWidget *>("controlWidget")->isEnabled();
            switch (step) {
            case 0:
                if (connected) {
                    first = updater;
                    auto *area = updater->findChild<DropArea *>();
                    QMetaObject::invokeMethod(
                        area, [=]() { emit area->changed(package); }, Qt::QueuedConnection);
                    ++step;
                }
                break;
            case 1:
            case 2:
                if (box) {
                    if (step == 2)
                        screenshot(QStringLiteral("8-failed"));
                    stops << box->text();
                    // Yes confirms the flash, and OK dismisses the error box.
                    box->button(step == 1 ? QMessageBox::Yes : QMessageBox::Ok)->click();
                    ++step;
                }
                break;
            case 3:
                // A different updater must be shown while the first one is already gone, and it
                // must have its search progress dialog.
                if (updater && updater != first && !first &&
                    updater->findChild<QProgressDialog *>()) {
                    // It knows what the board holds: closing it says so.
                    stops << (updater->hasIncompleteImage() ? "new search, image incomplete"
                                                            : "new search");
                    // Exit code 0, so runStartup returns 0.
                    updater->exitCode = 0;
                    QCoreApplication::quit();
                    ++step;
                }
                break;
            }
        });
        driver.start();
        // Start-up runs with "--dfu" and must return 0.
        QCOMPARE(varnak::runStartup(*qApp, {"varnak", "--dfu"}), 0);
        QCOMPARE(stops, (QStringList{"Update firmware to v3.3?",
                                     "Communication error: during get status\n\nThe board now "
                                     "holds an incomplete firmware image and stays in "
                                     "firmware-update mode. It must be flashed again: the updater "
                                     "searches for it anew.",
                                     "new search, image incomplete"}));
    }
};

VARNAK_TEST_MAIN(TestRoad)
#include "tst_road.moc"
