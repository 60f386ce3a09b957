// The updater window: device search, suitability, tool commands, the check
// and confirmation of a package, a flash with its log, and the failures.
#include "testmain.h"

#include "dfu/dfuprotocol.h"
#include "resources/varnakresources.h"
#include "updaterfixture.h"

#include <QTranslator>

using Button = QMessageBox::StandardButton;
// Registered so these types can be used as QTest data columns and read back with QFETCH.
Q_DECLARE_METATYPE(hidsim::Device)
Q_DECLARE_METATYPE(hidsim::DfuConfig)
Q_DECLARE_METATYPE(QList<Button>)

class TestHidDfu : public QObject
{
    Q_OBJECT

    UpdaterFixture fx;

    // Everything the search writes to the log, accepted as it comes.
    static void quietSearch()
    {
        // Silences the dfu category's warnings, so a search that logs on every attempt needs no
        // ignoreMessage for each line.
        QLoggingCategory::setFilterRules(QStringLiteral("varnak.dfu.warning=false"));
    }

private slots:
    // As in the program: closing a window does not quit by itself (a quit
    // posted then would end a later test's message box).
    void initTestCase() { QApplication::setQuitOnLastWindowClosed(false); }

    void init()
    {
        // Restores the default logging rules. A test that does not call quietSearch must then
        // account for every warning, as givesUpAfterTenAttempts does.
        QLoggingCategory::setFilterRules(QString());
        fx.reset();
        QSettings().clear();
    }

    // With no device, the search makes exactly 10 attempts, shows one message box and ends the
    // window's loop with exit code 0.
    void givesUpAfterTenAttempts()
    {
        fx.sim.unplugAll();
        HIDDfu w;
        UpdaterFixture::setUp(w, false, true);
        // Each attempt logs two warnings. All ten pairs, plus the give-up line, must appear or the
        // test fails.
        for (int i = 0; i < 10; ++i) {
            QTest::ignoreMessage(QtWarningMsg, "Start DFU search");
            QTest::ignoreMessage(QtWarningMsg, "No DFU devices");
        }
        QTest::ignoreMessage(QtWarningMsg, "Give up DFU search");
        // Answers the give-up box with Ok. Its title and text are read back from seen below.
        BoxAnswerer boxes({QMessageBox::Ok});
        // Returns true because HID init succeeds. hidInitFails shows the false case.
        QVERIFY(w.startDfuSearch());
        w.show();
        QVERIFY(UpdaterFixture::searchDialog(w));
        qint64 elapsed = 0;
        // runLoop returns the code the loop ended with, and fills elapsed with the time it ran.
        // With real timings, 1500 ms plus nine gaps of 500 ms gives about 6000 ms.
        QCOMPARE(UpdaterFixture::runLoop(30000, &elapsed), 0);
        // First attempt after 1.5 s, then every 0.5 s: about 6 s.
        QVERIFY2(elapsed >= 5500 && elapsed < 25000, qPrintable(QString::number(elapsed)));
        QCOMPARE(fx.enumerations(), 10);
        QCOMPARE(boxes.seen.size(), 1);
        QCOMPARE(boxes.seen[0].title, QStringLiteral("Firmware Update"));
        QCOMPARE(boxes.seen[0].text, QStringLiteral("No DFU capable USB device available"));
        QCOMPARE(w.exitCode, 0);
        // The search dialog goes away once the window gives up.
        QTRY_VERIFY(!UpdaterFixture::searchDialog(w));
    }

    // The search dialog sits over the window, with its title, and counts
    // attempts: "3 of 10".
    void searchDialogShowsTheAttempt()
    {
        quietSearch();
        fx.sim.unplugAll();
        HIDDfu w;
        UpdaterFixture::setUp(w);
        // Timings much shorter than the real ones, so three attempts fit inside the 5 s wait
        // below.
        w.setTimings(10, 300, 50);
        w.resize(400, 300);
        // An explicit size and position give a known window centre for the placement check.
        w.move(300, 200);
        QVERIFY(w.startDfuSearch());
        w.show();
        QTRY_COMPARE_WITH_TIMEOUT(fx.enumerations(), 3, 5000);
        QProgressDialog *dialog = UpdaterFixture::searchDialog(w);
        QVERIFY(dialog);
        QTRY_VERIFY(dialog->isVisible());
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Updater"));
        QCOMPARE(dialog->labelText(), QStringLiteral("Search DFU Devices"));
        auto *bar = dialog->findChild<QProgressBar *>();
        QVERIFY(bar);
        // After three enumerations the bar reads "3 of 10", counting the attempt in progress out
        // of the ten allowed.
        QCOMPARE(bar->text(), QStringLiteral("3 of 10"));
        // The dialog's centre must lie within 20 px (Manhattan distance) of the window's centre.
        const QPoint offset = dialog->frameGeometry().center() - w.frameGeometry().center();
        QVERIFY2(offset.manhattanLength() < 20,
                 qPrintable(QStringLiteral("%1,%2").arg(offset.x()).arg(offset.y())));
        // After a cancel the window gives up as if every attempt had failed: one Ok box, then the
        // loop ends with 0.
        dialog->cancel();
        BoxAnswerer boxes({QMessageBox::Ok});
        QCOMPARE(UpdaterFixture::runLoop(5000), 0);
    }

