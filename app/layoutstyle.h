// The application's style, fitted to the layout's boxes, which keep their 96-dpi sizes:
// - a frame's line runs through the middle of its title and breaks around it; styles that put
//   the line below the title (Fusion) draw it across the captions the layout places just under
//   the title;
// - a check box's indicator fits the box's 17 pixels, where a style would size it by the
//   screen's dots per inch and run it into the boxes above and below.
#pragma once

#include <QProxyStyle>

class LayoutStyle : public QProxyStyle {
    Q_OBJECT

public:
    // Draws everything else as the application's style does.
    LayoutStyle();

    QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl part,
                         const QWidget* widget) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget) const override;
    // The frame itself: an etched line in the palette's light and dark shades, where the rect
    // given puts it (some styles would move it down by a title's height of their own).
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override;
    int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override;
};
