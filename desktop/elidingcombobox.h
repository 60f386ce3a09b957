#pragma once

#include <QComboBox>

// A combo box that elides the current item's text in the middle ("WDG-20…0042")
// when it does not fit, instead of cutting it mid-letter; the list elides
// the same way. The full text belongs in the item's tooltip.
class ElidingComboBox : public QComboBox
{
    Q_OBJECT

public:
    explicit ElidingComboBox(QWidget *parent = nullptr);

    // The current item's text as painted at the present width.
    QString shownText() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int textWidth() const;
};
