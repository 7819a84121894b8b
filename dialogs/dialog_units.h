// Dialog units: the layout units of the dialog resources, turned into pixels with the metrics of
// the font the dialogs are shown in.
#pragma once

#include <QFont>
#include <QRect>
#include <QSize>

class DialogUnits {
public:
    // The dialog base units of the font: the average width of the Latin letters and the
    // height of a line, as dialog templates measure them.
    explicit DialogUnits(const QFont& font);

    // A horizontal unit is a quarter of the average width, a vertical one an eighth of the height.
    int X(int units) const;
    int Y(int units) const;
    QRect Rect(int x, int y, int width, int height) const;
    QSize Size(int width, int height) const;

    int BaseX() const { return baseX_; }
    int BaseY() const { return baseY_; }

private:
    int baseX_;
    int baseY_;
};