    // The cancel takes effect at the next attempt tick, not at once. A cancel made after 2
    // enumerations still lets a third one run.
    void cancelGivesUpAtTheNextTick()
    {
        quietSearch();
        fx.sim.unplugAll();
        HIDDfu w;
        UpdaterFixture::setUp(w);
        w.setTimings(10, 300, 50); // room to cancel between two attempts
        BoxAnswerer boxes({QMessageBox::Ok});
        QVERIFY(w.startDfuSearch());
        w.show();
        QTRY_COMPARE_WITH_TIMEOUT(fx.enumerations(), 2, 10000);
        UpdaterFixture::searchDialog(w)->cancel();
        QCOMPARE(UpdaterFixture::runLoop(10000), 0);
        QCOMPARE(fx.enumerations(), 3);
        QCOMPARE(boxes.texts(), QStringList{"No DFU capable USB device available"});
        QCOMPARE(w.exitCode, 0);
    }

    // Developer mode loosens only the manufacturer check. Another or a missing product is refused
    // in either mode, and so is a missing or empty serial.
    void suitability_data()
    {
        QTest::addColumn<hidsim::Device>("device");
        QTest::addColumn<bool>("developer");
        QTest::addColumn<bool>("connects");
        const hidsim::Device genuine = DfuFixture::device();
        QTest::newRow("genuine") << genuine << false << true;
        hidsim::Device d = genuine;
        d.manufacturer = QStringLiteral("tolsen");
        QTest::newRow("other manufacturer") << d << false << false;
        QTest::newRow("other manufacturer, developer mode") << d << true << true;
        d.manufacturer.reset();
        QTest::newRow("no manufacturer") << d << false << false;
        QTest::newRow("no manufacturer, developer mode") << d << true << true;
        d = genuine;
        d.product = QStringLiteral("WDG DFU2");
        QTest::newRow("other product") << d << false << false;
        QTest::newRow("other product, developer mode") << d << true << false;
        d.product.reset();
        // A missing product is refused even in developer mode.
        QTest::newRow("no product") << d << true << false;
        d = genuine;
        d.serial.reset();
        QTest::newRow("no serial") << d << true << false;
        // A serial that is present but empty is refused, like one that is absent.
        d.serial = QString();
        QTest::newRow("empty serial") << d << false << false;
    }
    void suitability()
    {
        QFETCH(hidsim::Device, device);
        QFETCH(bool, developer);
        QFETCH(bool, connects);
        quietSearch();
        fx.sim.unplugAll();
        fx.sim.plug(device);
        HIDDfu w;
        UpdaterFixture::setUp(w, developer);
        QVERIFY(w.startDfuSearch());
        // Waits until the device connects or two attempts pass without it. A refused device never
        // connects, so only the second condition can end the wait.
        QTRY_VERIFY_WITH_TIMEOUT(fx.enumerations() >= 2 || UpdaterFixture::controls(w)->isEnabled(),
                                 10000);
        QCOMPARE(UpdaterFixture::controls(w)->isEnabled(), connects);
        QCOMPARE(UpdaterFixture::pages(w)->isEnabled(), connects);
        // An unsuitable device is never opened (a null serial would open any).
        QCOMPARE(fx.sim.records(QStringLiteral("open")).size(), connects ? 1 : 0);
        if (connects)
            QCOMPARE(UpdaterFixture::label(w, "infoLabel")->text(), QString(DfuFixture::kSerial));
    }

