// Logger settings dialog: values shown from the store, OK and Cancel through
// the dialog's own buttons, and what OK does to the running journal.
#include "desktop/logsetupdialog.h"
#include "journal/qjournal.h"
#include "testmain.h"

#include <QDialogButtonBox>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>

namespace
{

// Returns null if the dialog has no spin box with this object name.
QSpinBox *sizeSpin(LogSetupDialog &d)
{
    return d.findChild<QSpinBox *>(QStringLiteral("logSizeSpin"));
}
QSpinBox *countSpin(LogSetupDialog &d)
{
    return d.findChild<QSpinBox *>(QStringLiteral("logBkpSpin"));
}

} // namespace

class TestLogSetupDialog : public QObject
{
    Q_OBJECT

private slots:
    // Each row starts from an empty store, so a value from an earlier row cannot pass for a
    // default.
    void init() { QSettings().clear(); }

    // When nothing usable is stored, the defaults are 128 MiB and 3 copies. Size is clamped to
    // 1..2048 and count to 0..128, so 0 shows as 1 and 5000 as 2048.
    void shownValues_data()
    {
        QTest::addColumn<QVariant>("size");
        QTest::addColumn<QVariant>("count");
        QTest::addColumn<int>("shownSize");
        QTest::addColumn<int>("shownCount");
        QTest::newRow("nothing stored") << QVariant() << QVariant() << 128 << 3;
        QTest::newRow("stored") << QVariant(64) << QVariant(5) << 64 << 5;
        QTest::newRow("limits") << QVariant(2048) << QVariant(0) << 2048 << 0;
        QTest::newRow("above the range") << QVariant(5000) << QVariant(500) << 2048 << 128;
        QTest::newRow("size 0") << QVariant(0) << QVariant(1) << 1 << 1;
        QTest::newRow("beyond int, as text")
            << QVariant(QStringLiteral("3000000000")) << QVariant(QStringLiteral("4000000000"))
            << 2048 << 128;
        QTest::newRow("beyond 32 bits") << QVariant(QStringLiteral("9000000000"))
                                        << QVariant(QStringLiteral("9000000000")) << 2048 << 128;
        // Text that is not a number falls back to the default instead of being clamped.
        QTest::newRow("not a number")
            << QVariant(QStringLiteral("big")) << QVariant(QStringLiteral("many")) << 128 << 3;
        // A negative count stored as text also falls back to the default.
        QTest::newRow("hand-edited text, negative")
            << QVariant(QStringLiteral("abc")) << QVariant(QStringLiteral("-3")) << 128 << 3;
        // Negative numbers fall back to the defaults rather than being clamped to the minimum,
        // unlike a size of 0.
        QTest::newRow("negative numbers") << QVariant(-5) << QVariant(-1) << 128 << 3;
    }
    void shownValues()
    {
        QFETCH(QVariant, size);
        QFETCH(QVariant, count);
        QFETCH(int, shownSize);
        QFETCH(int, shownCount);
        {
            // The settings object is scoped so that it is destroyed, and its values written,
            // before the dialog reads the store.
            QSettings settings;
            if (size.isValid())
                settings.setValue(QStringLiteral("System/LogSize"), size);
            if (count.isValid())
                settings.setValue(QStringLiteral("System/LogCount"), count);
        }
        LogSetupDialog dialog;
        QCOMPARE(sizeSpin(dialog)->value(), shownSize);
        QCOMPARE(countSpin(dialog)->value(), shownCount);
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Logger Settings"));
        // The size is shown in megabytes, matching the 1048576 factor the journal uses.
        QCOMPARE(sizeSpin(dialog)->suffix(), QStringLiteral("Mb"));
    }

    // The running journal reads the store as the dialog shows it: what the
    // user sees in the dialog is the limit and count in use.
    void journalUsesWhatIsShown_data() { shownValues_data(); }
    void journalUsesWhatIsShown()
    {
        QFETCH(QVariant, size);
        QFETCH(QVariant, count);
        QFETCH(int, shownSize);
        QFETCH(int, shownCount);
        QSettings settings;
        if (size.isValid())
            settings.setValue(QStringLiteral("System/LogSize"), size);
        if (count.isValid())
            settings.setValue(QStringLiteral("System/LogCount"), count);
        // Syncing writes the values to the store before the journal and the dialog read them.
        settings.sync();
        // The log directory is a temporary one, so configure() places the journal's files where
        // they are removed after the test.
        QTemporaryDir dir;
        settings.setValue(QStringLiteral("System/LogDirectory"), dir.path());
        QJournal journal;
        journal.configure(settings);
        // The limit is in bytes: for example, the default 128 gives 128 * 1048576 = 134217728.
        QCOMPARE(journal.getMaxSize(), quint64(shownSize) * 1048576);
        QCOMPARE(journal.getBackupCount(), uint(shownCount));
        LogSetupDialog dialog;
        // The dialog and the journal are compared directly, so both must read the same stored
        // values in the same way.
        QCOMPARE(quint64(sizeSpin(dialog)->value()) * 1048576, journal.getMaxSize());
        QCOMPARE(uint(countSpin(dialog)->value()), journal.getBackupCount());
    }

