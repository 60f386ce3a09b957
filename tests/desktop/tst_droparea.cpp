// The drop area: which drags it takes, the drop reported from the event
// loop, the double-click file dialog, and the remembered path.
#include "testmain.h"

#include "desktop/droparea.h"

#include <QDragEnterEvent>
#include <QFileDialog>
#include <QMimeData>
#include <QSettings>
#include <QTemporaryDir>
#include <QUrl>

namespace
{

// Drop events outside a real drag do not pass QApplication's dispatch; the
// handler is called directly.
struct Area : DropArea {
    // A public wrapper for the protected dropEvent handler, so a test can hand it a QDropEvent
    // without a drag session.
    void drop(QDropEvent *event) { dropEvent(event); }
};

// Returned as unique_ptr because a Qt event stores only a pointer to its mime data. The caller
// keeps the data alive for as long as the event exists.
std::unique_ptr<QMimeData> urls(const QList<QUrl> &list)
{
    auto data = std::make_unique<QMimeData>();
    data->setUrls(list);
    return data;
}

// Sends a synthetic drag-enter to the area and reports whether the area's handler accepted it.
bool dragAccepted(DropArea &area, const QMimeData *data)
{
    QDragEnterEvent event(QPoint(5, 5), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    // The acceptance flag is cleared first, so isAccepted() afterwards reflects only the handler's
    // decision.
    event.ignore();
    QApplication::sendEvent(&area, &event);
    return event.isAccepted();
}

// Picks `path` in the next file dialog, or cancels it when empty; notes
// what the dialog showed.
struct DialogSeen {
    // Set only once the timer has found a visible file dialog. false after the double-click means
    // no dialog was shown.
    bool seen = false;
    QString title;
    QStringList filters;
    QString directory;
};
// The lambda captures the same shared_ptr. The record therefore outlives this function and is
// filled in while the modal dialog's loop blocks the double-click call.
std::shared_ptr<DialogSeen> pickInNextDialog(const QString &path)
{
    auto seen = std::make_shared<DialogSeen>();
    // Parented to qApp so that it fires inside the dialog's nested event loop. It polls every 10
    // ms and deletes itself after its single use.
    auto *poll = new QTimer(qApp);
    poll->setInterval(10);
    QObject::connect(poll, &QTimer::timeout, poll, [=]() {
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        // Until the modal dialog is up there is nothing to inspect; the timer just keeps polling.
        if (!dialog || !dialog->isVisible())
            return;
        seen->seen = true;
        seen->title = dialog->windowTitle();
        seen->filters = dialog->nameFilters();
        seen->directory = dialog->directory().absolutePath();
        if (path.isEmpty()) {
            dialog->reject();
        } else {
            dialog->selectFile(path);
            // QFileDialog::accept is protected, so it is invoked through the meta-object by slot
            // name.
            QMetaObject::invokeMethod(dialog, "accept");
        }
        poll->deleteLater();
    });
    poll->start();
    return seen;
}

} // namespace

class TestDropArea : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;

    // Writes a one-byte file in the temporary directory, so the path exists on disk for the area
    // to read.
    QString file(const QString &name)
    {
        const QString path = dir.filePath(name);
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write("x");
        return path;
    }

private slots:
    void init()
    {
        // Clears the remembered path before each test; several tests check that UI/DropArea_File
        // is still absent.
        QSettings().clear();
        QLoggingCategory::setFilterRules(QStringLiteral("varnak.dfu.warning=false"));
    }

    void initialLook()
    {
        DropArea area;
        QCOMPARE(area.text(), QStringLiteral("Drop firmware file<br>here"));
        QCOMPARE(area.alignment(), Qt::AlignCenter);
        QVERIFY(area.acceptDrops());
        QVERIFY(area.styleSheet().contains(":/dfu/dfu_images/drop_bg.png"));
        // The area's font is two points larger than a plain QLabel's default.
        QCOMPARE(area.font().pointSize(), QLabel().font().pointSize() + 2);
    }

    void dragRules_data()
    {
        QTest::addColumn<QList<QUrl>>("list");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("one local file") << QList<QUrl>{QUrl::fromLocalFile("/tmp/a.dfu")} << true;
        // The extension is not checked on drag: any single local file is accepted.
        QTest::newRow("not ending in .dfu")
            << QList<QUrl>{QUrl::fromLocalFile("/tmp/a.bin")} << true;
        // A list of more than one file is refused, even when every file is local.
        QTest::newRow("two files")
            << QList<QUrl>{QUrl::fromLocalFile("/tmp/a.dfu"), QUrl::fromLocalFile("/tmp/b.dfu")}
            << false;
        QTest::newRow("remote URL") << QList<QUrl>{QUrl("https://example.org/a.dfu")} << false;
        QTest::newRow("no URL") << QList<QUrl>{} << false;
    }
    void dragRules()
    {
        QFETCH(QList<QUrl>, list);
        QFETCH(bool, accepted);
        DropArea area;
        const auto data = urls(list);
        QCOMPARE(dragAccepted(area, data.get()), accepted);
        // Accepting or refusing a drag leaves the label text unchanged.
        QCOMPARE(area.text(), QStringLiteral("Drop firmware file<br>here"));
    }

