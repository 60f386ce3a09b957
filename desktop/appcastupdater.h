#pragma once

#include "desktop/tsupdater.h"

#include <QFutureWatcher>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

class QAction;
class QMessageBox;
class QNetworkAccessManager;
class QNetworkReply;
class QTimer;
class QWidget;

// Looks for newer versions in an appcast feed (Sparkle's RSS format) over
// Qt Network: automatically once a day, and on request with a dialog for the
// outcome. It only announces: nothing is downloaded or run, and a release
// page opens in the browser only after the user agrees and only over https.
// The feed is bounded in size (announced and read), time, nesting, elements
// and attributes, must come unencoded and may carry no DTD, so a bad or
// hostile feed ends as "could not be read"; an item whose version cannot be
// read is skipped. The feed is parsed on a pool thread and the outcome comes
// back queued, so the GUI thread (and the board's pings) never waits for it.
// Asynchronous throughout; destroying the object aborts a running download
// and drops a running parse's outcome. Used from the GUI thread only.
class AppcastUpdater : public QObject, public TSUpdater
{
    Q_OBJECT

public:
    enum Outcome { UpToDate, NewerVersion, Failed };
    Q_ENUM(Outcome)

    static constexpr char kKeyUrl[] = "Update/URL";
    static constexpr char kKeyLastCheck[] = "Update/LastCheck";
    static constexpr int kCheckInterval = 86400;        // s between automatic checks
    static constexpr int kFirstCheckDelay = 30000;      // ms after start before the first one
    static constexpr qint64 kMaxFeedSize = 1024 * 1024; // bytes
    static constexpr int kDefaultTimeout = 30000;       // ms for the whole download
    static constexpr int kMaxDepth = 16;                // element nesting of the feed
    // A real appcast has a few elements per release and a handful of
    // attributes on each: these are far above, and far below what keeps the
    // XML reader busy (its cost grows with the square of a tag's attributes).
    static constexpr int kMaxElements = 8192; // elements of the feed
    static constexpr int kMaxAttributes = 64; // attributes of one element, namespaces included
    static constexpr char kPlatform[] = "linux";

    // The default feed address: the maker's update host (a build setting)
    // with the fixed path.
    static QString defaultUrl();

    // The application details go into the request's user agent.
    AppcastUpdater(const QString &organization, const QString &name, const QString &version,
                   const QUrl &appcastUrl, QWidget *dialogParent = nullptr);
    ~AppcastUpdater() override;

    void checkForUpdates() override;
    // The entry is disabled and says "Checking for Updates..." while a
    // check runs, automatic ones included.
    void showProgressOn(QAction *entry) override;
    bool isChecking() const { return checking; }

    // Starts a check that stays silent unless a newer version exists.
    void checkInBackground();
    bool automaticChecks() const { return automatic; }
    int checkInterval() const { return intervalSeconds; }
    QUrl feedUrl() const { return url; }
    void setTimeout(int ms) { timeoutMs = ms; }

    // Numeric comparison of dotted versions: <0, 0, >0. Both must be valid.
    static int compareVersions(const QString &a, const QString &b);
    static bool isValidVersion(const QString &version);

    struct Result {
        Outcome outcome = Failed;
        QString version; // the newest applicable version, when read
        QUrl link;       // its https release page, when the feed gives one
    };
    // Reads a feed and compares its newest applicable item with `current`.
    static Result evaluate(const QByteArray &feed, const QString &current);

signals:
    // Every check ends with this, after the user has been told (if at all).
    void checkFinished(AppcastUpdater::Outcome outcome, const QString &version, const QUrl &link);
    // A check started (true) or ended (false, just before checkFinished).
    void checkingChanged(bool checking);

private:
    void startCheck(bool interactive);
    void downloaded();
    void finishCheck(const Result &result);
    void present(const Result &result);
    void scheduleNext();

    QString appVersion;
    QByteArray userAgent;
    QUrl url;
    QPointer<QWidget> parentWidget;
    QPointer<QMessageBox> shownBox;
    bool automatic = true;
    int intervalSeconds = kCheckInterval;
    int timeoutMs = kDefaultTimeout;
    bool interactiveCheck = false;
    bool checking = false;
    QNetworkAccessManager *network = nullptr;
    QNetworkReply *reply = nullptr;
    QTimer *dailyTimer = nullptr;
    QTimer *deadline = nullptr;
    QFutureWatcher<Result> *parse = nullptr;
};
