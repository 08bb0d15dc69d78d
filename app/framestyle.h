// Frames as the layout means them: the frame's line runs through the middle of its title and
// breaks around it. Styles that put the line below the title (Fusion) draw it across the
// captions the layout places just under the title; this one keeps the line above them.
#pragma once

#include <QProxyStyle>

class FrameStyle : public QProxyStyle {
    Q_OBJECT

public:
    // Draws everything else as the application's style does.
    FrameStyle();

    QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl part,
                         const QWidget* widget) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget) const override;
    // The frame itself: an etched line in the palette's light and dark shades, where the rect
    // given puts it (some styles would move it down by a title's height of their own).
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override;
};
