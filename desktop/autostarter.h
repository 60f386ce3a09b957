#pragma once

#include <QObject>
#include <QString>

// The program's entry "TolsenVarnak" in the user's list of programs started
// at log-on. The entry's value is the command line: the quoted absolute path
// of the running executable. On Linux the list is the XDG autostart folder and
// the entry the desktop file TolsenVarnak.desktop, whose Exec key carries the
// command line (Desktop Entry escaping); on Windows it is the registry's Run
// key. No state of its own: every call reads the list afresh. GUI thread.
class AutoStarter : public QObject
{
    Q_OBJECT

public:
    static constexpr char kEntryName[] = "TolsenVarnak";

    explicit AutoStarter(QObject *parent = nullptr);

    // Rewrites an entry that points at another command line; never creates one.
    Q_INVOKABLE void checkAutostart();
    // Whether the entry exists (and is not hidden) and equals commandLine().
    Q_INVOKABLE bool autostartSet();
    // on: writes the entry; off: removes it when it has a value.
    Q_INVOKABLE void setAutostart(bool on);

    // The command line of the executable: a double quote, its absolute path
    // with native separators, a double quote.
    QString commandLine() const;
    // The executable the entry is for (default: the running one).
    void setExecutablePath(const QString &path) { executable = path; }

#ifndef Q_OS_WIN
    // $XDG_CONFIG_HOME/autostart/TolsenVarnak.desktop (~/.config by default).
    static QString desktopFilePath();
    // Exec value of a desktop entry for a command line, and back.
    static QString execFromCommandLine(const QString &commandLine);
    static QString commandLineFromExec(const QString &exec);
#endif

private:
    struct Entry {
        QString value;    // the command line, empty when absent
        bool off = false; // present but disabled (Hidden=true)
    };
    Entry readEntry() const;
    bool writeEntry(const QString &value, bool enable);
    void removeEntry();
    Entry readLogged() const;

    QString executable;
};
