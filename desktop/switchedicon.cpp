/*
 * Lets one QIcon switch among several pictures in place. SwitchedIcon and each Engine share one
 * Pictures object: the list and the index of the current picture. The engine sends every paint,
 * pixmap, size and null query to the current picture. So show() changes what every copy of the
 * icon draws without a new icon being set.
 */
#include "desktop/switchedicon.h"

#include <QIconEngine>
#include <QPainter>

struct SwitchedIcon::Pictures {
    std::vector<QIcon> icons;
    int current = 0;

    const QIcon &shown() const { return icons[size_t(current)]; }
};

namespace
{

// Draws whichever picture is shown now; a copy of the icon (QIcon detaches
// by cloning its engine) shares the pictures and so keeps following.
class Engine final : public QIconEngine
{
public:
    explicit Engine(std::shared_ptr<SwitchedIcon::Pictures> pictures)
        : m_pictures(std::move(pictures))
    {
    }

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state) override
    {
        m_pictures->shown().paint(painter, rect, Qt::AlignCenter, mode, state);
    }

    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        return m_pictures->shown().pixmap(size, mode, state);
    }

    QSize actualSize(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        return m_pictures->shown().actualSize(size, mode, state);
    }

    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) const override
    {
        return m_pictures->shown().availableSizes(mode, state);
    }

    // A clone keeps the same shared pictures, so detached copies of the icon follow later
    // switches.
    QIconEngine *clone() const override { return new Engine(m_pictures); }

    QString key() const override { return QStringLiteral("SwitchedIcon"); }

    void virtual_hook(int id, void *data) override
    {
        // Null-ness is the current picture's, so it can change with a switch.
        if (id == QIconEngine::IsNullHook) {
            *static_cast<bool *>(data) = m_pictures->shown().isNull();
            return;
        }
        QIconEngine::virtual_hook(id, data);
    }

private:
    std::shared_ptr<SwitchedIcon::Pictures> m_pictures;
};

} // namespace

SwitchedIcon::SwitchedIcon(std::vector<QIcon> pictures) : m_pictures(std::make_shared<Pictures>())
{
    // An empty list gets one null icon, so index 0 is always valid for shown().
    if (pictures.empty())
        pictures.emplace_back();
    m_pictures->icons = std::move(pictures);
    m_icon = QIcon(new Engine(m_pictures));
}

bool SwitchedIcon::show(int index)
{
    // Out-of-range indexes fall back to the first picture: with four pictures, show(7) shows
    // picture 0 and returns false if 0 is already shown.
    if (index < 0 || size_t(index) >= m_pictures->icons.size())
        index = 0;
    if (index == m_pictures->current)
        return false;
    m_pictures->current = index;
    return true;
}

int SwitchedIcon::shown() const
{
    return m_pictures->current;
}
