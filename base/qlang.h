#pragma once

#include <QString>

class QObject;
class QSettings;
class QTranslator;

// Chooses the interface language and installs its translations.
class QLang
{
public:
    static constexpr char kLanguageKey[] = "UI/Language";
    static constexpr char kQtTranslationPrefix[] = "qt_";
    static constexpr char kQtTranslatorName[] = "varnak_qt_translator";

    // Installs Qt's own translation for the language of "UI/Language" (the
    // system locale when unset or empty; parented to `app`, never removed)
    // and the program's translation found in the resource folder ":/<folder>/"
    // by the language code before the first underscore. `settings` null
    // opens the application's store. Returns the installed program
    // translator, never null, empty when no file matched; the caller removes
    // and deletes it when its window has closed.
    static QTranslator *install(QObject *app, QSettings *settings, const QString &folder);
};
