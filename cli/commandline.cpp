/*
 * Decides whether a start opens the windows or stays on the console, and runs every console
 * command: the windowless flash, the health-check pre-check and its reset, the headless service
 * and the settings reset. launchKind makes the first choice from the arguments and
 * displayAvailable, and runConsole then dispatches on the parsed options. Each path builds its own
 * QCommandLineParser through addOptions, so all of them see the same set of options. The two
 * health commands can re-run this program through systemd-run inside a unit's sandbox; by default
 * they do so when root runs on a systemd machine where the system unit is loaded. They pass the
 * hidden --in-unit option, and the inner run uses it to skip the re-run and to name the unit it
 * runs in.
 */
#include "cli/commandline.h"

#include "base/qlang.h"
#include "base/settingsfile.h"
#include "cli/cliflash.h"
#include "cli/healthsandbox.h"
#include "guard/singleapphandler.h"
#include "health/healthchecks.h"
#include "resources/varnakresources.h"
#include "service/headless.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QLocale>
#include <QLoggingCategory>
#include <QProcess>
#include <QSettings>
#include <QTextStream>
#include <QTimer>
#include <QTranslator>

#include <pwd.h>
#include <unistd.h>

namespace varnak
{

namespace
{

// The long option names, shared by addOptions and every isSet or value lookup, so the declared
// options and the lookups use the same strings.
const char kLangOption[] = "lang";
const char kDeveloperOption[] = "tabrox";
const char kDfuOption[] = "dfu";
const char kResetOption[] = "reset";
const char kHeadlessOption[] = "headless";
const char kFlashOption[] = "flash";
const char kYesOption[] = "yes";
const char kCheckHealthOption[] = "check-health";
const char kResetHealthOption[] = "reset-health";
const char kUnitOption[] = "unit";
// Internal: the pre-check inside a unit's sandbox, started through systemd-run.
const char kInUnitOption[] = "in-unit";

// Qt's own options of a GUI application; QApplication takes them out of the
// arguments, so a start that names one goes to the windows, as it always did.
const char *const kQtGuiOptions[] = {
    "-platform",      "-platformpluginpath",
    "-platformtheme", "-plugin",
    "-display",       "-qwindowgeometry",
    "-qwindowtitle",  "-qwindowicon",
    "-geometry",      "-title",
    "-name",          "-style",
    "-stylesheet",    "-reverse",
    "-session",       "-widgetcount",
    "-nograb",        "-dograb",
    "-sync",          "-visual",
};

// True when any argument after the program name is one of Qt's GUI options, in its single-dash or
// double-dash form, with or without "=value"; it stops at the first match.
bool namesQtGuiOption(const QStringList &arguments)
{
    // mid(1) skips the program's own path, which could otherwise look like an option.
    for (const QString &argument : arguments.mid(1)) {
        // Only the part before the first '=' is compared, so "-platform=xcb" matches "-platform";
        // an argument without '=' is compared whole.
        const QString name = argument.section(QLatin1Char('='), 0, 0);
        for (const char *option : kQtGuiOptions)
            if (name == QLatin1String(option) || name == QLatin1String("-") + QLatin1String(option))
                return true;
    }
    return false;
}

// The texts of the command line, in the translation context of this class.
class ConsoleText
{
    // Gives the static tr() used by the texts below and, as ConsoleText::tr, by the free functions
    // of this file, so all of them share one translation context.
    Q_DECLARE_TR_FUNCTIONS(ConsoleText)

public:
    static QString otherInstance()
    {
        return tr("varnak: another instance is running; stop it first, nothing was changed");
    }
    static QString noDisplay()
    {
        return tr("varnak: no display to show the window on. Without a display run "
                  "\"varnak --headless\", or \"varnak --dfu --flash FILE\" to flash firmware.");
    }
    static QString yesAlone() { return tr("varnak: --yes is only used with --flash or --reset"); }
    static QString headlessDfu()
    {
        return tr("varnak: --headless has no updater window; flash with "
                  "\"varnak --dfu --flash FILE\"");
    }
};

} // namespace

// Declares every option on `parser`, in the order the help lists them. The developer and in-unit
// options are hidden from --help but are still accepted; reset also answers to the short name -r.
void addOptions(QCommandLineParser &parser)
{
    parser.addVersionOption();
    parser.addHelpOption();
    parser.addOption(QCommandLineOption(QString::fromLatin1(kLangOption),
                                        QStringLiteral("Set UI language to <lang>"),
                                        QStringLiteral("lang")));
    QCommandLineOption developer(QString::fromLatin1(kDeveloperOption),
                                 QStringLiteral("Run in developer mode"));
    developer.setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOption(developer);
    parser.addOption(
        QCommandLineOption(QString::fromLatin1(kDfuOption), QStringLiteral("Run in DFU mode")));
    parser.addOption(
        QCommandLineOption(QStringList{QString::fromLatin1(kResetOption), QStringLiteral("r")},
                           QStringLiteral("Reset all settings")));
    // Firmware from the command line, for machines without a desktop.
    parser.addOption(QCommandLineOption(
        QString::fromLatin1(kFlashOption),
        QStringLiteral("With --dfu: flash the firmware package <file> without a window"),
        QStringLiteral("file")));
    parser.addOption(QCommandLineOption(
        QString::fromLatin1(kYesOption),
        QStringLiteral("With --flash or --reset: go ahead without asking for confirmation")));
    parser.addOption(QCommandLineOption(
        QString::fromLatin1(kHeadlessOption),
        QStringLiteral("Run without a window or display: pings, journal and web server")));
    parser.addOption(QCommandLineOption(
        QString::fromLatin1(kCheckHealthOption),
        QStringLiteral("Run the configured health checks once and tell what would happen; "
                       "exit code 0 healthy, 1 not, 2 configuration error (pings nothing)")));
    parser.addOption(QCommandLineOption(
        QString::fromLatin1(kResetHealthOption),
        QStringLiteral("End the health checks' observe mode forced by the reset-loop cap: earlier "
                       "resets no longer count")));
    parser.addOption(QCommandLineOption(
        QString::fromLatin1(kUnitOption),
        QStringLiteral("With --check-health or --reset-health, as root: inside the sandbox of the "
                       "systemd unit <unit> (default: varnak-system.service when it is "
                       "installed; \"none\": here)"),
        QStringLiteral("unit")));
    // Takes the unit's name as its value; runInUnit appends it to the inner command line, and
    // whereLine reads it back from there.
    QCommandLineOption inUnit(QString::fromLatin1(kInUnitOption), QStringLiteral("Inside <unit>"),
                              QStringLiteral("unit"));
    inUnit.setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOption(inUnit);
}

// QCommandLineParser::process handles --help, --version and parse errors itself by printing and
// ending the process, so only a valid command line reaches the flags below. The values of --flash
// and --unit are not copied into StartupOptions; the callers read them from `parser`.
StartupOptions parseOptions(QCommandLineParser &parser, const QStringList &arguments)
{
    addOptions(parser);
    parser.process(arguments);
    StartupOptions options;
    options.developer = parser.isSet(QString::fromLatin1(kDeveloperOption));
    options.dfu = parser.isSet(QString::fromLatin1(kDfuOption));
    options.reset = parser.isSet(QString::fromLatin1(kResetOption));
    options.headless = parser.isSet(QString::fromLatin1(kHeadlessOption));
    options.yes = parser.isSet(QString::fromLatin1(kYesOption));
    if (parser.isSet(QString::fromLatin1(kLangOption)))
        options.lang = parser.value(QString::fromLatin1(kLangOption));
    return options;
}

// Any non-empty DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM counts as a display, whatever platform
// the last one names.
bool displayAvailable()
{
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        if (!qEnvironmentVariableIsEmpty(name))
            return true;
    // Qt picks its Wayland plug-in in a Wayland session, whose library finds
    // the compositor's default socket without WAYLAND_DISPLAY.
    return qgetenv("XDG_SESSION_TYPE") == "wayland";
}

// The Qt GUI options are checked before parsing, because this parser does not know them and would
// fail, which would send such a start to the console. parse() does not exit on an error the way
// process() does.
LaunchKind launchKind(const QStringList &arguments, bool display)
{
    if (namesQtGuiOption(arguments))
        return LaunchKind::Desktop;
    QCommandLineParser parser;
    addOptions(parser);
    // runConsole's process() then prints the parser's error and ends the process with the usage
    // code.
    if (!parser.parse(arguments))
        return LaunchKind::Console; // the error needs no window
    // These options always mean the console, display or not. Any other start follows the display:
    // "varnak --reset" opens the desktop when DISPLAY is set and goes to the console's settings
    // reset when no display is found.
    for (const char *consoleOption :
         {"help", "version", kFlashOption, kHeadlessOption, kCheckHealthOption, kResetHealthOption})
        if (parser.isSet(QString::fromLatin1(consoleOption)))
            return LaunchKind::Console;
    return display ? LaunchKind::Desktop : LaunchKind::Console;
}

// Prints at most one complaint, checked in this order, and returns true when it printed one. --yes
// counts as misused without --reset; a start with --flash never gets here, because runConsole
// hands it over earlier.
bool misusedOptions(const StartupOptions &options, QTextStream &err)
{
    if (options.yes && !options.reset)
        err << ConsoleText::yesAlone() << '\n';
    else if (options.headless && options.dfu)
        err << ConsoleText::headlessDfu() << '\n';
    else
        return false;
    // Flushed so the message is written before the caller returns its exit code.
    err.flush();
    return true;
}

// Runs one CommandLineFlash on the application's event loop and returns its exit code. process()
// runs again here, so help, version and bad options still end the process before anything else.
int runCommandLineFlash(QCoreApplication &app, const QStringList &arguments)
{
    QCommandLineParser parser;
    addOptions(parser);
    parser.process(arguments); // help, version and bad options end here
    // The search's diagnostic lines would bury the progress and the one-line
    // errors; QT_LOGGING_RULES="varnak.dfu.warning=true" brings them back.
    if (qEnvironmentVariableIsEmpty("QT_LOGGING_RULES"))
        QLoggingCategory::setFilterRules(QStringLiteral("varnak.dfu.warning=false"));
    QTextStream out(stdout);
    QTextStream err(stderr);
    // The windowless flash is reached only through --flash, and it still requires --dfu as well.
    if (!parser.isSet(QString::fromLatin1(kDfuOption))) {
        err << "varnak: --flash needs --dfu (varnak --dfu --flash FILE)\n";
        return CommandLineFlash::UsageError;
    }
    CommandLineFlash::Options options;
    options.file = parser.value(QString::fromLatin1(kFlashOption));
    options.yes = parser.isSet(QString::fromLatin1(kYesOption));
    options.developer = parser.isSet(QString::fromLatin1(kDeveloperOption));
    CommandLineFlash flash(options, out, err);
    // Stays UsageError unless finished() is emitted before the event loop ends.
    int code = CommandLineFlash::UsageError;
    // The lambda holds references to `code` and, through the connection, to `flash`; both live on
    // this stack frame until app.exec() returns.
    QObject::connect(&flash, &CommandLineFlash::finished, &app, [&code](int result) {
        code = result;
        QCoreApplication::exit(result);
    });
    // start() is deferred into the running event loop. QCoreApplication::exit does nothing while
    // no loop is running, so a finished() emitted directly from start() still ends app.exec().
    QTimer::singleShot(0, &flash, &CommandLineFlash::start);
    app.exec();
    return code;
}

namespace
{

// The name of the effective user, or its numeric uid when the passwd database has no entry for it.
QString userName()
{
    const passwd *pw = ::getpwuid(::geteuid());
    return pw ? QString::fromLocal8Bit(pw->pw_name) : QString::number(::geteuid());
}

// `systemctl show` of `unit` with the sandbox's properties, or empty when
// systemctl cannot tell.
QByteArray showUnit(const QString &unit)
{
    // Standard input is the null device, so systemctl never waits on the terminal. A failed start,
    // a crash, a non-zero exit or more than 30 s without finishing all give an empty result.
    QProcess show;
    show.setStandardInputFile(QProcess::nullDevice());
    show.start(QStringLiteral("systemctl"),
               {QStringLiteral("show"),
                QStringLiteral("--property=LoadState,") +
                    health::sandbox::showProperties().join(QLatin1Char(',')),
                QStringLiteral("--"), unit});
    if (!show.waitForFinished(30000) || show.exitStatus() != QProcess::NormalExit ||
        show.exitCode() != 0)
        return QByteArray();
    return show.readAllStandardOutput();
}

// The system unit, when root runs on a systemd machine where it is installed.
QString defaultUnit()
{
    // Root is required and /run/systemd/system must exist; otherwise the default is empty, which
    // means "run here".
    if (::geteuid() != 0 || !QFileInfo::exists(QStringLiteral("/run/systemd/system")))
        return QString();
    const QByteArray show = showUnit(QString::fromLatin1(health::sandbox::kSystemUnit));
    return health::sandbox::shown(show, "LoadState") == QLatin1String("loaded")
               ? QString::fromLatin1(health::sandbox::kSystemUnit)
               : QString();
}

// Runs this program again with `inner` inside the sandbox of `unit`; its
// exit code.
int runInUnit(const QString &unit, const QStringList &inner, QTextStream &out)
{
    // Before anything runs, `unit` must report LoadState "loaded". Otherwise the state, or
    // "systemctl gave no answer" when the state is empty, goes to stderr and the code is 2, the
    // same code a configuration error gives.
    QTextStream err(stderr);
    const QByteArray show = showUnit(unit);
    const QString state = health::sandbox::shown(show, "LoadState");
    if (state != QLatin1String("loaded")) {
        out.flush();
        err << ConsoleText::tr("varnak: the systemd unit %1 is not installed (%2); run with "
                               "--unit none to run here")
                   .arg(unit, state.isEmpty() ? QStringLiteral("systemctl gave no answer") : state)
            << '\n';
        return 2;
    }
    // --wait returns the service's exit code, --pipe connects the service to this process's
    // standard streams, --collect unloads the transient unit even after a failure, and exec type
    // counts the start as failed when the program cannot be executed.
    QStringList arguments{QStringLiteral("--quiet"), QStringLiteral("--wait"),
                          QStringLiteral("--pipe"), QStringLiteral("--collect"),
                          QStringLiteral("--service-type=exec")};
    // The unit's sandbox properties come from the same `systemctl show` output. The inner command
    // line ends with --in-unit and the unit, so the inner run does not start systemd-run again.
    arguments << health::sandbox::runArguments(show) << QStringLiteral("--")
              << QCoreApplication::applicationFilePath() << inner << QStringLiteral("--in-unit")
              << unit;
    // Flushed before the child writes to the same stdout, so the lines keep their order.
    out.flush();
    QProcess run;
    run.setProcessChannelMode(QProcess::ForwardedChannels);
    run.setStandardInputFile(QProcess::nullDevice());
    run.start(QStringLiteral("systemd-run"), arguments);
    if (!run.waitForStarted(-1)) {
        err << ConsoleText::tr("varnak: systemd-run cannot be started (%1)").arg(run.errorString())
            << '\n';
        return 2;
    }
    run.waitForFinished(-1);
    // The child's exit code is passed on as it is; a crash of systemd-run gives 2.
    return run.exitStatus() == QProcess::NormalExit ? run.exitCode() : 2;
}

// Where the checks run, as the first line says.
QString whereLine(const QString &inUnit)
{
    // An empty `inUnit` means this process runs the checks itself, outside any unit.
    if (!inUnit.isEmpty())
        return ConsoleText::tr("Checks run inside the sandbox of %1, as user %2 (through "
                               "systemd-run): as the service runs them.")
            .arg(inUnit, userName());
    return ConsoleText::tr("Checks run here: as user %1, in this shell's environment, not inside "
                           "a service's sandbox.")
        .arg(userName());
}

} // namespace

// Runs one round of the configured health checks and prints each result, the commands as split and
// what varnak would do. The return value is 0 when healthy, 1 when a check failed and 2 on a
// configuration error. Configuration errors win over failures: a round with both returns 2.
int runHealthCheck(QTextStream &out, const QString &unitOption, const QString &inUnit)
{
    if (inUnit.isEmpty()) {
        // An empty --unit takes the default unit, which may itself be empty; "none" runs here; any
        // other value names the unit. "--unit none" therefore skips systemd-run even as root.
        const QString unit = unitOption.isEmpty()                  ? defaultUnit()
                             : unitOption == QLatin1String("none") ? QString()
                                                                   : unitOption;
        if (!unit.isEmpty())
            return runInUnit(unit, {QStringLiteral("--check-health")}, out);
    }
    out << whereLine(inUnit) << '\n';
    // The hint is printed only when a non-root user runs the checks here and the system unit's
    // file exists under /lib/systemd/system.
    if (inUnit.isEmpty() && ::geteuid() != 0 &&
        QFileInfo::exists(QStringLiteral("/lib/systemd/system/") +
                          QLatin1String(health::sandbox::kSystemUnit)))
        out << ConsoleText::tr("The system service runs them as its own user inside its sandbox: "
                               "\"sudo varnak --check-health\" runs them there.")
            << '\n';
    out.flush();

    using health::Config;
    const Config config = health::load(QSettings());
    health::Checker checker;
    const health::Round round = checker.run(config, nullptr, true);
    // Indexed by the check outcome. "PASS " and "FAIL " are padded to five characters so the names
    // line up with "ERROR".
    const char *const words[] = {"PASS ", "FAIL ", "ERROR"};
    for (const HealthCheckState &check : round.results) {
        out << words[check.outcome] << ' ' << check.name << ": " << check.detail;
        if (!check.reason.isEmpty())
            out << ": " << check.reason;
        out << '\n';
    }
    // Problems found while loading the configuration, printed with the ERROR word.
    for (const QString &error : config.errors)
        out << words[HealthCheckState::ConfigError] << ' ' << error << '\n';
    // How a command was read and split (the settings file's own quoting
    // comes off first).
    auto split = [&out](const char *what, const health::Command &command) {
        out << "      " << what << " runs:";
        // Each field is quoted, so a field that holds spaces shows as one field; the program comes
        // first.
        for (const QString &field : QStringList(command.program) + command.arguments)
            out << " \"" << field << '"';
        out << '\n';
    };
    if (config.command)
        split("command", *config.command);
    if (config.repair)
        split("repair", *config.repair);
    // The reboot command is shown and counted only when the action is Reboot and a reboot command
    // was configured.
    const bool reboot = config.action == health::Action::Reboot && config.reboot;
    if (reboot)
        split("reboot", *config.reboot);
    // Only the round's configuration errors for the repair and reboot commands are printed here.
    for (const QString &error : round.configErrors)
        if (error.startsWith(QLatin1String("repair: ")) ||
            error.startsWith(QLatin1String("reboot: ")))
            out << words[HealthCheckState::ConfigError] << ' ' << error << '\n';

    // Stays 0 when no check is configured at all, whatever the round found.
    int code = 0;
    if (!config.enabled) {
        out << ConsoleText::tr("No health check is configured: pings are never held.") << '\n';
    } else {
        if (!round.configErrors.isEmpty()) {
            out << ConsoleText::tr("Configuration errors: those checks would be ignored, never "
                                   "taken as a failure.")
                << '\n';
            code = 2;
        }
        if (round.failed()) {
            if (config.mode == health::Mode::Observe) {
                out << ConsoleText::tr("Not healthy (%1). In observe mode varnak reports it and "
                                       "goes on pinging.")
                           .arg(round.failedChecks())
                    << '\n';
            } else {
                // With rebootTimeout 30 and a usable repair command, the sentence ends in "varnak
                // would run the repair command, and when the next round failed too, run the reboot
                // command, ping on for 30 s, then hold the pings".
                QString hold = reboot && round.rebootUsable
                                   ? ConsoleText::tr("run the reboot command, ping on for %1 s, "
                                                     "then hold the pings")
                                         .arg(config.rebootTimeout)
                                   : ConsoleText::tr("hold the pings");
                QString what = round.repairUsable
                                   ? ConsoleText::tr("varnak would run the repair command, and "
                                                     "when the next round failed too, %1")
                                         .arg(hold)
                                   : ConsoleText::tr("varnak would %1").arg(hold);
                out << ConsoleText::tr("Not healthy (%1). After %2 failed rounds in a row, one "
                                       "every %3 s, %4: the board then resets the computer when "
                                       "its timeout runs out.")
                           .arg(round.failedChecks())
                           .arg(config.failures)
                           .arg(config.interval)
                           .arg(what)
                    << '\n';
                if (config.startDelay > 0)
                    out << ConsoleText::tr("Nothing is held within %1 s of varnak's start.")
                               .arg(config.startDelay)
                        << '\n';
            }
            // A failure gives 1 only when no configuration error has already set 2.
            if (code == 0)
                code = 1;
        } else {
            out << ConsoleText::tr("Healthy: varnak would go on pinging.") << '\n';
        }
    }
    out.flush();
    return code;
}

// Makes resets recorded before now stop counting towards the reset cap by storing the current UTC
// time, in ISO form, under the health reset key. It picks the unit the same way runHealthCheck
// does and returns 0, or 1 when the settings cannot be written.
int resetHealth(QTextStream &out, const QString &unitOption, const QString &inUnit)
{
    if (inUnit.isEmpty()) {
        const QString unit = unitOption.isEmpty()                  ? defaultUnit()
                             : unitOption == QLatin1String("none") ? QString()
                                                                   : unitOption;
        if (!unit.isEmpty())
            return runInUnit(unit, {QStringLiteral("--reset-health")}, out);
    }
    const QString now = QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
    QSettings settings;
    settings.setValue(QLatin1String(health::kResetCountFromKey), now);
    // sync() writes the value to disk now, so status() reports a write error before success is
    // claimed.
    settings.sync();
    if (settings.status() != QSettings::NoError) {
        QTextStream(stderr)
            << ConsoleText::tr("varnak: %1 cannot be written").arg(settings.fileName()) << '\n';
        return 1;
    }
    out << ConsoleText::tr("Resets before %1 no longer count towards Health/MaxResets (%2); a "
                           "running varnak leaves observe mode at its next round.")
               .arg(now, settings.fileName())
        << '\n';
    out.flush();
    return 0;
}

// Runs whichever console command the options select and returns the process's exit code. The flash
// is checked first, before misusedOptions, so "--flash FILE --yes" is accepted. The health
// commands also return before any translator is installed here.
int runConsole(QCoreApplication &app, const QStringList &arguments)
{
    QCommandLineParser parser;
    const StartupOptions options = parseOptions(parser, arguments); // help, version, errors
    if (parser.isSet(QString::fromLatin1(kFlashOption)))
        return runCommandLineFlash(app, arguments);
    // Empty when --unit or --in-unit was not given.
    const QString unit = parser.value(QString::fromLatin1(kUnitOption));
    const QString inUnit = parser.value(QString::fromLatin1(kInUnitOption));
    if (parser.isSet(QString::fromLatin1(kCheckHealthOption))) {
        QTextStream out(stdout);
        // The checks live in the settings: without them, no answer.
        const QStringList problems = settingsProblems();
        // Any problem with the settings file ends the check with code 2, before any check runs.
        if (!problems.isEmpty()) {
            for (const QString &problem : problems)
                out << "ERROR " << ConsoleText::tr("settings file %1").arg(problem) << '\n';
            out << ConsoleText::tr("The settings cannot be read: the health checks are unknown.")
                << '\n';
            return 2;
        }
        return runHealthCheck(out, unit, inUnit);
    }
    if (parser.isSet(QString::fromLatin1(kResetHealthOption))) {
        QTextStream out(stdout);
        return resetHealth(out, unit, inUnit);
    }

    // The translations, the page template and the images are resources of
    // a static library.
    varnakInitResources();
    // Every path from here removes and deletes the translator before it returns; the headless path
    // does so before handing over to runHeadless.
    QTranslator *translator = QLang::install(&app, nullptr, QStringLiteral("lang"));
    QTextStream err(stderr);
    int code = 0;
    if (misusedOptions(options, err)) {
        code = CommandLineFlash::UsageError;
    } else if (options.headless) {
        QCoreApplication::removeTranslator(translator);
        delete translator;
        return runHeadless(app, options);
    } else if (options.reset) {
        // The same guard as every start: settings of a running instance are
        // never cleared under it.
        SingleAppHandler guard;
        // Another running instance holds the guard, so the settings stay as they are and the code
        // is 1.
        if (!guard.claimInstance()) {
            err << ConsoleText::otherInstance() << '\n';
            code = 1;
        } else {
            bool failed = false;
            // The --lang choice is stored only when the reset went ahead; a reported failure gives
            // code 1 either way.
            if (resetSettingsOnTerminal(options.yes, err, {}, &failed))
                storeLanguage(options.lang);
            if (failed)
                code = 1;
        }
    } else {
        // Reached by a start that has no console option and no display, such as "varnak --dfu"
        // with no display found.
        err << ConsoleText::noDisplay() << '\n';
        code = 1;
    }
    QCoreApplication::removeTranslator(translator);
    delete translator;
    return code;
}

} // namespace varnak
