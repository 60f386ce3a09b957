#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

#include <memory>

class QLocalServer;
class QLocalSocket;
class QLockFile;

// Keeps one instance of the program per user. The first instance holds a
// lock file for its whole life and listens on a local socket; a later start
// finds the lock held, sends "show" and ends, whether or not the socket
// answers: a live holder is never replaced. Both live in a folder that only
// this user can reach and carry the SHA-256 of the application name, so other
// users and differently named builds never meet. The kernel drops the lock
// when its holder dies, so a crash or a killed session leaves nothing that
// blocks the next start. GUI thread only.
class SingleAppHandler : public QObject
{
    Q_OBJECT

public:
    static constexpr int kConnectTimeout = 500;      // ms a later instance waits for the first
    static constexpr int kMaxLineLength = 1024;      // bytes of one pending line
    static constexpr int kMaxConnections = 8;        // open connections at once
    static constexpr int kConnectionLifetime = 5000; // ms a connection may stay open
    static constexpr int kGuardLockTimeout = 10000;  // ms a start waits for a racing one

    explicit SingleAppHandler(QObject *parent = nullptr);
    ~SingleAppHandler() override;

    // 64 lowercase hex digits: SHA-256 of the UTF-8 application name.
    static QString instanceKey();
    // The private folder holding the socket and the locks: $XDG_RUNTIME_DIR,
    // else one made for this user in the temp folder or in the home folder.
    // Empty when none of them passes privateFolder().
    static QString runtimeDirectory();
    // Whether path is a folder (not a link to one) owned by owner; with
    // create it is made (mode 0700) when missing. Links are never followed
    // and a folder of another owner is left as it is; one of ours that others
    // may enter is closed to them (mode 0700).
    static bool privateFolder(const QString &path, uint owner, bool create);
    // Full path of the first instance's socket; empty without a runtime folder.
    static QString serverName();

    // True when this process is the first instance (it then listens).
    bool claimInstance();
    // Sends one line to the running first instance; false when it cannot be
    // reached.
    bool sendMessage(const QString &msg);

signals:
    void incomingMessage(QString msg);

private slots:
    void processConnection();
    void processDisconnected();
    void clientReadyRead();

private:
    void dropClient(QLocalSocket *socket);

    std::unique_ptr<QLockFile> instanceLock;
    QLocalServer *server = nullptr;
    QHash<QLocalSocket *, QByteArray> clientBuffers;
    QList<QLocalSocket *> clientOrder; // oldest first
};