    void textIsNotAUrlList()
    {
        DropArea area;
        QMimeData data;
        // A file URL given only as plain text is not a URL list, so the drag is refused.
        data.setText(QStringLiteral("file:///tmp/a.dfu"));
        QVERIFY(!dragAccepted(area, &data));
    }

    // The drop is accepted at once; changed() follows from the event loop.
    void dropReportsFromTheEventLoop()
    {
        Area area;
        QSignalSpy changed(&area, &DropArea::changed);
        // A file name with markup checks that the label shows it escaped: fw&lt;b&gt;.dfu.
        const QString path = file(QStringLiteral("fw<b>.dfu"));
        const auto data = urls({QUrl::fromLocalFile(path)});
        QDropEvent drop(QPointF(5, 5), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
        drop.ignore();
        area.drop(&drop);
        QVERIFY(drop.isAccepted());
        // Zero here and one after the QTRY show that changed() is sent through the event loop, not
        // from inside the handler.
        QCOMPARE(changed.size(), 0);
        QTRY_COMPARE(changed.size(), 1);
        QCOMPARE(changed[0][0].toString(), path);
        QCOMPARE(area.text(), QStringLiteral("fw&lt;b&gt;.dfu"));
        // The dropped file's path is also stored as the remembered path.
        QCOMPARE(QSettings().value("UI/DropArea_File").toString(), path);
    }

    void dropOfTwoFilesDoesNothing()
    {
        Area area;
        QSignalSpy changed(&area, &DropArea::changed);
        const auto data =
            urls({QUrl::fromLocalFile(file("a.dfu")), QUrl::fromLocalFile(file("b.dfu"))});
        QDropEvent drop(QPointF(5, 5), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
        area.drop(&drop);
        // Gives any queued changed() time to arrive before checking that none was sent.
        QTest::qWait(50);
        QCOMPARE(changed.size(), 0);
        QVERIFY(!QSettings().contains("UI/DropArea_File"));
    }

    void doubleClickPicksAFile()
    {
        const QString first = file(QStringLiteral("first.dfu"));
        // The remembered file's directory is where the dialog opens, as seen->directory confirms
        // below.
        QSettings().setValue("UI/DropArea_File", first);
        DropArea area;
        QSignalSpy changed(&area, &DropArea::changed);
        const QString picked = file(QStringLiteral("picked.dfu"));
        // mouseDClick blocks in the modal dialog, so the timer helper must be armed before the
        // click.
        auto seen = pickInNextDialog(picked);
        QTest::mouseDClick(&area, Qt::LeftButton);
        QVERIFY(seen->seen);
        QCOMPARE(seen->title, QStringLiteral("Select DFU File"));
        QCOMPARE(seen->filters, QStringList{"DFU Files (*.dfu)"});
        QCOMPARE(seen->directory, QFileInfo(first).absolutePath());
        QCOMPARE(changed.size(), 1);
        QCOMPARE(changed[0][0].toString(), picked);
        QCOMPARE(QSettings().value("UI/DropArea_File").toString(), picked);
        // A file picked in the dialog leaves the label text as it was, unlike a drop. Drops stay
        // refused until clear().
        QCOMPARE(area.text(), QStringLiteral("Drop firmware file<br>here"));
        // No drops until clear().
        QVERIFY(!area.acceptDrops());
        area.clear();
        QVERIFY(area.acceptDrops());
    }

    void cancelledDialogChangesNothing()
    {
        DropArea area;
        QSignalSpy changed(&area, &DropArea::changed);
        // An empty path makes the helper reject the dialog instead of picking a file.
        auto seen = pickInNextDialog(QString());
        QTest::mouseDClick(&area, Qt::LeftButton);
        QVERIFY(seen->seen);
        QCOMPARE(changed.size(), 0);
        QVERIFY(area.acceptDrops());
        QVERIFY(!QSettings().contains("UI/DropArea_File"));
    }
};

VARNAK_TEST_MAIN(TestDropArea)
#include "tst_droparea.moc"
