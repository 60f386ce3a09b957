/*
 * Tests how QLang::install picks a translation from the language stored in settings, or from the
 * system locale when none is stored, loads it from a test resource folder and installs it. Each
 * case writes the language key into a temporary INI file or the default store, and tells QTest to
 * expect the debug lines install emits. It then checks the returned translator: it has no parent,
 * it is empty when loading failed, and it gives the expected "Hello". The application is left with
 * exactly one direct QTranslator child, and earlier ones are deleted. The Installed guard removes
 * the translator at scope end, so each case starts from English, and initTestCase turns on the
 * debug categories so those lines are emitted and matched.
 */
#include "base/qlang.h"

#include "testmain.h"

#include <QLoggingCategory>

#include <QCoreApplication>
#include <QLocale>
#include <QPointer>
#include <QSettings>
#include <QTemporaryDir>
#include <QTranslator>

#include <memory>

namespace
{

// Folder name passed to install; the expected debug lines show its files under ":/testlang/".
const QString kFolder = QStringLiteral("testlang");
// Marker meaning the language key is not written at all, kept apart from a stored empty string.
const QString kAbsent = QStringLiteral("<absent>");

QString hello()
{
    // Goes through every installed translator; with none matching, the source text "Hello" comes
    // back.
    return QCoreApplication::translate("Main", "Hello");
}

int qtTranslatorCount()
{
    // Only direct children of the application count; the program translator returned by install
    // has no parent, so it is never among them.
    return qApp->findChildren<QTranslator *>(QString(), Qt::FindDirectChildrenOnly).size();
}

// What the test folder gives for a language code.
QString expectedHello(const QString &code)
{
    // Only ru and de have files in the test folder; every other code falls back to the source
    // text.
    if (code == QLatin1String("ru"))
        return QStringLiteral("Привет");
    if (code == QLatin1String("de"))
        return QStringLiteral("Hallo");
    return QStringLiteral("Hello");
}

// Removes and deletes the program translator as start-up does after a window.
struct Installed {
    // Owns the program translator; the destructor body removes it from the application before
    // unique_ptr deletes it, so the application never keeps a pointer to a deleted translator.
    std::unique_ptr<QTranslator> translator;
    ~Installed()
    {
        if (translator)
            QCoreApplication::removeTranslator(translator.get());
    }
};

} // namespace

class TestQLang : public QObject
{
    Q_OBJECT

private slots:
    // The debug lines checked here are off by default.
    void initTestCase() { QLoggingCategory::setFilterRules(QStringLiteral("varnak.*.debug=true")); }

    void install_data();
    void install();
    void systemLocale_data();
    void systemLocale();
    void removedTranslatorRestoresEnglish();
};

void TestQLang::install_data()
{
    QTest::addColumn<QString>("stored"); // kAbsent: key not written
    QTest::addColumn<bool>("defaultStore");
    QTest::addColumn<QString>("found"); // the debug list, empty when none matched
    QTest::addColumn<bool>("loads");
    QTest::addColumn<QString>("translation");

    // A full locale name finds the file named by its language part alone.
    QTest::newRow("ru_RU") << "ru_RU" << false << "tst_ru.qm" << true << "Привет";
    QTest::newRow("ru without country") << "ru" << false << "tst_ru.qm" << true << "Привет";
    QTest::newRow("en_US: no file") << "en_US" << false << "" << false << "Hello";
    QTest::newRow("de_DE from the default store")
        << "de_DE" << true << "tst_de.qm" << true << "Hallo";
    // Both files match "xx"; the one first in case-insensitive order, a_xx.qm, is loaded, and the
    // debug line lists both in that order.
    QTest::newRow("several files: first ignoring case")
        << "xx_YY" << false << "a_xx.qm;B_xx.qm" << true << "lower a";
    // A file is found but does not load: the translator comes back empty, the debug line says
    // false, and the text stays English.
    QTest::newRow("file that is no translation")
        << "zz_ZZ" << false << "bad_zz.qm" << false << "Hello";
}

