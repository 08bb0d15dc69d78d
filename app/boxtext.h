// The text of a text box as it goes out and comes in. QPlainTextEdit::toPlainText() turns a
// non-breaking space into a plain one, which would change the partner's text; this keeps it
// and gives every line break as one '\n', as toPlainText() does.
#pragma once

#include <QPlainTextEdit>
#include <QString>
#include <QTextDocument>

inline QString BoxText(const QPlainTextEdit& box)
{
    QString text = box.document()->toRawText();
    for (QChar& c : text)
        if (c == QChar::ParagraphSeparator || c == QChar::LineSeparator)
            c = u'\n';
    return text;
}
