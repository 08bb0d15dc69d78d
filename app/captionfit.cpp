#include "captionfit.h"

#include <QApplication>
#include <QCheckBox>
#include <QFontInfo>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QStyleOption>

#include <algorithm>

namespace {

QString captionOf(const QWidget& widget)
{
    if (auto* label = qobject_cast<const QLabel*>(&widget))
        return label->text();
    if (auto* button = qobject_cast<const QAbstractButton*>(&widget))
        return button->text();
    if (auto* group = qobject_cast<const QGroupBox*>(&widget))
        return group->title();
    return {};
}

QStyleOptionButton buttonOption(const QAbstractButton& button)
{
    QStyleOptionButton option;
    option.initFrom(&button);
    option.text = button.text();
    return option;
}

} // namespace

QSize CaptionRoom(const QWidget& widget)
{
    if (auto* label = qobject_cast<const QLabel*>(&widget))
        return label->contentsRect().size();
    if (auto* box = qobject_cast<const QCheckBox*>(&widget)) {
        const QStyleOptionButton option = buttonOption(*box);
        return box->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, box).size();
    }
    if (auto* button = qobject_cast<const QPushButton*>(&widget)) {
        const QStyleOptionButton option = buttonOption(*button);
        // The label is drawn centred in the contents; keep a margin each side so it never
        // touches the bevel.
        const int margin = button->style()->pixelMetric(QStyle::PM_ButtonMargin, &option, button) / 2;
        return button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button).size() -
               QSize(2 * margin, 0);
    }
    if (auto* group = qobject_cast<const QGroupBox*>(&widget)) {
        // The title stands on the frame's top edge, indented from its corners.
        const int indent = group->style()->pixelMetric(QStyle::PM_LayoutLeftMargin, nullptr, group);
        return {group->width() - 2 * indent, group->height()};
    }
    return {};
}

namespace {

QSize captionNeeds(const QWidget& widget, const QFontMetrics& metrics)
{
    const QString caption = captionOf(widget);
    if (caption.isNull())
        return {};
    return {metrics.horizontalAdvance(caption), metrics.height()};
}

// Whether every caption fits its room: in the font each widget would take from a window set to
// `font`, or in the font it has now when that is null.
bool captionsFit(const QList<QWidget*>& captions, const QFont* font)
{
    return std::all_of(captions.begin(), captions.end(), [font](const QWidget* w) {
        // A widget takes from the window what the window's font sets, the rest from the
        // desktop's font for its kind; a widget with a font of its own keeps it.
        const QSize needs = font && !w->testAttribute(Qt::WA_SetFont)
                                ? captionNeeds(*w, QFontMetrics(font->resolve(QApplication::font(w))))
                                : captionNeeds(*w, w->fontMetrics());
        const QSize room = CaptionRoom(*w);
        return needs.width() <= room.width() && needs.height() <= room.height();
    });
}

} // namespace

QSize CaptionNeeds(const QWidget& widget)
{
    return captionNeeds(widget, widget.fontMetrics());
}

QFont FitFontToCaptions(QWidget& window, const QList<QWidget*>& captions, QFont preferred)
{
    constexpr int SmallestPixels = 6;
    const int largest = std::max(SmallestPixels, QFontInfo(preferred).pixelSize());
    // Each size is first tried by measuring the captions in it: setting a font on the window
    // reaches every control below it and costs many times the measuring, so the window takes
    // only the size found. The rooms are checked again in the font as set, in case a style
    // sizes them by the font; the size then goes on down from there.
    int pixels = largest;
    for (; pixels > SmallestPixels; --pixels) {
        preferred.setPixelSize(pixels);
        if (captionsFit(captions, &preferred))
            break;
    }
    for (;; --pixels) {
        preferred.setPixelSize(pixels);
        window.setFont(preferred);
        if (pixels == SmallestPixels || captionsFit(captions, nullptr))
            break;
    }
    return preferred;
}
