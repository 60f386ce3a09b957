#include "app/startup.h"

#include "app/identity.h"
#include "app/qlang.h"
#include "dfu/dfuprotocol.h"
#include "dfu/hiddfu.h"
#include "monitor/varnak.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QLocale>
#include <QMessageBox>
#include <QSettings>
#include <QTranslator>

namespace varnak {

namespace {

// Mode codes left by the windows in their exitCode; any value other than
// these two (the windows use 1) runs the monitor window next.
constexpr int kModeQuit = 0;
constexpr int kModeMonitor = 1;
constexpr int kModeUpdater = 2;

const char kLangOption[] = "lang";
const char kDeveloperOption[] = "tabrox";
const char kDfuOption[] = "dfu";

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
    if (!lang.isEmpty())
        settings.setValue(QStringLiteral("UI/Language"), lang);
    else if (!settings.contains(QStringLiteral("UI/Language")))
        settings.setValue(QStringLiteral("UI/Language"), QLocale::system().name());
}

} // namespace

void setApplicationIdentity(QApplication &app)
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
    parser.addOption(QCommandLineOption(QString::fromLatin1(kDfuOption),
                                        QStringLiteral("Run in DFU mode")));
    parser.addOption(QCommandLineOption(QStringList{QStringLiteral("reset"), QStringLiteral("r")},
                                        QStringLiteral("Reset all settings")));
}

int runStartup(QApplication &app, const QStringList &arguments)
{
    QCommandLineParser parser;
    const StartupOptions options = parseOptions(parser, arguments);

    // The monitor window hides instead of closing and message boxes may close
    // while it is hidden: only the menus' "Exit" ends the program.
    app.setQuitOnLastWindowClosed(false);

    if (options.reset)
        resetSettings();
    storeLanguage(options.lang);

    int mode = options.dfu ? kModeUpdater : kModeQuit;
    bool firstMonitor = true;
    for (;;) {
        QTranslator *translator = QLang::install(&app, nullptr, QStringLiteral("lang"));

        if (mode == kModeUpdater) {
            HIDDfu updater;
            updater.set_developer_mode(options.developer);
            updater.setAboutVisible(false);
            updater.dfuProduct = QString::fromLatin1(dfu::kProduct);
            if (updater.startDfuSearch()) {
                updater.show();
                app.exec();
                mode = updater.exitCode;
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
            window.set_developer_mode(options.developer);
            if (!firstMonitor ||
                !QSettings().value(QStringLiteral("System/StartHidden"), false).toBool())
                window.show();
            app.exec();
            firstMonitor = false;
            mode = window.exitCode;
        }

        QCoreApplication::removeTranslator(translator);
        delete translator;
        if (mode == kModeQuit)
            return 0;
    }
}

} // namespace varnak
