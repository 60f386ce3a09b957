/*
 * Startup helpers for the command line: the identity that names the settings store, the stored
 * interface language, and a confirmed settings reset. resetSettingsOnTerminal() takes its answer
 * from --yes, a supplied ask function or a y/N question on standard error. It then clears the
 * store and checks the result with settingsWritten().
 */
#include "base/startoptions.h"

#include "base/qlang.h"
#include "base/settingsfile.h"

#include <QCoreApplication>
#include <QLocale>
#include <QSettings>
#include <QTextStream>

#include <unistd.h>

namespace varnak
{

namespace
{

// The texts of a settings reset on the terminal, in the command line's
// translation context.
class ConsoleText
{
    Q_DECLARE_TR_FUNCTIONS(ConsoleText)

public:
    static QString resetQuestion()
    {
        return tr("Reset all settings? This operation cannot be undone!");
    }
    static QString cleared() { return tr("Settings have been cleared"); }
    static QString kept() { return tr("Settings kept"); }
    static QString notCleared(const QString &why)
    {
        return tr("varnak: the settings cannot be cleared: %1").arg(why);
    }
    static QString noTerminal()
    {
        return tr("varnak: no terminal to ask on; --yes resets without asking");
    }
};

bool askOnTerminal(const QString &question)
{
    QTextStream err(stderr);
    // The prompt has no line end and is flushed so that it shows before the read blocks. At the
    // end of input, readLine() gives an empty text, which counts as no.
    err << question << " [y/N] " << Qt::flush;
    QTextStream in(stdin);
    const QString answer = in.readLine().trimmed().toLower();
    return answer == QLatin1String("y") || answer == QLatin1String("yes");
}

} // namespace

void setApplicationIdentity(QCoreApplication &app)
{
    QCoreApplication::setOrganizationName(QString::fromLatin1(kOrganizationName));
    QCoreApplication::setApplicationName(QString::fromLatin1(kApplicationName));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(kApplicationVersion));
    QCoreApplication::addLibraryPath(app.applicationDirPath());
}

void storeLanguage(const QString &lang)
{
    QSettings settings;
    const QString key = QLatin1String(QLang::kLanguageKey);
    // An empty lang keeps a language already stored and writes the system locale only when the key
    // is absent.
    if (!lang.isEmpty())
        settings.setValue(key, lang);
    else if (!settings.contains(key))
        settings.setValue(key, QLocale::system().name());
}

bool resetSettingsOnTerminal(bool yes, QTextStream &out,
                             const std::function<bool(const QString &)> &ask, bool *failed)
{
    bool confirmed = yes;
    // An ask function is tried before the terminal check, so tests can answer without a terminal;
    // with neither, the answer stays no.
    if (!confirmed) {
        if (ask) {
            confirmed = ask(ConsoleText::resetQuestion());
        } else if (isatty(STDIN_FILENO) != 1) {
            out << ConsoleText::noTerminal() << '\n';
        } else {
            confirmed = askOnTerminal(ConsoleText::resetQuestion());
        }
    }
    QString error;
    if (confirmed) {
        // Clears the store keyed by the application identity and syncs it. A problem file that
        // guardSettingsFiles() recorded also counts as a failure here.
        QSettings().clear();
        if (!settingsWritten(&error)) {
            out << ConsoleText::notCleared(error) << '\n' << Qt::flush;
            if (failed)
                *failed = true;
            return false;
        }
    }
    // Reached after a clear that succeeded or after declining; a failed clear has already returned
    // with its own message.
    out << (confirmed ? ConsoleText::cleared() : ConsoleText::kept()) << '\n' << Qt::flush;
    return confirmed;
}

} // namespace varnak
