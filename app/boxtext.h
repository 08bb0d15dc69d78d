// The text of a text box as typed: one '\n' per line break, a non-breaking space kept (
// QPlainTextEdit::toPlainText() turns it into a plain one, which would change the partner's
// text), and no break where the box holds a long line in several blocks. The one way to read
// a box's text, for the program and its tests alike.
#pragma once

#include "displayblocks.h"

#include <QPlainTextEdit>
#include <QString>

inline QString BoxText(const QPlainTextEdit& box)
{
    return displayblocks::Text(*box.document());
}
