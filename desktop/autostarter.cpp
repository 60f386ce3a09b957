/*
 * Keeps one log-on autostart entry for the executable in step with where the executable now lives.
 * checkAutostart repairs an entry whose command line differs, autostartSet compares the entry with
 * commandLine(), and setAutostart writes or removes it. All three go through readEntry, writeEntry
 * and removeEntry. On Windows these work on a value of the per-user Run registry key through
 * QSettings. Elsewhere they work on a desktop file in the XDG autostart folder: the file is read
 * into lines, only the Exec line (and Hidden when enabling) is changed, and the lines are written
 * back through QSaveFile, so other keys and groups are kept.
 */
#include "desktop/autostarter.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QSaveFile>
#include <QSettings>
#include <QtDebug>

namespace
{
// Debug lines of this part, off unless QT_LOGGING_RULES="varnak.app.debug=true".
Q_LOGGING_CATEGORY(lcApp, "varnak.app", QtInfoMsg)
} // namespace

namespace
{

#ifdef Q_OS_WIN
// Each value under this key is a command line run when the user logs on; the entry's value name is
// kEntryName.
const char kRunKey[] = "HKEY_CURRENT_USER\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
#else
// Only the first group with exactly this header is read and edited; keys of any other group are
// left alone.
const char kGroup[] = "[Desktop Entry]";
const char kExecKey[] = "Exec";
const char kHiddenKey[] = "Hidden";

// Key and value of a "key=value" line (spaces around '=' allowed).
bool splitLine(const QString &line, QString *key, QString *value)
{
    // eq is -1 with no '=' and 0 when the line starts with it, so both lines without a key are
    // rejected. Example: "Exec = x" gives key "Exec" and value "x".
    const int eq = line.indexOf(QLatin1Char('='));
    if (eq <= 0 || line.startsWith(QLatin1Char('#')))
        return false;
    *key = line.left(eq).trimmed();
    *value = line.mid(eq + 1);
    // Only leading spaces go; trailing ones stay in the value. A leading "\s" survives here
    // because unescaping comes later, which is why escapeString writes a leading space that way.
    while (value->startsWith(QLatin1Char(' ')))
        value->remove(0, 1);
    return true;
}

// The escapes of the "string" type: \s \n \t \r \\.
QString unescapeString(const QString &raw)
{
    QString out;
    out.reserve(raw.size());
    for (int i = 0; i < raw.size(); ++i) {
        const QChar c = raw.at(i);
        // A backslash as the last character is copied as it is.
        if (c != QLatin1Char('\\') || i + 1 == raw.size()) {
            out += c;
            continue;
        }
        const QChar next = raw.at(++i);
        switch (next.unicode()) {
        case 's':
            out += QLatin1Char(' ');
            break;
        case 'n':
            out += QLatin1Char('\n');
            break;
        case 't':
            out += QLatin1Char('\t');
            break;
        case 'r':
            out += QLatin1Char('\r');
            break;
        case '\\':
            out += QLatin1Char('\\');
            break;
        default:
            // Unknown escapes keep both characters: "\q" stays "\q".
            out += c;
            out += next;
            break;
        }
    }
    return out;
}

QString escapeString(const QString &text)
{
    QString out = text;
    // Backslashes are doubled first, so the backslash added for a tab is not doubled again. Line
    // breaks are not escaped; writeEntry refuses them before this is called.
    out.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    out.replace(QLatin1Char('\t'), QLatin1String("\\t"));
    if (out.startsWith(QLatin1Char(' ')))
        out.replace(0, 1, QLatin1String("\\s"));
    return out;
}

// The file as lines, plus the indexes of the lines writeEntry edits in place; -1 means absent.
// Exec comes from the first Exec key of the group, and Hidden from the last one.
struct DesktopFile {
    QStringList lines;
    int group = -1; // index of the [Desktop Entry] line
    int exec = -1;  // index of its Exec line
    QString execValue;
    int hiddenLine = -1;
    bool hidden = false;
};

DesktopFile readDesktopFile(const QString &path)
{
    DesktopFile f;
    QFile file(path);
    // A missing or unreadable file leaves group at -1, so readEntry gives an empty value and
    // writeEntry writes a fresh file.
    if (!file.open(QIODevice::ReadOnly))
        return f;
    f.lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    // Drops the empty piece after the final newline: "a\nb\n" becomes ["a","b"] and is written
    // back the same, not with a growing blank tail.
    if (!f.lines.isEmpty() && f.lines.last().isEmpty())
        f.lines.removeLast();
    bool inGroup = false;
    for (int i = 0; i < f.lines.size(); ++i) {
        const QString line = f.lines.at(i).trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            // Any header ends the current group; a second [Desktop Entry] header closes it instead
            // of reopening it.
            inGroup = line == QLatin1String(kGroup) && f.group < 0;
            if (inGroup)
                f.group = i;
            continue;
        }
        QString key, value;
        if (!inGroup || !splitLine(f.lines.at(i), &key, &value))
            continue;
        if (key == QLatin1String(kExecKey) && f.exec < 0) {
            f.exec = i;
            f.execValue = unescapeString(value);
        } else if (key == QLatin1String(kHiddenKey)) {
            f.hiddenLine = i;
            // Only the exact value "true" counts as hidden.
            f.hidden = value.trimmed() == QLatin1String("true");
        }
    }
    return f;
}
#endif

} // namespace

