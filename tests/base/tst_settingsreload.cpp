// The settings reload that SIGHUP asks for: the settings file, edited by
// another program (an administrator's editor), is read anew, and the
// change list names each key that was added, removed or changed, with
// secrets (passwords, tokens) never written out.
#include "base/settingsreload.h"
#include "testmain.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QSignalSpy>

namespace
{

// Writes the settings file the way an editor does, behind the program's
// back, `ago` seconds in the past (an edit comes some time after the start).
bool writeFile(const QString &text, int ago = 0)
{
    QFile file(QSettings().fileName());
    QDir().mkpath(QFileInfo(file).absolutePath());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    file.write(text.toUtf8());
    file.flush(); // the time set below must not be overwritten by the write
    return file.setFileTime(QDateTime::currentDateTime().addSecs(-ago),
                            QFileDevice::FileModificationTime);
}

} // namespace

class TestSettingsReload : public QObject
{
    Q_OBJECT

private slots:
    void reportsWhatChanged_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        QTest::addColumn<QString>("line");
        QTest::addColumn<QStringList>("groups"); // touched
        QTest::newRow("nothing changed") << "[HTTP]\nPort=34242\n"
                                         << "[HTTP]\nPort=34242\n"
                                         << "Settings reloaded: nothing changed" << QStringList{};
        QTest::newRow("value changed")
            << "[HTTP]\nPort=34242\n"
            << "[HTTP]\nPort=8080\n"
            << "Settings reloaded: HTTP/Port 34242 -> 8080" << QStringList{"HTTP"};
        // A cache that looks only at the file's size would miss this one.
        QTest::newRow("same length")
            << "[HTTP]\nPort=34242\n"
            << "[HTTP]\nPort=34243\n"
            << "Settings reloaded: HTTP/Port 34242 -> 34243" << QStringList{"HTTP"};
        QTest::newRow("key added")
            << "[HTTP]\nPort=34242\n"
            << "[HTTP]\nPort=34242\n[System]\nLogEnabled=true\n"
            << "Settings reloaded: System/LogEnabled (unset) -> true" << QStringList{"System"};
        QTest::newRow("key removed")
            << "[HTTP]\nRun=true\n[Health]\nMaxLoad=4\n"
            << "[HTTP]\nRun=true\n"
            << "Settings reloaded: Health/MaxLoad 4 -> (unset)" << QStringList{"Health"};
        QTest::newRow("two groups, sorted")
            << "[System]\nLogSize=2\n[HTTP]\nRun=false\n"
            << "[System]\nLogSize=4\n[HTTP]\nRun=true\n"
            << "Settings reloaded: HTTP/Run false -> true, System/LogSize 2 -> 4"
            << QStringList{"HTTP", "System"};
        QTest::newRow("password hidden")
            << "[HTTP]\nPassword=OLDHASH\n"
            << "[HTTP]\nPassword=NEWHASH\n"
            << "Settings reloaded: HTTP/Password changed" << QStringList{"HTTP"};
        QTest::newRow("token hidden")
            << ""
            << "[Notify]\nToken=NEWTOKEN\n"
            << "Settings reloaded: Notify/Token changed" << QStringList{"Notify"};
    }

    void reportsWhatChanged()
    {
        QFETCH(QString, before);
        QFETCH(QString, after);
        QFETCH(QString, line);
        QFETCH(QStringList, groups);
        QVERIFY(writeFile(before, 60));
        SettingsReload &reload = SettingsReload::instance();
        reload.remember();
        QVERIFY(writeFile(after));
        QSignalSpy reloaded(&reload, &SettingsReload::reloaded);
        const QList<SettingsReload::Change> changes = reload.reload();
        QCOMPARE(reloaded.size(), 1);
        const QString said = SettingsReload::describe(changes);
        QCOMPARE(said, line);
        for (const char *secret : {"OLDHASH", "NEWHASH", "NEWTOKEN"})
            QVERIFY(!said.contains(QLatin1String(secret)));
        for (const char *name : {"HTTP", "System", "Health", "Notify", "MQTT"}) {
            const QString group = QLatin1String(name);
            QCOMPARE(SettingsReload::touches(changes, group), groups.contains(group));
        }
        // The program's own reads see the new file too.
        if (after.contains(QLatin1String("Port=8080")))
            QCOMPARE(QSettings().value(QStringLiteral("HTTP/Port")).toInt(), 8080);
        // The next reload compares with this one.
        QVERIFY(SettingsReload::instance().reload().isEmpty());
    }

    // "HTTPS/..." is not "HTTP/...".
    void groupsMatchWhole()
    {
        const QList<SettingsReload::Change> changes{{QStringLiteral("HTTPS/Port"), {}, {}}};
        QVERIFY(!SettingsReload::touches(changes, QStringLiteral("HTTP")));
        QVERIFY(SettingsReload::touches(changes, QStringLiteral("HTTPS")));
    }
};

VARNAK_TEST_MAIN(TestSettingsReload)
#include "tst_settingsreload.moc"
