#pragma once

#include "desktop/droparea.h"
#include "desktop/hiddfu.h"
#include "dfufixture.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QStackedWidget>
#include <QTextBrowser>
#include <QTimer>
#include <QToolButton>
#include <QtTest>

// What a message box showed before it was answered.
struct BoxSeen {
    QString title;
    QString text;
    Qt::TextFormat format = Qt::AutoText;
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
};

// Answers message boxes as they come, each with the next button of the list
// (the search's progress dialog is left alone). Runs until all are answered
// or the object is destroyed.
class BoxAnswerer : public QObject
{
public:
    explicit BoxAnswerer(QList<QMessageBox::StandardButton> buttons = {})
        : pending(std::move(buttons))
    {
        timer.setInterval(10);
        QObject::connect(&timer, &QTimer::timeout, [this]() { poll(); });
        timer.start();
    }
    void add(QMessageBox::StandardButton b) { pending << b; }

    QList<BoxSeen> seen;
    QStringList texts() const
    {
        QStringList out;
        for (const BoxSeen &b : seen)
            out << b.text;
        return out;
    }

private:
    void poll()
    {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            auto *box = qobject_cast<QMessageBox *>(w);
            if (!box || !box->isVisible() || box == last || pending.isEmpty())
                continue;
            last = box;
            BoxSeen s{box->windowTitle(), box->text(), box->textFormat(), QMessageBox::NoButton};
            if (box->defaultButton())
                s.defaultButton = box->standardButton(box->defaultButton());
            seen << s;
            box->button(pending.takeFirst())->click();
            return;
        }
    }
    QList<QMessageBox::StandardButton> pending;
    QPointer<QMessageBox> last;
    QTimer timer;
};

// The updater window against the simulated DFU device.
class UpdaterFixture : public DfuFixture
{
public:
    static QWidget *controls(HIDDfu &w)
    {
        return w.findChild<QWidget *>(QStringLiteral("controlWidget"));
    }
    static QStackedWidget *pages(HIDDfu &w)
    {
        return w.findChild<QStackedWidget *>(QStringLiteral("stackedWidget"));
    }
    static QLabel *label(HIDDfu &w, const char *name)
    {
        return w.findChild<QLabel *>(QLatin1String(name));
    }
    static QToolButton *tool(HIDDfu &w, const char *name)
    {
        return w.findChild<QToolButton *>(QLatin1String(name));
    }
    static QTextBrowser *log(HIDDfu &w)
    {
        return w.findChild<QTextBrowser *>(QStringLiteral("dfuLog"));
    }
    static QProgressBar *bar(HIDDfu &w)
    {
        return w.findChild<QProgressBar *>(QStringLiteral("progressBar"));
    }
    static DropArea *dropArea(HIDDfu &w)
    {
        return w.findChild<DropArea *>(QStringLiteral("dfuDropArea"));
    }
    static QProgressDialog *searchDialog(HIDDfu &w) { return w.findChild<QProgressDialog *>(); }

    // Short search and quit timings unless `realTimings` (1000/500 ms for
    // the search, 2000 ms before the quit after a tool command).
    static void setUp(HIDDfu &w, bool developer = false, bool realTimings = false)
    {
        w.set_developer_mode(developer);
        w.dfuProduct = QStringLiteral("WDG DFU");
        if (!realTimings)
            w.setTimings(kFastDelayMs, kFastIntervalMs, kFastQuitMs);
    }
    static constexpr int kFastDelayMs = 10;
    static constexpr int kFastIntervalMs = 20;
    static constexpr int kFastQuitMs = 50;

    // Starts the search and waits until the window is connected.
    static bool connect(HIDDfu &w)
    {
        return w.startDfuSearch() &&
               QTest::qWaitFor([&]() { return controls(w)->isEnabled(); }, 10000);
    }

    int enumerations() const { return sim.records(QStringLiteral("enumerate")).size(); }

    // Closes the window as the user does. An accepted close quits the event
    // loop; with none running, the next one (a modal box's) would end at
    // once, so one is run here to take the quit.
    static bool close(HIDDfu &w)
    {
        const bool closed = w.close();
        if (closed)
            runLoop(1000);
        return closed;
    }

    // Runs the application's event loop until something quits it, at most
    // `limitMs`; the result is 99 when nothing did.
    static int runLoop(int limitMs, qint64 *elapsedMs = nullptr)
    {
        QTimer limit;
        limit.setSingleShot(true);
        QObject::connect(&limit, &QTimer::timeout, []() { QCoreApplication::exit(99); });
        limit.start(limitMs);
        QElapsedTimer clock;
        clock.start();
        const int rc = QApplication::exec();
        if (elapsedMs)
            *elapsedMs = clock.elapsed();
        return rc;
    }
};
