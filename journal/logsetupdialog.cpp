#include "journal/logsetupdialog.h"
#include "ui_logsetupdialog.h"

#include "journal/qjournal.h"

#include <QSettings>

#include <algorithm>

namespace
{

// Reads an unsigned value as the journal does, so a value beyond the int
// range is not shown (and then stored) as 0; unreadable text gives the
// default. The result is clamped to the spin box's range.
int storedValue(const QSettings &settings, const char *key, quint64 fallback, int low, int high)
{
    bool ok = false;
    quint64 value = settings.value(QLatin1String(key), fallback).toULongLong(&ok);
    if (!ok)
        value = fallback;
    return int(std::clamp<quint64>(value, quint64(low), quint64(high)));
}

} // namespace

LogSetupDialog::LogSetupDialog(QWidget *parent) : QDialog(parent), ui(new Ui::LogSetupDialog)
{
    ui->setupUi(this);
    const QSettings settings;
    ui->logSizeSpin->setValue(storedValue(settings, QJournal::kKeySize, QJournal::kDefaultSizeMB,
                                          kMinSizeMB, kMaxSizeMB));
    ui->logBkpSpin->setValue(storedValue(settings, QJournal::kKeyCount,
                                         QJournal::kDefaultBackupCount, kMinCount, kMaxCount));
}

LogSetupDialog::~LogSetupDialog() = default;

void LogSetupDialog::applySettings(QJournal *journal)
{
    const int size = ui->logSizeSpin->value();
    const int count = ui->logBkpSpin->value();
    QSettings settings;
    settings.setValue(QLatin1String(QJournal::kKeySize), size);
    settings.setValue(QLatin1String(QJournal::kKeyCount), count);
    if (!journal)
        return;
    journal->setMaxSizeMB(quint64(size));
    journal->setBackupCount(uint(count));
}
