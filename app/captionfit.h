// Captions that fit their boxes whole. The controls keep their places at 96 dots per inch;
// the font is the desktop's, made smaller only as far as the longest caption needs.
#pragma once

#include <QFont>
#include <QList>
#include <QSize>

class QWidget;

// The room a label, check box, button or group box gives its caption's text, and the room the
// caption takes in the widget's font. An empty size for any other widget.
QSize CaptionRoom(const QWidget& widget);
QSize CaptionNeeds(const QWidget& widget);

// Sets on `window` the largest pixel size of `preferred` (down to 6 pixels) at which every
// caption fits; returns the font set.
QFont FitFontToCaptions(QWidget& window, const QList<QWidget*>& captions, QFont preferred);
