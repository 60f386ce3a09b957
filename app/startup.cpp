#include "app/startup.h"

#include "app/identity.h"
#include "app/qlang.h"
#include "app/singleapphandler.h"
#include "dfu/cliflash.h"
#include "dfu/dfuprotocol.h"
#include "dfu/hiddfu.h"
#include "monitor/varnak.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QLocale>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QSettings>
#include <QTextStream>
#include <QTimer>
#include <QTranslator>

namespace varnak
{

namespace
{

// Mode codes left by the windows in their exitCode; any value other than
// these two (the windows use 1) runs the monitor window next.
constexpr int kModeQuit = 0;
constexpr int kModeMonitor = 1;
constexpr int kModeUpdater = 2;

const char kLangOption[] = "lang";
const char kDeveloperOption[] = "tabrox";
const char kDfuOption[] = "dfu";
const char kFlashOption[] = "flash";
const char kYesOption[] = "yes";

StartupOptions parseOptions(QCommandLineParser &parser, const QStringList &arguments)
{
    addOptions(parser);
    parser.process(arguments);
    StartupOptions options;
    options.developer = parser.isSet(QString::fromLatin1(kDeveloperOption));
    options.dfu = parser.isSet(QString::fromLatin1(kDfuOption));
    options.reset = parser.isSet(QStringLiteral("reset"));
    if (parser.isSet(QString::fromLatin1(kLangOption)))
        options.lang = parser.value(QString::fromLatin1(kLangOption));
    return options;
}

void resetSettings()
{
    const auto answer = QMessageBox::question(
        nullptr, QStringLiteral("Reset settings"),
        QStringLiteral("Are you sure you want to reset <b>all</b> settings?<br>"
                       "This operation cannot be undone!"),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer != QMessageBox::Yes)
        return;
    QSettings().clear();
    QMessageBox::information(nullptr, QStringLiteral("Reset settings"),
                             QStringLiteral("Settings have been cleared"), QMessageBox::Ok);
}

void storeLanguage(const QString &lang)
{
    QSettings settings;
    const QString key = QLatin1String(QLang::kLanguageKey);
    if (!lang.isEmpty())
        settings.setValue(key, lang);
    else if (!settings.contains(key))
        settings.setValue(key, QLocale::system().name());
}

} // namespace

void setApplicationIdentity(QCoreApplication &app)
{
    QCoreApplication::setOrganizationName(QString::fromLatin1(kOrganizationName));
    QCoreApplication::setApplicationName(QString::fromLatin1(kApplicationName));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(kApplicationVersion));
    QCoreApplication::addLibraryPath(app.applicationDirPath());
}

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
    parser.addOption(QCommandLineOption(QStringList{QStringLiteral("reset"), QStringLiteral("r")},
                                        QStringLiteral("Reset all settings")));
    // Firmware from the command line, for machines without a desktop.
    parser.addOption(QCommandLineOption(
        QString::fromLatin1(kFlashOption),
        QStringLiteral("With --dfu: flash the firmware package <file> without a window"),
        QStringLiteral("file")));
    parser.addOption(
        QCommandLineOption(QString::fromLatin1(kYesOption),
                           QStringLiteral("With --flash: update without asking for confirmation")));
}

bool wantsCommandLineFlash(const QStringList &arguments)
{
    QCommandLineParser parser;
    addOptions(parser);
    return parser.parse(arguments) && parser.isSet(QString::fromLatin1(kFlashOption));
}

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
    if (!parser.isSet(QString::fromLatin1(kDfuOption))) {
        err << "varnak: --flash needs --dfu (varnak --dfu --flash FILE)\n";
        return CommandLineFlash::UsageError;
    }
    CommandLineFlash::Options options;
    options.file = parser.value(QString::fromLatin1(kFlashOption));
    options.yes = parser.isSet(QString::fromLatin1(kYesOption));
    options.developer = parser.isSet(QString::fromLatin1(kDeveloperOption));
    CommandLineFlash flash(options, out, err);
    int code = CommandLineFlash::UsageError;
    QObject::connect(&flash, &CommandLineFlash::finished, &app, [&code](int result) {
        code = result;
        QCoreApplication::exit(result);
    });
    QTimer::singleShot(0, &flash, &CommandLineFlash::start);
    app.exec();
    return code;
}