    // The first device opens but gives no status: closed, the next one is taken.
    void deviceWithoutStatusIsSkipped()
    {
        quietSearch();
        fx.sim.unplugAll();
        hidsim::Device mute = hidsim::dfuDevice(QStringLiteral("a-mute"), QStringLiteral("MUTE-1"));
        // Makes the read of feature report 3 fail on this device only, so opening it succeeds but
        // its status cannot be read.
        mute.faults.featureResult[3] = -1;
        fx.sim.plug(mute);
        // A device with the default config, which answers normally and must be the one connected.
        fx.plug(hidsim::DfuConfig());
        HIDDfu w;
        UpdaterFixture::setUp(w);
        QVERIFY(UpdaterFixture::connect(w));
        QCOMPARE(UpdaterFixture::label(w, "infoLabel")->text(), QString(DfuFixture::kSerial));
        // Collects the operations on the mute device alone, in order: it must be opened, read
        // once, closed, and then left alone.
        QStringList muteOps;
        for (const hidsim::Record &r : fx.sim.records())
            if (r.device == QLatin1String("a-mute"))
                muteOps << r.op;
        QCOMPARE(muteOps, (QStringList{"open", "get_feature", "close"}));
    }

    void connectedShowsSerialAndInfo()
    {
        quietSearch();
        hidsim::DfuConfig c;
        // Markup in the device info must appear literally in the status bar.
        c.info = "<b>boot</b> 1.0";
        fx.setConfig(c);
        HIDDfu w;
        UpdaterFixture::setUp(w);
        QVERIFY(UpdaterFixture::connect(w));
        QLabel *status = UpdaterFixture::label(w, "statusBar");
        QCOMPARE(status->text(), QStringLiteral("<b>boot</b> 1.0"));
        QCOMPARE(status->textFormat(), Qt::PlainText);
        QCOMPARE(UpdaterFixture::label(w, "infoLabel")->textFormat(), Qt::PlainText);
        QTRY_VERIFY(!UpdaterFixture::searchDialog(w));
        // Connected during the first attempt: nothing searched after it.
        const int enumerations = fx.enumerations();
        QTest::qWait(700);
        QCOMPARE(fx.enumerations(), enumerations);
    }

    // Each tool writes one command and sets an exit code. Only the Launch row uses real timings,
    // to measure the 2 s delay before the window ends.
    void toolCommands_data()
    {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<int>("command");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<bool>("realTimings");
        QTest::newRow("Launch") << "launchTool" << 5 << 1 << true;
        QTest::newRow("Restart DFU") << "restartTool" << 4 << 2 << false;
        QTest::newRow("Switch to STM DFU") << "sdfuTool" << 3 << 0 << false;
    }
    void toolCommands()
    {
        QFETCH(QString, tool);
        QFETCH(int, command);
        QFETCH(int, exitCode);
        QFETCH(bool, realTimings);
        quietSearch();
        HIDDfu w;
        UpdaterFixture::setUp(w, true, realTimings);
        // Preset to 7, so the Switch row's expected 0 proves that the tool set the exit code
        // itself.
        w.exitCode = 7;
        QVERIFY(UpdaterFixture::connect(w));
        fx.sim.clearRecords();
        UpdaterFixture::tool(w, qPrintable(tool))->click();
        // Exactly one write: the tool's command with argument 0.
        QCOMPARE(fx.writes(), QVector<QByteArray>{DfuFixture::command(quint8(command), 0)});
        QCOMPARE(w.exitCode, exitCode);
        // Controls and pages are disabled as soon as the command is written, while the delayed
        // quit is still pending.
        QVERIFY(!UpdaterFixture::controls(w)->isEnabled());
        QVERIFY(!UpdaterFixture::pages(w)->isEnabled());
        qint64 elapsed = 0;
        QCOMPARE(UpdaterFixture::runLoop(10000, &elapsed), 0);
        // The device gets 2 s to leave before the window ends.
        const int delay = realTimings ? 2000 : UpdaterFixture::kFastQuitMs;
        QVERIFY2(elapsed >= delay - 100 && elapsed < delay + 1500,
                 qPrintable(QString::number(elapsed)));
    }

