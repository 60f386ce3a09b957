#include "monitor/troublerules.h"

#include "device/wdgprotocol.h"

namespace
{

bool isNotPinged(BoardTrouble t)
{
    return t == BoardTrouble::UnknownModel || t == BoardTrouble::NoVersionReport;
}

} // namespace

TroubleRules::Events TroubleRules::listed(const QStringList &serials, const QString &selected)
{
    Events events;
    // A search that no longer lists the selected board: it was unplugged.
    if (!m_selected.isEmpty() && !serials.contains(m_selected)) {
        if (m_deniedSerial == m_selected)
            m_deniedSerial.clear(); // plugged in again, it starts a new streak
        events = begin(m_selected, BoardTrouble::Vanished);
    }
    m_selected = selected;
    if (serials.isEmpty())
        m_pinged = false;
    return events;
}

TroubleRules::Events TroubleRules::identifying(const QString &serial)
{
    m_selected = serial;
    m_pinged = false;
    // A newly selected board starts with a clean record; the same board
    // selected again (plugged in again) keeps its streak, and any trouble
    // told stays until a board answers.
    if (serial != m_streakSerial) {
        m_streakSerial = serial;
        m_failed = 0;
        m_deniedSerial.clear();
    }
    return {};
}

TroubleRules::Events TroubleRules::identified(const Identification &id)
{
    if (id.serial != m_selected)
        return {};
    m_pinged = id.known;
    if (id.denied)
        return denied(id.serial);
    // Only a status report ends a trouble: a board that still answers its
    // version report but no ping is searched and identified again every
    // 10 s, and must not seem to answer each time.
    if (id.opened)
        opened(id.serial);
    if (!id.opened)
        return begin(id.serial, BoardTrouble::Unreachable);
    if (!id.versionRead)
        return begin(id.serial, BoardTrouble::NoVersionReport);
    if (!id.known)
        return begin(id.serial, BoardTrouble::UnknownModel, wdg::printable(id.version));
    return {};
}

TroubleRules::Events TroubleRules::exchanged(const Exchange &x)
{
    if (x.serial != m_selected)
        return {};
    Events events;
    if (x.denied)
        events += denied(x.serial);
    else if (x.opened)
        opened(x.serial);
    if (x.goodReport) {
        // The board answers: whichever ping it answered ends the streak.
        m_failed = 0;
        if (!isNotPinged(m_trouble) || m_pinged)
            events += end(x.serial);
    } else if (x.poll && ++m_failed >= kLostPings) {
        events += begin(x.serial, BoardTrouble::FailedPings);
    }
    return events;
}

// Told once: a later trouble of another kind only changes what the faces
// show, what stands in the way now (a board without permission that is
// unplugged is gone, not denied). Failed pings are what any other trouble
// brings along, so they never stand for it.
TroubleRules::Events TroubleRules::begin(const QString &serial, BoardTrouble trouble,
                                         const QString &version)
{
    if (m_trouble != BoardTrouble::None) {
        if (trouble != BoardTrouble::FailedPings)
            m_trouble = trouble;
        return {};
    }
    m_trouble = trouble;
    m_troubleSerial = wdg::printable(serial);
    BoardEvent e;
    e.kind = BoardEvent::Lost;
    e.serial = m_troubleSerial;
    e.trouble = trouble;
    e.failedPings = m_failed;
    e.version = version;
    return {e};
}

TroubleRules::Events TroubleRules::end(const QString &serial)
{
    if (m_trouble == BoardTrouble::None)
        return {};
    m_trouble = BoardTrouble::None;
    m_troubleSerial.clear();
    BoardEvent e;
    e.kind = BoardEvent::AnswersAgain;
    e.serial = wdg::printable(serial);
    return {e};
}

// The board is listed but its device node refused this user: nothing is
// pinged until its access rules are fixed. Told once per streak (the search
// retries it every 10 s).
TroubleRules::Events TroubleRules::denied(const QString &serial)
{
    // Whatever the trouble was, this is what stands in the way now.
    m_trouble = BoardTrouble::Denied;
    m_troubleSerial = wdg::printable(serial);
    if (m_deniedSerial == serial)
        return {};
    m_deniedSerial = serial;
    BoardEvent e;
    e.kind = BoardEvent::Denied;
    e.serial = m_troubleSerial;
    e.trouble = BoardTrouble::Denied;
    return {e};
}

// The board opened: a denied streak is over (the access rules were fixed).
void TroubleRules::opened(const QString &serial)
{
    if (m_deniedSerial == serial)
        m_deniedSerial.clear();
    if (m_trouble == BoardTrouble::Denied)
        m_trouble = BoardTrouble::Unreachable;
}