    // The dialog's own buttons end it: OK with Accepted, Cancel with Rejected.
    void buttons_data()
    {
        QTest::addColumn<int>("button");
        QTest::addColumn<int>("result");
        QTest::newRow("OK") << int(QDialogButtonBox::Ok) << int(QDialog::Accepted);
        QTest::newRow("Cancel") << int(QDialogButtonBox::Cancel) << int(QDialog::Rejected);
    }
    void buttons()
    {
        QFETCH(int, button);
        QFETCH(int, result);
        LogSetupDialog dialog;
        // The changed value makes it visible if either button writes the store.
        sizeSpin(dialog)->setValue(7);
        // A zero-delay timer fires only once exec() has started its own event loop, so the click
        // ends the running dialog.
        QTimer::singleShot(0, &dialog, [&]() {
            dialog.findChild<QDialogButtonBox *>()
                ->button(QDialogButtonBox::StandardButton(button))
                ->click();
        });
        // exec() returns the result code set by the clicked button.
        QCOMPARE(dialog.exec(), result);
        // Only applySettings() stores: the dialog itself writes nothing.
        QVERIFY(!QSettings().contains(QStringLiteral("System/LogSize")));
    }

    void applyStoresAndSetsJournal_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("count");
        QTest::addColumn<quint64>("limit");
        QTest::newRow("unchanged defaults") << 128 << 3 << quint64(134217728);
        QTest::newRow("1 MiB, no copies") << 1 << 0 << quint64(1048576);
        // 2048 * 1048576 = 2147483648 does not fit in a signed 32-bit int, so the limit is checked
        // as quint64.
        QTest::newRow("2048 MiB, 128 copies") << 2048 << 128 << quint64(2147483648ULL);
    }
    void applyStoresAndSetsJournal()
    {
        QFETCH(int, size);
        QFETCH(int, count);
        QFETCH(quint64, limit);
        QTemporaryDir dir;
        QJournal journal;
        journal.setup(dir.path(), QStringLiteral("varnak.log"));
        // The journal starts with values that no row uses, so the check shows that applySettings()
        // changed them.
        journal.setMaxSizeMB(500);
        journal.setBackupCount(9);

        LogSetupDialog dialog;
        sizeSpin(dialog)->setValue(size);
        countSpin(dialog)->setValue(count);
        // applySettings() both writes the store and passes the limit and the count to the given
        // journal.
        dialog.applySettings(&journal);

        QSettings settings;
        QCOMPARE(settings.value(QStringLiteral("System/LogSize")).toInt(), size);
        QCOMPARE(settings.value(QStringLiteral("System/LogCount")).toInt(), count);
        QCOMPARE(journal.getMaxSize(), limit);
        QCOMPARE(journal.getBackupCount(), uint(count));
    }

    // A smaller limit takes effect at once: the journal's check rotates a
    // file that has reached it before the next line is written.
    void smallerLimitRotatesAtOnce()
    {
        QTemporaryDir dir;
        QJournal journal;
        journal.setup(dir.path(), QStringLiteral("varnak.log"));
        QFile file(dir.filePath(QStringLiteral("varnak.log")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The file is 2 MiB before the 1 MiB limit is set, so it is already over the new limit.
        file.write(QByteArray(2 * 1048576, 'x'));
        file.close();

        LogSetupDialog dialog;
        sizeSpin(dialog)->setValue(1);
        dialog.applySettings(&journal);
        // Applying the new limit alone rotates the file to "varnak.log.0" and leaves no current
        // log behind, before any new line is written.
        QVERIFY(QFileInfo::exists(dir.filePath(QStringLiteral("varnak.log.0"))));
        QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("varnak.log"))));
    }
};

VARNAK_TEST_MAIN(TestLogSetupDialog)
#include "tst_logsetupdialog.moc"