    // Launch reads as a word, and enabled and disabled look plainly apart.
    void launchButtonShowsItsState()
    {
        HIDDfu w;
        UpdaterFixture::setUp(w);
        w.show();
        QToolButton *launch = UpdaterFixture::tool(w, "launchTool");
        QCOMPARE(launch->text(), QStringLiteral("Launch"));
        QCOMPARE(launch->toolButtonStyle(), Qt::ToolButtonTextBesideIcon);
        QCOMPARE(launch->toolTip(), QStringLiteral("Launch"));
        QVERIFY(!launch->isEnabled()); // nothing connected yet
        // Captured while the controls are disabled; enabling them changes nothing but the button's
        // state.
        const QImage disabled = launch->grab().toImage();
        UpdaterFixture::controls(w)->setEnabled(true);
        const QImage enabled = launch->grab().toImage();
        QCOMPARE(enabled.size(), disabled.size());
        // Count the pixels that differ clearly: more than a faint tint.
        int differ = 0;
        for (int y = 0; y < enabled.height(); ++y)
            for (int x = 0; x < enabled.width(); ++x) {
                const QColor a = enabled.pixelColor(x, y), b = disabled.pixelColor(x, y);
                // A pixel counts only if its lightness changes by more than 60 on QColor's 0–255
                // scale.
                differ += qAbs(a.lightness() - b.lightness()) > 60;
            }
        // More than a third of the button's pixels must differ clearly.
        QVERIFY2(differ > enabled.width() * enabled.height() / 3,
                 qPrintable(QString::number(differ)));
    }

    void toolCommandNotWritten()
    {
        quietSearch();
        hidsim::DfuConfig c;
        // Makes the write of command 5, Launch's command, fail. The window then stays open with
        // exit code 0 and its controls still enabled.
        c.commandResult[5] = 5;
        fx.setConfig(c);
        HIDDfu w;
        UpdaterFixture::setUp(w);
        QVERIFY(UpdaterFixture::connect(w));
        UpdaterFixture::tool(w, "launchTool")->click();
        QCOMPARE(w.exitCode, 0);
        QVERIFY(UpdaterFixture::controls(w)->isEnabled());
        // 99 means nothing quit the loop within the 500 ms.
        QCOMPARE(UpdaterFixture::runLoop(500), 99); // nothing quits
    }

    // The quit after a tool command belongs to its window: a window closed
    // before it fires does not end the next one's loop.
    void toolQuitDiesWithTheWindow()
    {
        quietSearch();
        {
            // The window is destroyed at the end of this block, before its delayed quit would
            // fire.
            HIDDfu w;
            UpdaterFixture::setUp(w);
            QVERIFY(UpdaterFixture::connect(w));
            UpdaterFixture::tool(w, "launchTool")->click();
            QCOMPARE(w.exitCode, 1);
        }
        // A quit that survived the window would end this loop with another code.
        QCOMPARE(UpdaterFixture::runLoop(500), 99);
    }

    void developerTools()
    {
        HIDDfu w;
        UpdaterFixture::setUp(w, false);
        QVERIFY(UpdaterFixture::tool(w, "sdfuTool")->isHidden());
        QVERIFY(UpdaterFixture::tool(w, "eStorTool")->isHidden());
        QVERIFY(!UpdaterFixture::tool(w, "launchTool")->isHidden());
        // Developer mode reveals the two developer tools, which are hidden otherwise.
        w.set_developer_mode(true);
        QVERIFY(!UpdaterFixture::tool(w, "sdfuTool")->isHidden());
        QVERIFY(!UpdaterFixture::tool(w, "eStorTool")->isHidden());
        w.setAboutVisible(false);
        QVERIFY(UpdaterFixture::tool(w, "aboutTool")->isHidden());
        // Nothing can be done before a device is connected.
        QVERIFY(!UpdaterFixture::controls(w)->isEnabled());
        QVERIFY(!UpdaterFixture::pages(w)->isEnabled());
    }

    void hidInitFails()
    {
        // The failure is set before the window exists, so the first search meets it.
        fx.sim.setInitFails(true);
        HIDDfu w;
        QTest::ignoreMessage(QtWarningMsg, "HID init failed");
        QVERIFY(!w.startDfuSearch());
        // A failed init shows no search dialog.
        QVERIFY(!UpdaterFixture::searchDialog(w));
    }

