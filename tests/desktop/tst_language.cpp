// The interface in the stored language: the monitor window, its menus, both
// settings dialogs, the About box, the updater window and its drop area are
// Russian with "ru_RU" and English with "en_US".
#include "base/qlang.h"
#include "desktop/droparea.h"
#include "desktop/hiddfu.h"
#include "desktop/httpsetupdialog.h"
#include "desktop/logsetupdialog.h"
#include "monitorfixture.h"
#include "testmain.h"

#include <QDialogButtonBox>
#include <QLoggingCategory>
#include <QMenu>
#include <QPushButton>
#include <QSettings>
#include <QToolButton>
#include <QTranslator>

#include <memory>

namespace
{

// Every entry text of a menu and its submenus, in order; "[title]" for a
// submenu.
QStringList texts(QMenu *menu)
{
    // Separators are skipped, so they never appear in the compared list.
    QStringList out;
    for (QAction *a : menu->actions()) {
        if (a->isSeparator())
            continue;
        // A submenu gives its bracketed title followed at once by its own entries, depth first, so
        // the flat list also checks nesting.
        if (a->menu()) {
            out << QLatin1Char('[') + a->text() + QLatin1Char(']');
            out << texts(a->menu());
        } else {
            out << a->text();
        }
    }
    return out;
}

} // namespace

// Runs each language row by storing the language, installing the translator and building a fresh
// window or dialog, so every widget reads the translations when it is created.
class TestLanguage : public QObject
{
    Q_OBJECT

    MonitorFixture fx;
    // Owned by the test. It is removed from the application and deleted in cleanup() after every
    // row, so the next row starts untranslated.
    std::unique_ptr<QTranslator> translator;

    // The language has to be stored before QLang::install is called, because install reads
    // "UI/Language" from the settings to choose the file.
    void install(const QString &language)
    {
        QSettings().setValue(QStringLiteral("UI/Language"), language);
        // Start-up's call: the store by application name, folder "lang".
        translator.reset(QLang::install(qApp, nullptr, QStringLiteral("lang")));
    }

private slots:
    // Runs once for the whole test case, not once per row.
    void initTestCase()
    {
        // The loader's debug lines are not what is tested here.
        QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
        // The updater's address is a loopback address, so an update check started by any window
        // built here stays on this machine.
        QSettings().setValue(QStringLiteral("Update/URL"), QStringLiteral("http://127.0.0.1:9/"));
    }

    void cleanup()
    {
        // The translator is taken off the application before it is deleted, and only when a row
        // installed one.
        if (translator)
            QCoreApplication::removeTranslator(translator.get());
        translator.reset();
    }

    void windowAndMenus_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QStringList>("menu");
        QTest::addColumn<QStringList>("buttons");
        QTest::addColumn<QString>("serialLabel");

