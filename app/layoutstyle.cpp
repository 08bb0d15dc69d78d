/*
 * Wraps the application's style and changes how it lays out and paints group boxes and how large
 * it makes check and radio indicators. A titled group box is painted by drawComplexControl in two
 * passes of the base style, the frame first and the title after it. Qt's own styles call back
 * through the proxy while painting, so the frame's place comes from subControlRect and its line
 * from drawPrimitive. All three must therefore agree on the same rectangles.
 */
#include "layoutstyle.h"

#include <QApplication>
#include <qdrawutil.h>
#include <QPainter>
#include <QStyleFactory>
#include <QStyleOptionGroupBox>

#include <algorithm>

// Creates a second instance by name because QProxyStyle takes ownership of its base style, and the
// running one belongs to the application.
LayoutStyle::LayoutStyle()
    : QProxyStyle(QStyleFactory::create(QApplication::style()->name()))
{
}

QRect LayoutStyle::subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl part,
                                 const QWidget* widget) const
{
    QRect rect = QProxyStyle::subControlRect(control, option, part, widget);
    if (control != CC_GroupBox)
        return rect;
    if (part == SC_GroupBoxFrame) {
        // Asks this override, so the indented title counts; the label branch never asks for the
        // frame, which ends the recursion. With a title from y 0 to 16 and a frame top at 17, the
        // top moves up to 8 and the bottom stays.
        const QRect title = subControlRect(control, option, SC_GroupBoxLabel, widget);
        if (title.isValid() && title.center().y() < rect.top())
            rect.setTop(title.center().y());
    } else if (part == SC_GroupBoxLabel && option) {
        // Set in from the corner, so that the line starts before the title.
        constexpr int Indent = 6;
        // A title 2 pixels in is moved by 4; one already 6 or more in stays.
        if (rect.left() - option->rect.left() < Indent)
            rect.translate(Indent - (rect.left() - option->rect.left()), 0);
    }
    return rect;
}

void LayoutStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                                    const QWidget* widget) const
{
    const auto* group = qstyleoption_cast<const QStyleOptionGroupBox*>(option);
    if (control != CC_GroupBox || !group || group->text.isEmpty())
        return QProxyStyle::drawComplexControl(control, option, painter, widget);
    // The frame, with a gap where the title stands; then the title.
    QStyleOptionGroupBox frame = *group;
    frame.subControls = group->subControls & SC_GroupBoxFrame;
    // Three pixels more on each side keep the line from touching the letters.
    const QRect title = subControlRect(control, option, SC_GroupBoxLabel, widget).adjusted(-3, 0, 3, 0);
    painter->save();
    painter->setClipRegion(QRegion(group->rect).subtracted(QRegion(title)));
    QProxyStyle::drawComplexControl(control, &frame, painter, widget);
    // Lifts the clip, which would otherwise cut away the title in the second pass.
    painter->restore();
    QStyleOptionGroupBox rest = *group;
    rest.subControls = group->subControls & ~SC_GroupBoxFrame;
    QProxyStyle::drawComplexControl(control, &rest, painter, widget);
}

void LayoutStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                               const QWidget* widget) const
{
    if (element != PE_FrameGroupBox)
        return QProxyStyle::drawPrimitive(element, option, painter, widget);
    qDrawShadeRect(painter, option->rect, option->palette, true, 1, 0);
}

int LayoutStyle::pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const
{
    // The base size is only capped: 20 becomes 15, while 13 stays 13.
    const int size = QProxyStyle::pixelMetric(metric, option, widget);
    switch (metric) {
    case PM_IndicatorWidth:
    case PM_IndicatorHeight:
    case PM_ExclusiveIndicatorWidth:
    case PM_ExclusiveIndicatorHeight:
        // The layout's check boxes are 17 pixels high.
        return std::min(size, 15);
    default:
        return size;
    }
}
