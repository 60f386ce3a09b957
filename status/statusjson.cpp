/*
 * Turns the snapshot's board values into the JSON values that the machine-readable answers share.
 * Each helper returns null where a value is unknown, not reported or not shown, so callers can put
 * the result straight into an object. temperature relies on channelsShown, and channel and
 * thirdChannel take their words from ChannelText.
 */
#include "status/statusjson.h"

#include "status/channeltext.h"

#include <QJsonObject>

namespace StatusJson
{

namespace
{
// The one null value that every helper returns when it has nothing to show.
const QJsonValue null(QJsonValue::Null);
} // namespace

QJsonValue text(bool known, const QString &value)
{
    return known ? QJsonValue(wdg::printable(value)) : null;
}

bool channelsShown(const WatchdogSnapshot &board)
{
    return !board.serial.isEmpty() && board.reported;
}

QJsonValue channel(bool present, quint8 state)
{
    if (!present)
        return null;
    return QJsonObject{
        {QStringLiteral("state"), ChannelText::englishWord(wdg::ChannelStatus::isOpen(state))},
        {QStringLiteral("value"), int(state)},
    };
}

QJsonValue thirdChannel(const wdg::ChannelStatus &c)
{
    if (c.ch1Only())
        return null;
    return QJsonObject{
        {QStringLiteral("kind"), ChannelText::kindWord(c.ch3Kind())},
        {QStringLiteral("value"),
         c.ch3HasValue && c.ch3Kind() != wdg::Ch3Off ? QJsonValue(c.ch3Value) : null},
    };
}

QJsonValue temperature(const WatchdogSnapshot &board)
{
    const wdg::ChannelStatus &c = board.channels;
    // All four must hold: a listed board with a good report, a third channel at all, set to the
    // temperature kind, and a reading present.
    const bool shown =
        channelsShown(board) && !c.ch1Only() && c.ch3Kind() == wdg::Ch3Temperature && c.ch3HasValue;
    return shown ? QJsonValue(c.ch3Value) : null;
}

QString isoWithOffset(const QDateTime &t)
{
    const int offset = t.offsetFromUtc();
    // The sign is written apart from the size. An offset of -19800 s gives 330 minutes, written
    // "-05:30"; an offset of zero gives "+00:00".
    const int minutes = qAbs(offset) / 60;
    return t.toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss")) +
           QStringLiteral("%1%2:%3")
               .arg(offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
               .arg(minutes / 60, 2, 10, QLatin1Char('0'))
               .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

} // namespace StatusJson
