#include "base/qlang.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QLibraryInfo>
#include <QLocale>
#include <QLoggingCategory>
#include <QSettings>
#include <QTranslator>

namespace
{
// Debug lines of this part, off unless QT_LOGGING_RULES="varnak.app.debug=true".
Q_LOGGING_CATEGORY(lcApp, "varnak.app", QtInfoMsg)
} // namespace

QTranslator *QLang::install(QObject *app, QSettings *settings, const QString &folder)
{
    QString lang = QLocale::system().name();
    if (settings) {
        lang = settings->value(QLatin1String(kLanguageKey), lang).toString();
    } else {
        QSettings store(QCoreApplication::organizationName(), QCoreApplication::applicationName());
        lang = store.value(QLatin1String(kLanguageKey), lang).toString();
    }
    if (lang.isEmpty())
        lang = QLocale::system().name();

    // The toolkit's translator of an earlier window would otherwise stay
    // installed ahead of the new one: after Russian -> English the standard
    // buttons would stay Russian. Replace it.
    for (QTranslator *old : app->findChildren<QTranslator *>(QLatin1String(kQtTranslatorName),
                                                             Qt::FindDirectChildrenOnly)) {
        QCoreApplication::removeTranslator(old);
        delete old;
    }
    // A missing Qt translation just leaves Qt's own texts in English.
    auto *qtTranslator = new QTranslator(app);
    qtTranslator->setObjectName(QLatin1String(kQtTranslatorName));
    qtTranslator->load(QLatin1String(kQtTranslationPrefix) + lang,
                       QLibraryInfo::location(QLibraryInfo::TranslationsPath));
    QCoreApplication::installTranslator(qtTranslator);

    auto *appTranslator = new QTranslator;
    const QString code = lang.split(QLatin1Char('_'), Qt::KeepEmptyParts).first();
    const QDir dir(QStringLiteral(":/") + folder + QLatin1Char('/'));
    // "*_<code>*.qm", ignoring case, matched by hand: a name filter would
    // compile (and JIT) a regular expression, a few hundred KiB of memory
    // for the life of the program.
    const QString tag = QLatin1Char('_') + code;
    QStringList files;
    for (const QString &name : dir.entryList(QDir::NoFilter, QDir::Name | QDir::IgnoreCase)) {
        const QLatin1String suffix(".qm");
        if (name.endsWith(suffix, Qt::CaseInsensitive) &&
            name.leftRef(name.size() - suffix.size()).contains(tag, Qt::CaseInsensitive))
            files << name;
    }
    if (!files.isEmpty()) {
        qCDebug(lcApp).noquote() << QStringLiteral("Found translation files ") +
                                        files.join(QLatin1Char(';')) + QStringLiteral(" for ") +
                                        lang;
        const QString path = QStringLiteral(":/%1/%2").arg(folder, files.first());
        const bool loaded = appTranslator->load(path);
        qCDebug(lcApp).noquote() << QStringLiteral("Installing translation ") + path +
                                        QStringLiteral(": ") +
                                        (loaded ? QStringLiteral("true") : QStringLiteral("false"));
    }
    QCoreApplication::installTranslator(appTranslator);
    return appTranslator;
}
