/*
 * Lets the user pick one firmware file by dropping a single local file or by double-clicking for a
 * file dialog. It stores the chosen path in QSettings under kFileKey and reports it with
 * changed(). After a drop, drops stay accepted. The dialog turns them off until clear() turns them
 * on again and restores the prompt.
 */
#include "desktop/droparea.h"

#include "dfu/dfuprotocol.h"
#include "resources/varnakresources.h"

#include <QDragEnterEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QMimeData>
#include <QSettings>
#include <QUrl>

DropArea::DropArea(QWidget *parent) : QLabel(parent)
{
    // Called before the style sheet below, which names an image from the resource tree.
    varnakInitResources();
    setAlignment(Qt::AlignCenter);
    setAutoFillBackground(true);
    setFrameStyle(QFrame::NoFrame);
    setStyleSheet(QStringLiteral(
        "DropArea{    border-image: url(\":/dfu/dfu_images/drop_bg.png\") stretch;}"));
    QFont f = font();
    f.setPointSize(f.pointSize() + kFontIncrease);
    setFont(f);
    // Always rich text: file names are escaped before they are shown.
    setTextFormat(Qt::RichText);
    // Sets the prompt text and turns drops on.
    clear();
}

QString DropArea::lastFile()
{
    return QSettings().value(QLatin1String(kFileKey), QString()).toString();
}

void DropArea::remember(const QString &path)
{
    QSettings().setValue(QLatin1String(kFileKey), path);
}

void DropArea::clear()
{
    qCWarning(lcDfu) << "DropArea now accepting drops";
    setAcceptDrops(true);
    setText(tr("Drop firmware file<br>here"));
}

QString DropArea::singleLocalFile(const QMimeData *data)
{
    if (!data || !data->hasUrls())
        return QString();
    const QList<QUrl> urls = data->urls();
    // Several files, or a URL that is not local, give an empty path, which is how dragEnterEvent
    // refuses them.
    if (urls.size() != 1 || !urls.first().isLocalFile())
        return QString();
    return urls.first().toLocalFile();
}

void DropArea::dragEnterEvent(QDragEnterEvent *event)
{
    if (!singleLocalFile(event->mimeData()).isEmpty())
        event->acceptProposedAction();
}

void DropArea::dragMoveEvent(QDragMoveEvent *event)
{
    // Moves are accepted without a recheck; dropEvent checks the data again.
    event->acceptProposedAction();
}

void DropArea::dragLeaveEvent(QDragLeaveEvent *event)
{
    event->accept();
}

void DropArea::dropEvent(QDropEvent *event)
{
    const QString path = singleLocalFile(event->mimeData());
    if (path.isEmpty())
        return;
    remember(path);
    // Escaped because the label is rich text: a name like "a<b>.dfu" shows literally.
    setText(QFileInfo(path).fileName().toHtmlEscaped());
    event->acceptProposedAction();
    // The package check asks questions in modal boxes: run it from the event
    // loop, so the program the file came from is not kept waiting for the
    // end of its drag.
    QMetaObject::invokeMethod(
        this, [this, path]() { emit changed(path); }, Qt::QueuedConnection);
}

void DropArea::mouseDoubleClickEvent(QMouseEvent *event)
{
    event->accept();
    // Opens at the last chosen file. Cancelling returns an empty path and changes nothing. The
    // filter limits the dialog to .dfu, while drops take any file.
    const QString path = QFileDialog::getOpenFileName(this, tr("Select DFU File"), lastFile(),
                                                      tr("DFU Files (*.dfu)"));
    if (path.isEmpty())
        return;
    remember(path);
    setAcceptDrops(false);
    emit changed(path);
}