    void flashSucceeds()
    {
        quietSearch();
        hidsim::DfuConfig c;
        // An erase of 300 ms lets the log gather several dots on the Erasing line.
        c.eraseMs = 300;
        fx.setConfig(c);
        HIDDfu w;
        UpdaterFixture::setUp(w);
        w.setIncompleteImage(true); // a flash failed before; this one makes the image whole
        QVERIFY(UpdaterFixture::connect(w));
        // The description is passed base64-encoded. The question and the log show it decoded as
        // "v3.3".
        const QString path = fx.package(300, QStringLiteral("v3.3").toLatin1().toBase64());
        fx.sim.clearRecords();
        BoxAnswerer boxes({QMessageBox::Yes});
        // Emitting changed stands for a drop. What follows is the confirmation box, the erase, the
        // flash and the log lines.
        emit UpdaterFixture::dropArea(w)->changed(path);
        QTRY_VERIFY_WITH_TIMEOUT(UpdaterFixture::log(w)->toPlainText().contains(
                                     "Flashed. Press 'Launch' to start using new firmware"),
                                 15000);
        QCOMPARE(boxes.seen.size(), 1);
        QCOMPARE(boxes.seen[0].title, QStringLiteral("Firmware Update"));
        QCOMPARE(boxes.seen[0].text, QStringLiteral("Update firmware to v3.3?"));
        // No is the default button, so confirming needs an explicit Yes.
        QCOMPARE(boxes.seen[0].defaultButton, QMessageBox::No);
        // The device's flash must hold exactly the 300-byte image after the update.
        QCOMPARE(fx.flash(), DfuFixture::image(300));

        const QStringList lines = UpdaterFixture::log(w)->toPlainText().split('\n');
        QCOMPARE(lines.value(0), QStringLiteral("Opened firmware file fw.dfu: v3.3"));
        // "Erasing..." followed by at least one more dot, so at least four dots in all.
        QVERIFY2(QRegularExpression("^Erasing\\.\\.\\.\\.+$").match(lines.value(1)).hasMatch(),
                 qPrintable(lines.value(1)));
        QCOMPARE(lines.value(2), QStringLiteral("flashing"));
        QCOMPARE(lines.value(3),
                 QStringLiteral("Flashed. Press 'Launch' to start using new firmware"));
        // The log stays, the tools are back, Launch is the way on.
        QCOMPARE(UpdaterFixture::pages(w)->currentIndex(), 1);
        QVERIFY(UpdaterFixture::controls(w)->isEnabled());
        QVERIFY(UpdaterFixture::bar(w)->isHidden());
        // The bar is hidden at the end but left at 100.
        QCOMPARE(UpdaterFixture::bar(w)->value(), 100);
        QCOMPARE(w.exitCode, 0);
        // A whole image written after a failed one clears the incomplete-image flag.
        QVERIFY(!w.hasIncompleteImage());
        UpdaterFixture::tool(w, "launchTool")->click();
        QCOMPARE(w.exitCode, 1);
        // Launch is the last write the device sees after the flash.
        QCOMPARE(fx.writes().last(), DfuFixture::command(5, 0));
    }

    // Each row stops before any flashing. It shows its boxes, returns to page 0 and writes nothing
    // to the device.
    void refusals_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<hidsim::DfuConfig>("config");
        QTest::addColumn<bool>("statusFails");
        QTest::addColumn<QList<Button>>("answers");
        QTest::addColumn<QStringList>("texts");