int runStartup(QApplication &app, const QStringList &arguments)
{
    QCommandLineParser parser;
    const StartupOptions options = parseOptions(parser, arguments);
    if (parser.isSet(QString::fromLatin1(kYesOption))) {
        QTextStream(stderr) << "varnak: --yes is only used with --flash\n";
        return CommandLineFlash::UsageError;
    }

    // A later start hands over to the running instance and ends; none of its
    // other options take effect. The guard lives across every window.
    SingleAppHandler guard;
    if (!guard.claimInstance())
        return guard.sendMessage(QStringLiteral("show")) ? 0 : 1; // 1: it did not answer

    // The monitor window hides instead of closing and message boxes may close
    // while it is hidden: only the menus' "Exit" ends the program.
    app.setQuitOnLastWindowClosed(false);

    if (options.reset)
        resetSettings();
    storeLanguage(options.lang);

    int mode = options.dfu ? kModeUpdater : kModeQuit;
    bool firstMonitor = true;
    // Set when the monitor's "Firmware Update" leads to the updater (not for
    // a --dfu start): the updater pass hands it to the updater window, whose
    // giving up on its device search then leaves 1 (back to the monitor, so
    // pings, journal and web server go on) instead of 0.
    bool updaterFromMenu = false;
    // A failed flash leaves the board with an incomplete image; the next
    // updater window must not launch it back when closed.
    bool incompleteImage = false;
    for (;;) {
        QTranslator *translator = QLang::install(&app, nullptr, QStringLiteral("lang"));

        if (mode == kModeUpdater) {
            HIDDfu updater;
            updater.set_developer_mode(options.developer);
            updater.setAboutVisible(false);
            updater.setReturnToMonitor(updaterFromMenu);
            updater.setIncompleteImage(incompleteImage);
            updater.dfuProduct = QString::fromLatin1(dfu::kProduct);
            if (updater.startDfuSearch()) {
                updater.show();
                app.exec();
                mode = updater.exitCode;
                incompleteImage = updater.hasIncompleteImage();
            } else {
                QMessageBox::critical(nullptr, QStringLiteral("varnak DFU"),
                                      QStringLiteral("A problem with the Updater application has "
                                                     "been detected. The applictaion will be "
                                                     "closed."),
                                      QMessageBox::Ok);
                // On to the monitor window; the translator goes at the end of
                // this pass like in every other.
                mode = kModeMonitor;
            }
        } else {
            Varnak window;
            if (!window.wdg_scan()) {
                QMessageBox::critical(nullptr, QStringLiteral("varnak"),
                                      QStringLiteral("A problem has been detected. The "
                                                     "applictaion will be closed."),
                                      QMessageBox::Ok);
                QCoreApplication::removeTranslator(translator);
                delete translator;
                return 1;
            }
            // Only monitor windows hear "show"/"hide"; a start while the
            // updater runs reaches no window.
            QObject::connect(&guard, &SingleAppHandler::incomingMessage, &window, &Varnak::message);
            window.set_developer_mode(options.developer);
            // "Hide at startup" only where the tray can bring the window
            // back; without one the program would run out of reach.
            if (!firstMonitor || !window.hasTray() ||
                !QSettings().value(QLatin1String(kStartHiddenKey), kStartHiddenDefault).toBool())
                window.show();
            app.exec();
            firstMonitor = false;
            mode = window.exitCode;
            updaterFromMenu = mode == kModeUpdater;
        }

        QCoreApplication::removeTranslator(translator);
        delete translator;
        if (mode == kModeQuit)
            return 0;
    }
}

} // namespace varnak
