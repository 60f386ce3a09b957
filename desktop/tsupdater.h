#pragma once

class QAction;

// An update-check object as the monitor window holds it: built with the feed
// address when the window is built, asked for an interactive check by the
// settings menu, shut down when the window deletes it.
class TSUpdater
{
public:
    virtual ~TSUpdater() = default;
    // Checks now and tells the user the outcome.
    virtual void checkForUpdates() = 0;
    // The menu entry that asks for checkForUpdates(), to show a running check.
    virtual void showProgressOn(QAction *entry) { (void)entry; }
};