void TestQLang::install()
{
    QFETCH(QString, stored);
    QFETCH(bool, defaultStore);
    QFETCH(QString, found);
    QFETCH(bool, loads);
    QFETCH(QString, translation);

    QTemporaryDir tmp;
    // A fresh INI file per row, so no stored value leaks from one row into the next.
    QSettings own(tmp.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat);
    QSettings app; // the store opened by organization and application names
    // Cleared on every row, so a value left in the default store by an earlier row never reaches
    // install.
    app.remove(QLatin1String(QLang::kLanguageKey));
    QSettings &store = defaultStore ? app : own;
    store.setValue(QLatin1String(QLang::kLanguageKey), stored);
    // Writes the value to disk before install reads it.
    store.sync();

    if (!found.isEmpty()) {
        // The installing line names only the first entry of the list, with the resource path in
        // front: "a_xx.qm;B_xx.qm" gives ":/testlang/a_xx.qm".
        const QString path = QStringLiteral(":/testlang/") + found.section(QLatin1Char(';'), 0, 0);
        QTest::ignoreMessage(
            QtDebugMsg,
            qPrintable(QStringLiteral("Found translation files %1 for %2").arg(found, stored)));
        QTest::ignoreMessage(
            QtDebugMsg,
            qPrintable(QStringLiteral("Installing translation %1: %2")
                           .arg(path, loads ? QStringLiteral("true") : QStringLiteral("false"))));
    }

    // The toolkit's translator of the previous window is replaced, not
    // stacked: it would keep the standard buttons in the old language.
    const QList<QTranslator *> before =
        qApp->findChildren<QTranslator *>(QString(), Qt::FindDirectChildrenOnly);
    // A QPointer turns null when its object is deleted, so the check below proves install deleted
    // each old translator instead of only removing it.
    QList<QPointer<QTranslator>> previous;
    for (QTranslator *t : before)
        previous << t;
    Installed installed;
    // A null store makes install read the default store written above.
    installed.translator.reset(QLang::install(qApp, defaultStore ? nullptr : &own, kFolder));
    QVERIFY(installed.translator);
    // Without a parent, ownership lies with Installed alone and not with the application.
    QCOMPARE(installed.translator->parent(), nullptr);
    QCOMPARE(installed.translator->isEmpty(), !loads);
    QCOMPARE(qtTranslatorCount(), 1);
    for (const QPointer<QTranslator> &t : previous)
        QVERIFY(!t);
    QCOMPARE(hello(), translation);
}

void TestQLang::systemLocale_data()
{
    QTest::addColumn<QString>("stored");

    QTest::newRow("absent") << kAbsent;
    // Both an unwritten key and an empty value fall back to the system locale.
    QTest::newRow("empty") << QString();
}

void TestQLang::systemLocale()
{
    QFETCH(QString, stored);

    QTemporaryDir tmp;
    QSettings settings(tmp.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat);
    if (stored != kAbsent)
        settings.setValue(QLatin1String(QLang::kLanguageKey), stored);

    const QString system = QLocale::system().name();
    qInfo("system locale: %s", qPrintable(system));
    // The language part of the locale name: "de_DE" gives "de" and the file "tst_de.qm".
    const QString code = system.section(QLatin1Char('_'), 0, 0);
    const QString file = QStringLiteral("tst_%1.qm").arg(code);
    // Only these two languages have files, so only then does install log anything.
    if (code == QLatin1String("ru") || code == QLatin1String("de")) {
        QTest::ignoreMessage(
            QtDebugMsg,
            qPrintable(QStringLiteral("Found translation files %1 for %2").arg(file, system)));
        QTest::ignoreMessage(
            QtDebugMsg,
            qPrintable(QStringLiteral("Installing translation :/testlang/%1: true").arg(file)));
    }

    Installed installed;
    installed.translator.reset(QLang::install(qApp, &settings, kFolder));
    QVERIFY(installed.translator);
    QCOMPARE(hello(), expectedHello(code));
}

void TestQLang::removedTranslatorRestoresEnglish()
{
    QTemporaryDir tmp;
    QSettings settings(tmp.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat);
    settings.setValue(QLatin1String(QLang::kLanguageKey), QStringLiteral("ru_RU"));
    // Two expected debug lines of any content: "." matches every non-empty message, so the found
    // and installing lines do not fail the test.
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral(".")));
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral(".")));
    {
        Installed installed;
        installed.translator.reset(QLang::install(qApp, &settings, kFolder));
        QCOMPARE(hello(), QStringLiteral("Привет"));
    }
    // With the translator gone, translation falls back to the source text.
    QCOMPARE(hello(), QStringLiteral("Hello"));
}

VARNAK_TEST_MAIN(TestQLang)
#include "tst_qlang.moc"
