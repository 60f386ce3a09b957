#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QVector>

#include <optional>

// The notifications not delivered yet, one file each in a folder of the
// program's state, so that they outlive a restart and a reset of the
// computer. Each is on the disk before add() returns. Bounded: at most
// kMaxItems (the oldest give way) and none older than kMaxAgeMs. Not
// thread-safe: the notifier uses it on the GUI thread.
class Outbox
{
public:
    static constexpr int kMaxItems = 100;
    static constexpr qint64 kMaxAgeMs = qint64(7) * 24 * 3600 * 1000;
    static constexpr int kMaxItemBytes = 16 * 1024;

    struct Item {
        QString name; // its file, which also orders the items
        QDateTime queued;
        QByteArray body;
    };

    explicit Outbox(const QString &folder);

    // False when it cannot be written (told once on standard error).
    bool add(const QByteArray &body, const QDateTime &now);
    // The oldest item within its age; older ones are given up on the way.
    std::optional<Item> head(const QDateTime &now);
    void remove(const Item &item);
    int size();
    QString folder() const { return m_folder; }

private:
    void scan();
    void drop(const QString name);

    QString m_folder;
    bool m_scanned = false;
    bool m_warned = false;
    QVector<QString> m_names; // oldest first
    quint64 m_next = 1;       // the number of the next item
};
