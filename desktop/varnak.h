#pragma once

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
class HttpRouter;
namespace varnak::mqtt
{
class MqttPublisher;
}
class QActionGroup;
class TSUpdater;
class BoardMonitor;
class Notifier;
struct BoardEvent;
class SwitchedIcon;
class QTextStream;

namespace Ui
{
class varnak;
}

// The monitor window: a view of the monitor core (BoardMonitor), which finds,
// identifies, pings and commands the boards on its own thread. The window
// shows the selected board, its channels and the LED indicator, forwards its
// buttons and menus to the core, and owns the settings store object, the
// journal, the core, the web server (which answers from the core) and the
// tray icon. Closing only hides it; start-up reads exitCode after the event
// loop has ended. GUI thread only.
class Varnak : public QWidget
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
    static constexpr int kNoticeTime = 10000; // ms a tray message stays
    static constexpr char kKeyNotify[] = "UI/Notify";
    static constexpr bool kDefaultNotify = true;

    static constexpr int kUptimeInterval = 5000;
    static constexpr int kLedBlinkTime = 1000;

    enum LedState { LedOff = 0, LedGreen = 1, LedOrange = 2, LedTinted = 3 };

    explicit Varnak(QWidget *parent = nullptr);
    ~Varnak() override;

    // The first call starts the core (false: the HID layer failed); later
    // ones queue a search that selects the first board.
    bool wdg_scan();
    // Queued to the core's board thread; the result shows in the window.
    void wdg_command(const QString &serial, quint8 cmd);
    void led_set(int state);
    void set_developer_mode(bool on);
    // Whether a tray icon can bring the window back once hidden.
    bool hasTray() const { return trayIcon != nullptr; }
    void renderStatusPage(QTextStream &out);
    // The board road and the state the window shows.
    BoardMonitor *monitor() const { return core; }

    int exitCode = 0;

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
    void showBoards();
    void showIdentifying(const QString &serial);
    void showIdentified();
    void showStatus();
    void boardEvent(const BoardEvent &event);          // the tray tells it
    void healthHeld(bool held, const QString &reason); // the tray says it
    void updateUptimeLabel();
    void buildSettingsMenu();
    void buildTrayMenu();
    QAction *addMenuAction(QMenu *menu, const QString &text, MenuId id, bool checkable = false,
                           bool checked = false);
    // The serial of the selected board as the board reports it (the list
    // shows it with control characters replaced).
    QString selectedSerial() const;
    // Shows the window, restored and raised; a minimised window counts as
    // hidden everywhere.
    void showWindow();
    void toggleWindow();
    void endPass(int code);
    void notify(const QString &title, const QString &text,
                QSystemTrayIcon::MessageIcon icon = QSystemTrayIcon::Warning);
    void showAbout();
    void tickLanguage();

    const std::unique_ptr<Ui::varnak> ui;
    QSettings *settings = nullptr;
    QJournal *journal = nullptr;
    BoardMonitor *core = nullptr;
    Notifier *notifier = nullptr; // the webhook's notifications of the core's events
    QSystemTrayIcon *trayIcon = nullptr;
    QMUHttpServer *httpServer = nullptr;
    HttpRouter *httpRouter = nullptr; // answers httpServer's requests from the core
    varnak::mqtt::MqttPublisher *mqttPublisher = nullptr;
    QAction *httpRunAction = nullptr;
    std::unique_ptr<TSUpdater> updater;
    // The window's own: a quit it leaves pending dies with it and cannot end
    // the next window's pass.
    QTimer *switchTimer = nullptr;
    QTimer *ledTimer = nullptr; // turns the LED indicator off after a blink
    QActionGroup *languageGroup = nullptr;
    int uptimeTimerId = 0;
    // Built once: a new QIcon from a path on every blink leaves a scaled
    // pixmap in Qt's cache under a new key each time. The LED button keeps
    // one icon whose picture is switched (no relayout of the window).
    std::unique_ptr<SwitchedIcon> ledIcon;
    std::array<QIcon, 4> trayIcons;
    QIcon trayStartIcon;
    // trayIcons[LedOff] is one of these, as the board's state asks.
    QIcon trayAnsweringIcon;
    QIcon trayNotAnsweringIcon;
    QIcon trayNoBoardIcon;
    bool statusAlarm = false; // the status line is in its alarm colours
};