AutoStarter::AutoStarter(QObject *parent) : QObject(parent) {}

QString AutoStarter::commandLine() const
{
    const QString path =
        executable.isEmpty() ? QCoreApplication::applicationFilePath() : executable;
    // The result is compared verbatim with the stored entry, so any difference in separators or
    // quoting counts as a moved program.
    return QLatin1Char('"') + QDir::toNativeSeparators(path) + QLatin1Char('"');
}

AutoStarter::Entry AutoStarter::readLogged() const
{
    const Entry entry = readEntry();
    qCDebug(lcApp).noquote() << QStringLiteral("   ->   ") + QLatin1String(kEntryName) +
                                    QStringLiteral(" entry: ") + entry.value;
    return entry;
}

void AutoStarter::checkAutostart()
{
    const Entry entry = readLogged();
    // An empty or absent entry stays as it is: the check never turns
    // autostart on.
    if (!entry.value.isEmpty() && entry.value != commandLine()) {
        qWarning() << "Application moved -> fixed autostart entry";
        // Passes enable=false so that a repaired entry keeps its Hidden flag.
        writeEntry(commandLine(), false);
    }
}

bool AutoStarter::autostartSet()
{
    const Entry entry = readLogged();
    // On Windows off is always false, so only the value decides.
    return !entry.off && entry.value == commandLine();
}

void AutoStarter::setAutostart(bool on)
{
    if (on) {
        // Writing also replaces an existing Exec line, so turning autostart on again repoints the
        // entry.
        if (writeEntry(commandLine(), true))
            qCDebug(lcApp) << "Autostart set ";
        return;
    }
    // Nothing is removed while the value reads empty, so on Linux a file whose group has no Exec
    // key stays in place. A hidden entry with a value is deleted.
    if (!readEntry().value.isEmpty()) {
        removeEntry();
        qCDebug(lcApp) << "Autostart removed";
    }
}

#ifdef Q_OS_WIN

AutoStarter::Entry AutoStarter::readEntry() const
{
    // A fresh QSettings per call, so every read sees the registry as it is now.
    QSettings run(QString::fromLatin1(kRunKey), QSettings::NativeFormat);
    return {run.value(QLatin1String(kEntryName), QString()).toString(), false};
}

bool AutoStarter::writeEntry(const QString &value, bool enable)
{
    QSettings run(QString::fromLatin1(kRunKey), QSettings::NativeFormat);
    Q_UNUSED(enable)
    run.setValue(QLatin1String(kEntryName), value);
    // The Run value has no disabled state here, so enable is ignored and the write is reported as
    // done.
    return true;
}

void AutoStarter::removeEntry()
{
    QSettings run(QString::fromLatin1(kRunKey), QSettings::NativeFormat);
    run.remove(QLatin1String(kEntryName));
}

#else

QString AutoStarter::desktopFilePath()
{
    QString config = QFile::decodeName(qgetenv("XDG_CONFIG_HOME"));
    // A relative XDG_CONFIG_HOME is ignored like an empty one, so "cfg" gives
    // $HOME/.config/autostart/….
    if (config.isEmpty() || !QDir::isAbsolutePath(config))
        config = QDir::homePath() + QStringLiteral("/.config");
    return config + QStringLiteral("/autostart/") + QLatin1String(kEntryName) +
           QStringLiteral(".desktop");
}

