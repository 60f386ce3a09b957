#pragma once

#include <QObject>
#include <QString>

class QSettings;

// The event journal: appends one line per event to a file and keeps the file
// bounded by rotating it into numbered copies (file.0 newest). The file is
// opened and closed for every line, so other processes may read, move or
// delete it between lines. GUI thread only.
class QJournal : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString file READ getLogFile WRITE setLogFile NOTIFY fileChanged)
    Q_PROPERTY(bool pause READ isPaused WRITE setPaused NOTIFY paused)
    Q_PROPERTY(qulonglong size READ getMaxSize WRITE setMaxSize)
    Q_PROPERTY(bool time READ getWriteTimeStamp WRITE setWriteTimeStamp)
    Q_PROPERTY(uint backups READ getBackupCount WRITE setBackupCount)

public:
    static constexpr quint64 kDefaultMaxSize = 134217728; // 128 MiB
    static constexpr quint64 kMinMaxSize = 131072;        // 128 KiB
    static constexpr quint64 kMaxMaxSize = 2147483648ULL; // 2 GiB
    static constexpr quint64 kBytesPerMB = 1048576;
    static constexpr uint kDefaultBackupCount = 3;
    static constexpr uint kMaxBackupCount = 128;
    static constexpr char kTimeStampFormat[] = "ddd MMM d hh:mm:ss t yyyy ";
    static constexpr char kLineEnd[] = "\r\n";
    static constexpr char kFileName[] = "varnak.log";

    // Settings keys read by configure(), with their defaults.
    static constexpr char kKeyDirectory[] = "System/LogDirectory";
    static constexpr char kKeyEnabled[] = "System/LogEnabled";
    static constexpr char kKeySize[] = "System/LogSize";
    static constexpr char kKeyTimestamp[] = "System/LogTimestamp";
    static constexpr char kKeyCount[] = "System/LogCount";
    static constexpr bool kDefaultEnabled = false;
    static constexpr uint kDefaultSizeMB = 128;
    static constexpr bool kDefaultTimestamp = true;
    // The range of the stored size (MiB) and count that can be chosen.
    static constexpr uint kMinSizeMB = 1;
    static constexpr uint kMaxSizeMB = 2048;
    static constexpr uint kMinBackupCount = 0;

    // The stored size limit in MiB and number of copies, read the same way
    // by the journal and by its settings dialog. A value that is not a whole
    // number of at least 0 (text, a negative number) gives the default; a
    // number outside the range that can be chosen gives the nearer end of it.
    static uint storedSizeMB(const QSettings &settings);
    static uint storedBackupCount(const QSettings &settings);

    explicit QJournal(QObject *parent = nullptr, const QString &file = QString());

    // Applies the stored journal settings in the order the monitor window
    // needs: directory (file kFileName), paused unless enabled, size limit,
    // time stamps, backup count. Absent keys take their defaults, so a fresh
    // store leaves the journal paused. Writes nothing to the journal.
    void configure(QSettings &settings);

    Q_INVOKABLE void setup(QString logdir, QString fileName);
    Q_INVOKABLE QString getLogFile() const { return m_file; }
    Q_INVOKABLE void setLogFile(QString file);
    Q_INVOKABLE bool isPaused() const { return m_paused; }
    Q_INVOKABLE void setPaused(bool on) { m_paused = on; }
    Q_INVOKABLE quint64 getMaxSize() const { return m_maxSize; }
    Q_INVOKABLE void setMaxSizeMB(quint64 mb);
    Q_INVOKABLE void setMaxSize(quint64 ms);
    Q_INVOKABLE bool getWriteTimeStamp() const { return m_writeTimeStamp; }
    Q_INVOKABLE void setWriteTimeStamp(bool on) { m_writeTimeStamp = on; }
    Q_INVOKABLE uint getBackupCount() const { return m_backupCount; }
    Q_INVOKABLE void setBackupCount(uint cnt);

    // Makes sure the directory exists and rotates the file once it has
    // reached the size limit. Returns whether a line may be written now.
    bool checkFile();

public slots:
    void log(QString data);
    void pause() { m_paused = true; }
    void resume() { m_paused = false; }

signals:
    void fileChanged(QString file);
    void paused(bool on);

private:
    bool rotate();
    void writeFailed(const QString &error);
    bool endsWithLineEnd() const;

    QString m_file;
    bool m_paused = false;
    quint64 m_maxSize = kDefaultMaxSize;
    bool m_writeTimeStamp = true;
    uint m_backupCount = kDefaultBackupCount;
    // The last line could not be written whole (warned once per streak).
    bool m_writeFailing = false;
};
