#pragma once

#include <QString>
#include <QStringList>

namespace varnak
{

// The files the settings store reads: the user's settings file
// ($XDG_CONFIG_HOME/tolsen.example/varnak.conf, else under ~/.config) and the
// organisation-wide fallbacks beside it and under /etc/xdg.
QStringList settingsFiles();

// Why `path` cannot serve as a settings file, or an empty text when it can:
// absent, or a regular file (a link to one included) that can be read. A
// FIFO, a folder or a device node is refused without being opened (opening
// a FIFO waits for a writer for good).
QString settingsFileProblem(const QString &path);

// Checks every settings file once, before anything reads the settings. When
// one is no regular file, the settings store is pointed away from its
// folder, so nothing opens it: the program then runs on the defaults.
// Returns the problems found ("<path>: <reason>"), empty when all is well;
// settingsProblems() gives them again later.
QStringList guardSettingsFiles();
QStringList settingsProblems();

// After writing: whether the settings file took the changes (the store
// synced without an error); `error` says why not.
bool settingsWritten(QString *error);

} // namespace varnak
