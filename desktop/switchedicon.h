#pragma once

#include <QIcon>

#include <memory>
#include <vector>

// One icon that shows one of several pictures, switched in place.
//
// A button given a new icon lays out its whole window again, as the new icon
// might need another size. The LED indicator changes its picture at every
// exchange with the board, always at the same size: it switches the picture
// inside the icon it was given once, and the button only repaints.
class SwitchedIcon
{
public:
    explicit SwitchedIcon(std::vector<QIcon> pictures);

    // The icon to give the widget, once. Its copies follow every switch.
    QIcon icon() const { return m_icon; }
    // Shows picture `index` (the first one for an index out of range);
    // false when it was shown already, so nothing needs repainting.
    bool show(int index);
    int shown() const;

    struct Pictures; // shared with the icon's engine

private:
    std::shared_ptr<Pictures> m_pictures;
    QIcon m_icon;
};
