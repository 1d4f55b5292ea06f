#include "Dialogs/SqlHighlighter.h"

#include "Dialogs/model/SqlColouring.h"

CSqlHighlighter::CSqlHighlighter(QTextDocument* document) : QSyntaxHighlighter(document) {}

void CSqlHighlighter::highlightBlock(const QString& text)
{
    int state = previousBlockState() == kSqlStateInBlockComment ? kSqlStateInBlockComment : kSqlStateNormal;
    // Positions of the spans count UTF-16 units as the block does: the text
    // goes through the rules as UTF-16 units widened one by one.
    std::wstring line;
    line.reserve(static_cast<size_t>(text.size()));
    for (QChar c : text)
        line += static_cast<wchar_t>(c.unicode());
    for (const SqlSpan& span : ColourSqlLine(line, state)) {
        QTextCharFormat format;
        switch (span.colour) {
        case eSqlColour::Keyword:
            format.setForeground(QColor(0, 0, 255));
            break;
        case eSqlColour::Comment:
            format.setForeground(QColor(0, 128, 0));
            break;
        case eSqlColour::String:
            format.setForeground(QColor(255, 0, 0));
            break;
        }
        setFormat(span.start, span.length, format);
    }
    setCurrentBlockState(state);
}
