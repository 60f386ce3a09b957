/*
 * Shows the journal's size limit and backup count in spin boxes bound to the journal's own limits.
 * applySettings() writes both to the settings and then, when a journal is given, hands them to it.
 */
#include "desktop/logsetupdialog.h"
#include "ui_logsetupdialog.h"

#include "journal/qjournal.h"

#include <QSettings>

LogSetupDialog::LogSetupDialog(QWidget *parent) : QDialog(parent), ui(new Ui::LogSetupDialog)
{
    ui->setupUi(this);
    // The ranges are set before the values, so a stored value outside them is clamped by the spin
    // box.
    ui->logSizeSpin->setRange(int(QJournal::kMinSizeMB), int(QJournal::kMaxSizeMB));
    ui->logBkpSpin->setRange(int(QJournal::kMinBackupCount), int(QJournal::kMaxBackupCount));
    const QSettings settings;
    // The journal's own reader: the dialog shows what the journal uses.
    ui->logSizeSpin->setValue(int(QJournal::storedSizeMB(settings)));
    ui->logBkpSpin->setValue(int(QJournal::storedBackupCount(settings)));
}

LogSetupDialog::~LogSetupDialog() = default;

void LogSetupDialog::applySettings(QJournal *journal)
{
    const int size = ui->logSizeSpin->value();
    const int count = ui->logBkpSpin->value();
    QSettings settings;
    settings.setValue(QLatin1String(QJournal::kKeySize), size);
    settings.setValue(QLatin1String(QJournal::kKeyCount), count);
    // A null journal still gets both values stored for its next start.
    if (!journal)
        return;
    journal->setMaxSizeMB(quint64(size));
    journal->setBackupCount(uint(count));
}
