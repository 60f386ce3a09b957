/*
 * Words for a board's channels. pageWord keeps each English source string, marked under the Varnak
 * context. word translates it through this class's tr(), which uses that same context, and
 * englishWord returns it untranslated. label builds the window's two-line text, and
 * pageThirdChannel builds the page's HTML fragment for the third channel.
 */
#include "status/channeltext.h"

namespace
{
// The page's word for a channel: "open" for a non-zero byte.
const char *pageWord(bool open)
{
    // QT_TRANSLATE_NOOP only marks the literal for extraction and yields it unchanged. The same
    // string can therefore feed both tr() and QLatin1String.
    return open ? QT_TRANSLATE_NOOP("Varnak", "open") : QT_TRANSLATE_NOOP("Varnak", "closed");
}
} // namespace

QString ChannelText::word(bool open)
{
    return tr(pageWord(open));
}

QString ChannelText::englishWord(bool open)
{
    return QLatin1String(pageWord(open));
}

QString ChannelText::jsonState(quint8 state)
{
    // Passing the negation of isOpen inverts the word, so a state that isOpen accepts is reported
    // as "closed".
    return englishWord(!wdg::ChannelStatus::isOpen(state));
}

QString ChannelText::kindWord(wdg::Ch3Type kind)
{
    switch (kind) {
    case wdg::Ch3Input:
        return QStringLiteral("input");
    case wdg::Ch3Output:
        return QStringLiteral("output");
    case wdg::Ch3Temperature:
        return QStringLiteral("temperature");
    default:
        return QStringLiteral("off");
    }
}

QString ChannelText::label(const wdg::ChannelStatus &c)
{
    // A board with CH1 only shows the raw state byte as a number. For example, state 7 gives "CH1:
    // 7".
    if (c.ch1Only())
        return tr("CH1: %1").arg(uint(c.ch1State));

    QString text = tr("CH1: %1, CH2: %2").arg(word(c.ch1Open()), word(c.ch2Open()));
    text += QLatin1Char('\n');
    switch (c.ch3Kind()) {
    case wdg::Ch3Output:
        text += tr("CH3: ") + (c.ch3Raw ? QLatin1String("1") : QLatin1String("0"));
        break;
    case wdg::Ch3Temperature:
        if (c.ch3HasValue)
            text += tr("TEMP: ") + QStringLiteral("%1%2").arg(c.ch3Value).arg(QChar(0x2103));
        else
            text += tr("TEMP: n/a");
        break;
    case wdg::Ch3Input:
        text += tr("INPUT: ") + QString::number(uint(c.ch3Raw));
        break;
    default:
        text += tr("CH3: off");
        break;
    }
    return text;
}

QString ChannelText::pageThirdChannel(const wdg::ChannelStatus &c)
{
    // This formats with at most six significant digits, so 21.5 prints as "21.5". The value is
    // made for every kind, but off and a temperature without a value do not use it.
    const QString value = QString::number(c.ch3Value, 'g', 6);
    switch (c.ch3Kind()) {
    case wdg::Ch3Input:
        return value + QLatin1String(" (") + tr("input") + QLatin1Char(')');
    case wdg::Ch3Output:
        return value + QLatin1String(" (") + tr("output") + QLatin1Char(')');
    case wdg::Ch3Temperature:
        if (!c.ch3HasValue)
            return tr("n/a");
        return QStringLiteral("%1&deg;C").arg(value);
    default:
        return tr("off");
    }
}
