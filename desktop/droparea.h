#pragma once

#include <QLabel>

class QMimeData;

// The label of the updater window through which the user picks a firmware
// package: drop one local file on it, or double-click it for a file dialog.
// Remembers the last choice in the settings store and reports it with
// changed(). clear() makes it accept drops again.
class DropArea : public QLabel
{
    Q_OBJECT

public:
    static constexpr char kFileKey[] = "UI/DropArea_File";
    static constexpr int kFontIncrease = 2;

    explicit DropArea(QWidget *parent = nullptr);

    // The path stored under "UI/DropArea_File" (empty when none).
    static QString lastFile();

signals:
    void changed(QString file);

public slots:
    void clear();

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;

private:
    // The local path when the data carries exactly one URL and it is a local file.
    static QString singleLocalFile(const QMimeData *data);
    static void remember(const QString &path);
};
