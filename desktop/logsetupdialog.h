#pragma once

#include <QDialog>

#include <memory>

class QJournal;

namespace Ui
{
class LogSetupDialog;
}

// The journal's size limit (MiB) and number of rotated copies. Loads both
// from the settings store when built; applySettings() stores them and hands
// them to the running journal. Created for one use by the settings menu.
class LogSetupDialog : public QDialog
{
    Q_OBJECT

public:
    explicit LogSetupDialog(QWidget *parent = nullptr);
    ~LogSetupDialog() override;

    // Stores both values, then sets the journal's size limit and backup
    // count in that order (each runs the journal's file check).
    void applySettings(QJournal *journal);

private:
    const std::unique_ptr<Ui::LogSetupDialog> ui;
};
