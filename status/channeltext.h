#pragma once

#include "device/wdgprotocol.h"

#include <QCoreApplication>
#include <QString>

// The words for a board's channels, chosen in one place for the window's
// status label, the status page and the JSON document. The translated words
// keep the monitor window's translation context, so every face speaks the
// interface language alike. Thread-safe (translation is).
class ChannelText
{
    Q_DECLARE_TR_FUNCTIONS(Varnak)

public:
    // "open" for a non-zero state byte, "closed" for zero (translated).
    static QString word(bool open);
    // The same word untranslated (the status API's fixed English).
    static QString englishWord(bool open);
    // The JSON document's fixed English word, read in the opposite sense to
    // the page's words, as its clients expect: "closed" for a non-zero byte.
    static QString jsonState(quint8 state);
    // The third channel's kind in fixed English: "input", "output",
    // "temperature" or "off" (the JSON document and the status API).
    static QString kindWord(wdg::Ch3Type kind);
    // The window's status text: "CH1: open, CH2: closed" and the third
    // channel on a second line, or "CH1: 7" for a board with CH1 only.
    static QString label(const wdg::ChannelStatus &c);
    // The page's third channel: value and kind, the temperature in degrees
    // Celsius (HTML entity), "n/a" or "off".
    static QString pageThirdChannel(const wdg::ChannelStatus &c);
};
