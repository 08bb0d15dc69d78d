#include "captionfit.h"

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

QSize CaptionNeeds(const QWidget& widget)
{
    const QString caption = captionOf(widget);
    if (caption.isNull())
        return {};
    const QFontMetrics metrics = widget.fontMetrics();
    return {metrics.horizontalAdvance(caption), metrics.height()};
}

QFont FitFontToCaptions(QWidget& window, const QList<QWidget*>& captions, QFont preferred)
{
    constexpr int SmallestPixels = 6;
    const int largest = std::max(SmallestPixels, QFontInfo(preferred).pixelSize());
    for (int pixels = largest; pixels >= SmallestPixels; --pixels) {
        preferred.setPixelSize(pixels);
        window.setFont(preferred);
        const bool fits = std::all_of(captions.begin(), captions.end(), [](const QWidget* w) {
            const QSize room = CaptionRoom(*w);
            const QSize needs = CaptionNeeds(*w);
            return needs.width() <= room.width() && needs.height() <= room.height();
        });
        if (fits)
            break;
    }
    return preferred;
}