QString AutoStarter::execFromCommandLine(const QString &commandLine)
{
    // The command line is one quoted argument: inside the quotes ", `, $
    // and \ take a backslash, and % (field codes) is doubled.
    QString exec;
    const bool quoted = commandLine.size() >= 2 && commandLine.startsWith(QLatin1Char('"')) &&
                        commandLine.endsWith(QLatin1Char('"'));
    // Escaping applies with or without outer quotes; only quoted input gets quotes back. Example:
    // a path containing "$" becomes "\$" here, and escapeString then turns that into "\\$" in the
    // file.
    const QString inner = quoted ? commandLine.mid(1, commandLine.size() - 2) : commandLine;
    for (const QChar c : inner) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') ||
            c == QLatin1Char('\\'))
            exec += QLatin1Char('\\');
        if (c == QLatin1Char('%'))
            exec += QLatin1Char('%');
        exec += c;
    }
    return quoted ? QLatin1Char('"') + exec + QLatin1Char('"') : exec;
}

QString AutoStarter::commandLineFromExec(const QString &exec)
{
    // Undoes the quoting rules but keeps the quotes themselves, so an entry
    // without them stays different from the quoted command line.
    QString out;
    bool inQuotes = false;
    for (int i = 0; i < exec.size(); ++i) {
        const QChar c = exec.at(i);
        // Any backslash inside quotes is undone, not only the four added on writing. A trailing
        // backslash is kept.
        if (inQuotes && c == QLatin1Char('\\') && i + 1 < exec.size()) {
            out += exec.at(++i);
        } else if (c == QLatin1Char('%') && i + 1 < exec.size() &&
                   exec.at(i + 1) == QLatin1Char('%')) {
            out += c;
            ++i;
        } else {
            if (c == QLatin1Char('"'))
                inQuotes = !inQuotes;
            out += c;
        }
    }
    return out;
}

AutoStarter::Entry AutoStarter::readEntry() const
{
    const DesktopFile f = readDesktopFile(desktopFilePath());
    // A missing file or Exec line gives an empty value, which the callers treat as no entry.
    return {commandLineFromExec(f.execValue), f.hidden};
}

bool AutoStarter::writeEntry(const QString &value, bool enable)
{
    // A desktop entry holds one line per key: a path with a line break
    // cannot be written faithfully.
    if (value.contains(QLatin1Char('\n')) || value.contains(QLatin1Char('\r'))) {
        qWarning() << "Cannot write autostart entry: line break in the path";
        return false;
    }
    const QString path = desktopFilePath();
    // Creates the autostart folder when it does not exist; on failure no file is written.
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
        qWarning().noquote() << QStringLiteral("Cannot create ") + QFileInfo(path).absolutePath();
        return false;
    }

    // Re-reads the current file so its other lines survive the rewrite.
    DesktopFile f = readDesktopFile(path);
    const QString execLine =
        QLatin1String(kExecKey) + QLatin1Char('=') + escapeString(execFromCommandLine(value));
    // Turning autostart on undoes a hidden (disabled) entry; the repair
    // keeps it disabled.
    if (enable && f.hidden)
        f.lines[f.hiddenLine] = QLatin1String(kHiddenKey) + QStringLiteral("=false");
    if (f.group < 0) {
        // With no [Desktop Entry] group (no file, an unreadable one, or one without that header),
        // the whole content is replaced by a fresh minimal entry.
        f.lines = QStringList{QLatin1String(kGroup),
                              QStringLiteral("Type=Application"),
                              QStringLiteral("Name=varnak"),
                              QStringLiteral("Comment=USB watchdog monitor"),
                              execLine,
                              QStringLiteral("Terminal=false")};
    } else if (f.exec >= 0) {
        f.lines[f.exec] = execLine;
    } else {
        // A group without Exec gets the key right after its header.
        f.lines.insert(f.group + 1, execLine);
    }

    // QSaveFile writes to a temporary file, and commit() puts it in place, so a failure leaves the
    // previous file as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        qWarning().noquote() << QStringLiteral("Cannot write ") + path;
        return false;
    }
    // Lines are joined with '\n' and end with one, matching the trimming in readDesktopFile.
    file.write(f.lines.join(QLatin1Char('\n')).toUtf8() + '\n');
    // rw-r--r--, set on the file before commit.
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    if (!file.commit()) {
        qWarning().noquote() << QStringLiteral("Cannot write ") + path;
        return false;
    }
    return true;
}

void AutoStarter::removeEntry()
{
    // Deletes the whole file, including keys added by hand; the result is not checked.
    QFile::remove(desktopFilePath());
}

#endif
