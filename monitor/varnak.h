#pragma once

#include <QDateTime>
#include <QSystemTrayIcon>
#include <QWidget>

#include <memory>

#ifdef VARNAK_HAVE_HTTP
#include "http/statuspage.h"
#endif

class QSettings;
class QTimer;
class QAction;
class QMenu;
class QJournal;
class HttpClient;
class QMUHttpServer;
class QActionGroup;
class TSUpdater;

struct hid_device_;
typedef struct hid_device_ hid_device;

namespace Ui {
class varnak;
}

// The monitor window: lists the boards, identifies the selected one, pings it
// every 2.5 s and shows its channels; owns the settings store object, the
// journal, the web server and the timers. Closing only hides it; start-up
// reads exitCode after the event loop has ended. GUI thread only.
class Varnak : public QWidget
#ifdef VARNAK_HAVE_HTTP
    , private StatusHost
#endif
{
    Q_OBJECT

public:
    // Menu action identifiers carried as QAction data.
    enum MenuId {
        MenuLogEnable = 0,
        MenuLogSettings = 1,
        MenuLogView = 2,
        MenuLogViewAll = 3,
        MenuGreenLed = 4,
        MenuEnglish = 5,
        MenuRussian = 6,
        MenuFirmwareUpdate = 7,
        MenuScan = 8,
        MenuExit = 9,
        MenuShowHide = 10,
        MenuTestReset = 11,
        MenuTestHardReset = 12,
        MenuHttpRun = 13,
        MenuHttpSettings = 14,
        MenuCheckUpdates = 15,
        MenuAutostart = 16,
        MenuAbout = 17,
        MenuStartHidden = 18,
    };

    // Mode codes left in exitCode for start-up.
    enum ExitCode { ExitQuit = 0, ExitMonitor = 1, ExitUpdater = 2 };

    static constexpr int kSwitchDelay = 1000; // ms from "Firmware Update" to the updater
    static constexpr int kLostPings = 3;      // failed pings in a row before the tray tells
    static constexpr int kNoticeTime = 10000; // ms a tray message stays
    static constexpr char kKeyNotify[] = "UI/Notify";
    static constexpr bool kDefaultNotify = true;
    static constexpr char kKeyStartHidden[] = "System/StartHidden";

    static constexpr int kPollInterval = 2500;   // ms between pings
    static constexpr int kRescanInterval = 10000; // ms between scans while no board is listed
    static constexpr int kUptimeInterval = 5000;
    static constexpr int kLedBlinkTime = 1000;

    enum LedState { LedOff = 0, LedGreen = 1, LedOrange = 2, LedTinted = 3 };

    explicit Varnak(QWidget *parent = nullptr);
    ~Varnak() override;

    bool wdg_scan();
    hid_device *wdg_open(const QString &serial);
    int wdg_command(const QString &serial, quint8 cmd);
    void led_set(int state);
    void set_developer_mode(bool on);
    // Whether a tray icon can bring the window back once hidden.
    bool hasTray() const { return trayIcon != nullptr; }
#ifdef VARNAK_HAVE_HTTP
    void renderStatusPage(QTextStream &out);
#endif

    int exitCode = 0;

    // State of the selected board; the web page and JSON document report it.
    QString wdgModel;
    QString wdgVersion;
    QDateTime lastReply;
    quint8 ch1State = 0xFF;
    quint8 ch2State = 0xFF;
    quint8 ch3Type = 0;
    double ch3Value = -1.0;

public slots:
    void message(const QString &msg);

protected slots:
    void mhide();

protected:
    void timerEvent(QTimerEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private slots:
    void on_wdgselCombo_currentIndexChanged(int index);
    void on_ledButton_clicked();
    void on_resetButton_clicked();
    void on_powerButton_clicked();
    void on_shutButton_clicked();
    void on_testButton_clicked();
    void update_timeout();
    void rescan_timeout();
    void led_off();
    void cfg_action();
    void trayActivated(QSystemTrayIcon::ActivationReason reason);
#ifdef VARNAK_HAVE_HTTP
    void http_message(HttpClient *client);
#endif

private:
    void showBoardPicture(const QString &resource);
    void updateUptimeLabel();
    void buildSettingsMenu();
    void buildTrayMenu();
    QAction *addMenuAction(QMenu *menu, const QString &text, MenuId id, bool checkable = false,
                           bool checked = false);
    QString selectedSerial() const;
    // Shows the window, restored and raised; a minimised window counts as
    // hidden everywhere.
    void showWindow();
    void toggleWindow();
    void endPass(int code);
    void trackBoardAnswer(bool answered);
    void notify(const QString &title, const QString &text,
                QSystemTrayIcon::MessageIcon icon = QSystemTrayIcon::Warning);
    void showAbout();
    void tickLanguage();
#ifdef VARNAK_HAVE_HTTP
    WatchdogSnapshot watchdogSnapshot() const override;
    void statusPing() override;
    void statusReset() override;
    void statusHardReset() override;
#endif

    const std::unique_ptr<Ui::varnak> ui;
    QSettings *settings = nullptr;
    QJournal *journal = nullptr;
    QTimer *updateTimer = nullptr;
    QSystemTrayIcon *trayIcon = nullptr;
    QMUHttpServer *httpServer = nullptr;
    QAction *httpRunAction = nullptr;
    std::unique_ptr<TSUpdater> updater;
    QTimer *rescanTimer = nullptr;
    // The window's own: a quit it leaves pending dies with it and cannot end
    // the next window's pass.
    QTimer *switchTimer = nullptr;
    QActionGroup *languageGroup = nullptr;
    int uptimeTimerId = 0;
    int failedPings = 0;
};