        const QByteArray img = DfuFixture::image(100);
        const quint32 board = hidsim::kDefaultBoardId;
        hidsim::DfuConfig c;
        QTest::newRow("too short")
            << QByteArray(15, 'x') << c << false << QList<Button>{QMessageBox::Ok}
            << QStringList{"Firmware package is invalid"};
        QTest::newRow("not a package")
            << QByteArray(100, 'x') << c << false << QList<Button>{QMessageBox::Ok}
            << QStringList{"fw<1>.dfu is not a firmware package"};
        QTest::newRow("other board")
            << dfu::buildPackage(board + 1, QByteArray(), img) << c << false
            << QList<Button>{QMessageBox::Ok}
            << QStringList{"Incompatible hardware detected.\nfw<1>.dfu firmware package is "
                           "designed for a different board"};
        // The device is replugged after connecting with its status read failing. The board check
        // then cannot be made, and the refusal uses the text for another board.
        QTest::newRow("status unreadable")
            << dfu::buildPackage(board, QByteArray(), img) << c << true
            << QList<Button>{QMessageBox::Ok}
            << QStringList{"Incompatible hardware detected.\nfw<1>.dfu firmware package is "
                           "designed for a different board"};
        // A description without an image is refused as an invalid package.
        QTest::newRow("no image") << dfu::buildPackage(board, QByteArray("djMuMw=="), QByteArray())
                                  << c << false << QList<Button>{QMessageBox::Ok}
                                  << QStringList{"Firmware package is invalid"};
        // A maximum of 99 against a 100-byte image: 100 − 99 = 1 byte too big, as the text says.
        c.maxsize = 99;
        QTest::newRow("maxsize + 1") << dfu::buildPackage(board, QByteArray(), img) << c << false
                                     << QList<Button>{QMessageBox::Ok}
                                     << QStringList{"Cannot flash this firmware - it is 1 bytes "
                                                    "bigger than maximum flash space available"};
        // A maximum equal to the image size is allowed, so the question is asked. An empty
        // description shows as "<no info>".
        c.maxsize = 100;
        QTest::newRow("exactly maxsize, answered No")
            << dfu::buildPackage(board, QByteArray(), img) << c << false
            << QList<Button>{QMessageBox::No} << QStringList{"Update firmware to <no info>?"};
        // The description's markup is shown literally in the question.
        QTest::newRow("description is not markup, answered No")
            << dfu::buildPackage(board, QStringLiteral("v3.3<!--"), img) << c << false
            << QList<Button>{QMessageBox::No} << QStringList{"Update firmware to v3.3<!--?"};
    }
    void refusals()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(hidsim::DfuConfig, config);
        QFETCH(bool, statusFails);
        QFETCH(QList<Button>, answers);
        QFETCH(QStringList, texts);
        quietSearch();
        fx.setConfig(config);
        HIDDfu w;
        UpdaterFixture::setUp(w);
        QVERIFY(UpdaterFixture::connect(w));
        // Replugged only after connecting, so the connection itself used a working status read.
        if (statusFails) {
            hidsim::Device d = DfuFixture::device();
            d.faults.featureResult[3] = -1;
            fx.sim.plug(d);
        }
        fx.sim.clearRecords();
        const QString path = fx.file(QStringLiteral("fw<1>.dfu"), bytes);
        BoxAnswerer boxes(answers);
        emit UpdaterFixture::dropArea(w)->changed(path);
        // Waits until every expected box has been shown and answered.
        QTRY_COMPARE_WITH_TIMEOUT(boxes.seen.size(), answers.size(), 10000);
        QTRY_COMPARE(UpdaterFixture::pages(w)->currentIndex(), 0);
        QCOMPARE(boxes.texts(), texts);
        for (const BoxSeen &b : boxes.seen) {
            QCOMPARE(b.title, QStringLiteral("Firmware Update"));
            // Every box must be plain text, so file names such as fw<1>.dfu are shown as typed.
            QCOMPARE(b.format, Qt::PlainText);
        }
        QVERIFY(UpdaterFixture::controls(w)->isEnabled());
        QVERIFY(UpdaterFixture::dropArea(w)->acceptDrops());
        QCOMPARE(fx.writes(), QVector<QByteArray>()); // only GET STAT reached the device
        QCOMPARE(w.exitCode, 0);
        // The description is text in the log too, not markup that hides the rest.
        if (texts.first() == QLatin1String("Update firmware to v3.3<!--?"))
            QCOMPARE(UpdaterFixture::log(w)->toPlainText(),
                     QStringLiteral("Opened firmware file fw<1>.dfu: v3.3<!--"));
        // No quit is pending after a refusal.
        QCOMPARE(UpdaterFixture::runLoop(300), 99);
    }

    void unreadableFile()
    {
        quietSearch();
        HIDDfu w;
        UpdaterFixture::setUp(w);
        QVERIFY(UpdaterFixture::connect(w));
        // A path under the temporary directory that is never created.
        const QString path = fx.dir.filePath(QStringLiteral("missing.dfu"));
        BoxAnswerer boxes({QMessageBox::Ok});
        emit UpdaterFixture::dropArea(w)->changed(path);
        QTRY_COMPARE(boxes.seen.size(), 1);
        QCOMPARE(
            boxes.seen[0].text,
            QStringLiteral("Cannot read firmware file %1: No such file or directory").arg(path));
        QTRY_COMPARE(UpdaterFixture::pages(w)->currentIndex(), 0);
    }

    void flashFailureEndsWithTwo_data()
    {
        QTest::addColumn<hidsim::DfuConfig>("config");
        QTest::addColumn<QString>("text");
        hidsim::DfuConfig c;
        // Three places where a flash can fail. Each shows its own cause, then the same advice, and
        // ends with exit code 2 and the incomplete-image flag set.
        c.statusFailAfter = 3;
        QTest::newRow("status fails mid-body") << c << "Communication error: during get status";
        c = {};
        c.eraseError = 6;
        QTest::newRow("erase error") << c << "Error erasing old firmware";
        c = {};
        c.writeError = 5;
        c.writeErrorAt = 2;
        QTest::newRow("write error") << c
                                     << "Error flasing new firmware. Internal error:\nflashing at "
                                        "19. internal error write to non-erased area";
    }
    void flashFailureEndsWithTwo()
    {
        QFETCH(hidsim::DfuConfig, config);
        QFETCH(QString, text);
        quietSearch();
        fx.setConfig(config);
        HIDDfu w;
        UpdaterFixture::setUp(w);
        QVERIFY(UpdaterFixture::connect(w));
        // Yes starts the flash; Ok answers the failure box.
        BoxAnswerer boxes({QMessageBox::Yes, QMessageBox::Ok});
        emit UpdaterFixture::dropArea(w)->changed(fx.package(300));
        // After the failure, the window ends the loop on its own.
        QCOMPARE(UpdaterFixture::runLoop(20000), 0);
        // What happened, then what to do next.
        const QString next = QStringLiteral(
            "The board now holds an incomplete firmware image and stays in firmware-update mode. "
            "It must be flashed again: the updater searches for it anew.");
        // The second box holds the cause, a blank line, and then the shared advice.
        QCOMPARE(boxes.texts().value(1), text + QStringLiteral("\n\n") + next);
        QCOMPARE(boxes.seen.size(), 2);
        QCOMPARE(w.exitCode, 2);
        QVERIFY(w.hasIncompleteImage());
        QVERIFY(UpdaterFixture::log(w)->toPlainText().endsWith(next));
        // The flash is over: the window can be closed now (saying why the
        // board stays in firmware-update mode).
        boxes.add(QMessageBox::Ok);
        // close() succeeds now that the flash is over, and shows a third box.
        QVERIFY(UpdaterFixture::close(w));
        QCOMPARE(boxes.seen.size(), 3);
    }

    void closeIgnoredWhileFlashing()
    {
        quietSearch();
        hidsim::DfuConfig c;
        // An erase of 800 ms leaves time to try closing while the flash runs.
        c.eraseMs = 800;
        fx.setConfig(c);
        HIDDfu w;
        UpdaterFixture::setUp(w);
        w.show();
        QVERIFY(UpdaterFixture::connect(w));
        BoxAnswerer boxes({QMessageBox::Yes, QMessageBox::Ok});
        emit UpdaterFixture::dropArea(w)->changed(fx.package(200));
        // The first write shows that the flash is under way.
        QTRY_VERIFY(!fx.writes().isEmpty());
        // close() returns false while the flash is running, and the window stays visible.
        QVERIFY(!UpdaterFixture::close(w));
        QVERIFY(w.isVisible());
        // Refused with a word, not silently.
        QCOMPARE(boxes.texts().value(1), QStringLiteral("The firmware is being flashed. The window "
                                                        "can be closed when it has finished."));
        QTRY_VERIFY_WITH_TIMEOUT(UpdaterFixture::log(w)->toPlainText().contains("Flashed."), 15000);
        // Once the log says Flashed, close() succeeds.
        QVERIFY(UpdaterFixture::close(w));
    }

    // Closing the window: opened by the monitor's "Firmware Update", it
    // returns there, launching a board that holds a whole image back to it;
    // a board left with an incomplete image stays, and the window says so.
    void closeReturns_data()
    {
        QTest::addColumn<bool>("fromMenu");
        QTest::addColumn<bool>("incomplete");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<bool>("launched");
        // A launch happens only when the window was opened from the menu and the image is whole.
        // The exit code is 1 whenever it came from the menu.
        QTest::newRow("--dfu start") << false << false << 0 << false;
        QTest::newRow("--dfu start, incomplete image") << false << true << 0 << false;
        QTest::newRow("from the menu") << true << false << 1 << true;
        QTest::newRow("from the menu, incomplete image") << true << true << 1 << false;
    }
    void closeReturns()
    {
        QFETCH(bool, fromMenu);
        QFETCH(bool, incomplete);
        QFETCH(int, exitCode);
        QFETCH(bool, launched);
        quietSearch();
        HIDDfu w;
        UpdaterFixture::setUp(w);
        w.setReturnToMonitor(fromMenu);
        w.setIncompleteImage(incomplete);
        w.show();
        QVERIFY(UpdaterFixture::connect(w));
        fx.sim.clearRecords();
        BoxAnswerer boxes({QMessageBox::Ok});
        bool closed = false;
        // Closed from inside the loop through singleShot, so any box shown by close() runs under
        // runLoop.
        QTimer::singleShot(0, &w, [&]() { closed = w.close(); }); // as the user does, in the loop
        QCOMPARE(UpdaterFixture::runLoop(3000), 0);
        QVERIFY(closed);
        QCOMPARE(w.exitCode, exitCode);
        // When launched, the command 5 write is the only one; otherwise there is no write at all.
        QCOMPARE(fx.writes(),
                 launched ? QVector<QByteArray>{DfuFixture::command(5, 0)} : QVector<QByteArray>());
        // Only a board with an incomplete image gets a box on close, saying how to flash it again.
        QCOMPARE(boxes.texts(),
                 incomplete ? QStringList{"The board holds an incomplete firmware image and stays "
                                          "in firmware-update mode. It must be flashed again "
                                          "before it can watch this computer: choose \"Firmware "
                                          "Update\" in the settings menu, or start varnak --dfu."}
                            : QStringList());
    }

    // In Russian, what the window shows of a flash is Russian.
    void flashLogInRussian()
    {
        quietSearch();
        // Registers the program's resources, so the translation loads from ":/lang".
        varnakInitResources();
        QTranslator ru;
        QVERIFY(ru.load(QStringLiteral(":/lang/varnak_ru.qm")));
        // Installed before the window is built, so its texts and log lines are translated.
        // Removing it later leaves the Russian lines already written to the log.
        QCoreApplication::installTranslator(&ru);
        HIDDfu w;
        UpdaterFixture::setUp(w);
        QVERIFY(UpdaterFixture::connect(w));
        BoxAnswerer boxes({QMessageBox::Yes});
        emit UpdaterFixture::dropArea(w)->changed(fx.package(100, QByteArray()));
        // A hidden bar marks the end of the flash.
        QTRY_VERIFY_WITH_TIMEOUT(UpdaterFixture::bar(w)->isHidden(), 15000);
        QCoreApplication::removeTranslator(&ru);
        const QStringList lines = UpdaterFixture::log(w)->toPlainText().split('\n');
        QCOMPARE(lines.value(0), QString::fromUtf8("Открыт файл прошивки fw.dfu: <нет описания>"));
        QVERIFY2(lines.value(1).startsWith(QString::fromUtf8("Стирание...")),
                 qPrintable(lines.value(1)));
        QCOMPARE(lines.value(2), QString::fromUtf8("запись"));
        QCOMPARE(lines.value(3), QString::fromUtf8("Прошивка записана. Нажмите «Запустить», "
                                                   "чтобы начать работу с новой прошивкой"));
        QCOMPARE(UpdaterFixture::tool(w, "launchTool")->text(), QString::fromUtf8("Запустить"));
    }

    // Destroying the window mid-flash waits for the worker; the device is
    // closed only after the last report.
    void destroyedWhileFlashing()
    {
        quietSearch();
        hidsim::DfuConfig c;
        c.eraseMs = 500;
        fx.setConfig(c);
        // Held in a unique_ptr, so the window can be destroyed mid-flash with reset().
        auto w = std::make_unique<HIDDfu>();
        UpdaterFixture::setUp(*w);
        QVERIFY(UpdaterFixture::connect(*w));
        fx.sim.clearRecords();
        BoxAnswerer boxes({QMessageBox::Yes});
        emit UpdaterFixture::dropArea(*w)->changed(fx.package(200));
        QTRY_VERIFY(!fx.writes().isEmpty());
        // Destroys the window during the flash. Per the comment above, destruction waits for the
        // worker to finish.
        w.reset();
        // The whole image is written even though the window is gone.
        QCOMPARE(fx.flash(), DfuFixture::image(200));
        const QStringList ops = fx.ops();
        // The device is closed exactly once, as the last operation.
        QCOMPARE(ops.count(QStringLiteral("close")), 1);
        QCOMPARE(ops.last(), QStringLiteral("close"));
    }
};

VARNAK_TEST_MAIN(TestHidDfu)
#include "tst_hiddfu.moc"
