#pragma once

#include <QCoreApplication>
#include <QObject>

class QSocketNotifier;

// Turns SIGTERM and SIGINT into the signal requested() on the thread that
// created this object, through a pipe the handler writes one byte to (a
// signal handler may do little else). SIGHUP becomes reloadRequested() (the
// settings are read anew; the program goes on); SIGUSR1 and SIGUSR2, whose
// default action would end the program and its pings, are written to the
// diagnostic output and otherwise ignored. One object at a time; its
// destructor gives all five signals back their default action. After the
// first request a second SIGTERM or SIGINT ends the process at once, as a
// stuck shutdown would otherwise never end.
class Termination : public QObject
{
    Q_OBJECT

public:
    explicit Termination(QObject *parent = nullptr);
    ~Termination() override;

    // "SIGTERM", "SIGINT", "SIGHUP", "SIGUSR1", "SIGUSR2", or the number.
    static QString signalName(int signal);
    // The journal line of a stop by `signal`, translated.
    static QString stoppedBy(int signal);

signals:
    void requested(int signal);
    void reloadRequested();

private:
    void readSignal();

    int pipeFds[2] = {-1, -1};
    QSocketNotifier *notifier = nullptr;
};
