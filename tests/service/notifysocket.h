#pragma once

// A service manager's notification socket for tests: a datagram socket in a
// scratch folder (or, as systemd may choose, an abstract socket, named with a
// leading '@'), given to the code under test as NOTIFY_SOCKET; every
// datagram received is one notification ("READY=1", "WATCHDOG=1", ...),
// stamped with the test's monotonic clock.
#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QString>
#include <QTemporaryDir>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>

struct Notification {
    QByteArray text;
    qint64 atMs = 0;
};

class NotifySocket
{
public:
    enum Kind { InFolder, Abstract };

    explicit NotifySocket(Kind kind = InFolder)
    {
        path = kind == Abstract
                   ? QStringLiteral("@varnak-test-notify-%1-%2").arg(getpid()).arg(quintptr(this))
                   : dir.filePath(QStringLiteral("notify"));
        fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr = {};
        addr.sun_family = AF_UNIX;
        const QByteArray name = path.toLocal8Bit();
        std::memcpy(addr.sun_path, name.constData(), size_t(name.size()));
        socklen_t length = sizeof addr;
        if (kind == Abstract) {
            addr.sun_path[0] = '\0'; // the name is the bytes after it, no terminator
            length = socklen_t(offsetof(sockaddr_un, sun_path) + size_t(name.size()));
        }
        bound = ::bind(fd, reinterpret_cast<sockaddr *>(&addr), length) == 0;
        clock.start();
    }
    ~NotifySocket() { ::close(fd); }
    NotifySocket(const NotifySocket &) = delete;
    NotifySocket &operator=(const NotifySocket &) = delete;

    bool isBound() const { return bound; }
    // What NOTIFY_SOCKET says: a path, or '@' and the abstract name.
    QString socketPath() const { return path; }

    // Reads what arrived within `waitMs` (nothing more is waited for once a
    // datagram came and the socket is empty again).
    QList<Notification> read(int waitMs)
    {
        QList<Notification> got;
        QElapsedTimer wait;
        wait.start();
        for (;;) {
            const int left = got.isEmpty() ? int(waitMs - wait.elapsed()) : 0;
            pollfd p = {fd, POLLIN, 0};
            if (::poll(&p, 1, qMax(left, 0)) <= 0)
                return got;
            char buffer[4096];
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n < 0)
                return got;
            // One datagram may carry several lines.
            for (const QByteArray &line : QByteArray(buffer, int(n)).split('\n'))
                if (!line.isEmpty())
                    got.append({line, clock.elapsed()});
        }
    }

    // Everything that arrives within `ms`.
    QList<Notification> collect(int ms)
    {
        QList<Notification> all;
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms)
            all += read(int(ms - t.elapsed()));
        return all;
    }

private:
    QTemporaryDir dir;
    QString path;
    int fd = -1;
    bool bound = false;
    QElapsedTimer clock;
};