        // Entries are listed in menu order, and the submenus' entries follow their bracketed
        // titles as texts() produces them. Both web-server entries and both logging entries are
        // checked in place.
        QTest::newRow("ru_RU") << "ru_RU"
                               << QStringList{"Поиск",
                                              "[Журнал]",
                                              "Включить",
                                              "Настройки",
                                              "Просмотр",
                                              "Просмотр всех",
                                              "Зелёный светодиод",
                                              "Обновление прошивки",
                                              "[Веб-сервер]",
                                              "Включить",
                                              "Настройки",
                                              "[Язык]",
                                              "English",
                                              "Русский",
                                              "Автозапуск",
                                              "Скрывать при запуске",
                                              "Проверить обновления",
                                              "О программе",
                                              "Выход"}
                               << QStringList{"Сброс", "Питание", "Выключить", "Тест"} << "Сер. №:";
        // The English texts are compared exactly as they stand in the build, spelling included.
        QTest::newRow("en_US") << "en_US"
                               << QStringList{"Scan",
                                              "[Logging]",
                                              "Enable",
                                              "Settings",
                                              "View",
                                              "View All",
                                              "Green LED",
                                              "Firmware Update",
                                              "[Web Server]",
                                              "Run",
                                              "Settings",
                                              "[Language]",
                                              "English",
                                              "Russian",
                                              "Autostat",
                                              "Hide at startup",
                                              "Check for Updates",
                                              "About",
                                              "Exit"}
                               << QStringList{"Reset", "Power", "Shut Down", "Test"} << "SN:";
    }
    void windowAndMenus()
    {
        QFETCH(QString, language);
        QFETCH(QStringList, menu);
        QFETCH(QStringList, buttons);
        QFETCH(QString, serialLabel);
        install(language);
        Varnak w;
        // The settings menu hangs off the "cfgTool" tool button, so its whole tree is compared in
        // one go.
        QCOMPARE(texts(w.findChild<QToolButton *>(QStringLiteral("cfgTool"))->menu()), menu);
        QStringList shown;
        // The buttons are found by object name, and their order here sets the order of the
        // expected list.
        for (const char *name : {"resetButton", "powerButton", "shutButton", "testButton"})
            shown << w.findChild<QPushButton *>(QLatin1String(name))->text();
        QCOMPARE(shown, buttons);
        // "label_2" is the label in front of the serial number.
        QCOMPARE(w.findChild<QLabel *>(QStringLiteral("label_2"))->text(), serialLabel);
    }

    void dialogsAndAbout_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("logTitle");
        QTest::addColumn<QString>("httpTitle");
        QTest::addColumn<QString>("aboutStart");
        // This column is translated by the toolkit and not by the application, so it also checks
        // that both translators are loaded.
        QTest::addColumn<QString>("cancel"); // the toolkit's own translation

        QTest::newRow("ru_RU") << "ru_RU"
                               << "Настройки журнала"
                               << "Настройка веб-сервера"
                               << "Программа управления сторожевыми USB-таймерами"
                               << "Отмена";
        QTest::newRow("en_US") << "en_US"
                               << "Logger Settings"
                               << "Server Setup"
                               << "Software for USB Watchdog"
                               << "Cancel";
    }
    void dialogsAndAbout()
    {
        QFETCH(QString, language);
        QFETCH(QString, logTitle);
        QFETCH(QString, httpTitle);
        QFETCH(QString, aboutStart);
        QFETCH(QString, cancel);
        install(language);
        LogSetupDialog log;
        QCOMPARE(log.windowTitle(), logTitle);
        auto *buttons = log.findChild<QDialogButtonBox *>();
        QVERIFY(buttons);
        // The '&' that marks a keyboard shortcut is stripped before comparing, since translations
        // place it differently.
        QCOMPARE(buttons->button(QDialogButtonBox::Cancel)->text().remove(QLatin1Char('&')),
                 cancel);
        QCOMPARE(HttpSetupDialog().windowTitle(), httpTitle);

        Varnak w;
        QAction *about = nullptr;
        // Only the top-level actions are searched, and only a non-submenu action whose data equals
        // Varnak::MenuAbout matches. If several match, the last one wins.
        for (QAction *a : w.findChild<QToolButton *>(QStringLiteral("cfgTool"))->menu()->actions())
            if (!a->menu() && a->data().isValid() && a->data().toInt() == Varnak::MenuAbout)
                about = a;
        QVERIFY(about);
        // The answer is set up before triggering, because the About box is modal and would
        // otherwise block the test.
        auto box = varnak::test::answerNextModal(QMessageBox::Ok);
        about->trigger();
        // QTRY_VERIFY keeps the event loop running until the box has been shown and answered.
        QTRY_VERIFY(box->seen);
        // Only the start of the box text is compared, so the rest of the text may change without
        // failing the test.
        QVERIFY2(box->text.startsWith(aboutStart), qPrintable(box->text));
    }

    void updater_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QStringList>("toolTips");
        QTest::addColumn<QString>("drop");

        QTest::newRow("ru_RU") << "ru_RU"
                               << "Обновление прошивки"
                               << QStringList{"Перезапустить DFU", "Перейти в режим STM DFU",
                                              "Стереть EEPROM", "О программе", "Запустить"}
                               << "Перетащите сюда<br>файл прошивки";
        QTest::newRow("en_US") << "en_US"
                               << "Updater"
                               << QStringList{"Restart DFU", "Switch to STM DFU", "Erase EEPROM",
                                              "About", "Launch"}
                               << "Drop firmware file<br>here";
    }
    void updater()
    {
        QFETCH(QString, language);
        QFETCH(QString, title);
        QFETCH(QStringList, toolTips);
        QFETCH(QString, drop);
        install(language);
        // Each updater button is checked by tooltip, looked up by object name in the order of the
        // expected list.
        HIDDfu updater;
        QCOMPARE(updater.windowTitle(), title);
        QStringList tips;
        for (const char *name : {"restartTool", "sdfuTool", "eStorTool", "aboutTool", "launchTool"})
            tips << updater.findChild<QToolButton *>(QLatin1String(name))->toolTip();
        QCOMPARE(tips, toolTips);
        DropArea area;
        // clear() puts the drop prompt into the area; the prompt is rich text, so its line break
        // is a "<br>".
        area.clear();
        QCOMPARE(area.text(), drop);
    }
};

VARNAK_TEST_MAIN(TestLanguage)
#include "tst_language.moc"
