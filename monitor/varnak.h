#pragma once

#include "device/wdgprotocol.h"
#include "http/statuspage.h"

#include <QDateTime>
#include <QIcon>
#include <QSystemTrayIcon>
#include <QWidget>

#include <array>
#include <memory>

class QSettings;
class QTimer;
class QAction;
class QMenu;
class QJournal;
class HttpClient;
class QMUHttpServer;

namespace Ui {
class varnak;
}

// The monitor window: lists the boards, identifies the selected one, pings it
// every 2.5 s and shows its channels; owns the settings store object, the
// journal, the web server and the timers. Closing only hides it; start-up
// reads exitCode after the event loop has ended. GUI thread only.
class Varnak : public QWidget, private StatusHost
{
    Q_OBJECT

public:
    // Menu action identifiers carried as QAction data.
    enum MenuId {
        MenuLogEnable = 0,
        MenuGreenLed = 4,
        MenuScan = 8,
        MenuExit = 9,
        MenuShowHide = 10,
        MenuTestReset = 11,
        MenuTestHardReset = 12,
        MenuHttpRun = 13,
    };

    static constexpr int kPollInterval = 2500;   // ms between pings
    static constexpr int kRescanInterval = 10000; // ms between searches while no board is identified
    static constexpr int kUptimeInterval = 5000;
    static constexpr int kLedBlinkTime = 1000;

    enum LedState { LedOff = 0, LedGreen = 1, LedOrange = 2, LedTinted = 3 };

    explicit Varnak(QWidget *parent = nullptr);
    ~Varnak() override;

    bool wdg_scan();
    int wdg_command(const QString &serial, quint8 cmd);
    void led_set(int state);
    void set_developer_mode(bool on);
    void renderStatusPage(QTextStream &out);
    // Test hook: the board search interval (kRescanInterval in the program).
    void setRescanInterval(int ms);

    int exitCode = 0;

    // State of the selected board; the web page and JSON document report it.
    QString wdgModel;
    QString wdgVersion;
    QDateTime lastReply;
    wdg::ChannelStatus channels; // of the last good status report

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
    void http_message(HttpClient *client);

private:
    void showBoardPicture(const QString &resource);
    void updateUptimeLabel();
    void buildSettingsMenu();
    void buildTrayMenu();
    QAction *addMenuAction(QMenu *menu, const QString &text, MenuId id, bool checkable = false,
                           bool checked = false);
    // The serial of the selected board as the board reports it (the list
    // shows it with control characters replaced).
    QString selectedSerial() const;
    bool scanBoards(bool keepSelection);
    void noBoard();
    void startRescan();
    QString statusText() const;
    WatchdogSnapshot watchdogSnapshot() const override;
    void statusPing() override;
    void statusReset() override;
    void statusHardReset() override;

    const std::unique_ptr<Ui::varnak> ui;
    QSettings *settings = nullptr;
    QJournal *journal = nullptr;
    QTimer *updateTimer = nullptr;
    QSystemTrayIcon *trayIcon = nullptr;
    QMUHttpServer *httpServer = nullptr;
    QAction *httpRunAction = nullptr;
    QTimer *rescanTimer = nullptr;
    int uptimeTimerId = 0;
    // The selected board was identified as a Torva or Selk: polling runs.
    bool boardIdentified = false;
    // The last exchange with the selected board could open it.
    bool boardAnswering = false;
    // Built once: a new QIcon from a path on every blink leaves a scaled
    // pixmap in Qt's cache under a new key each time.
    std::array<QIcon, 4> ledIcons;
    std::array<QIcon, 4> trayIcons;
    QIcon trayStartIcon;
};
