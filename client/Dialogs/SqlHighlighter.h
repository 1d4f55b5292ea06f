// SQL colouring of a text document (Dialogs/model/SqlColouring.h): keywords
// blue, comments dark green, quoted texts red.
#pragma once

#include <QSyntaxHighlighter>

class CSqlHighlighter : public QSyntaxHighlighter {
public:
    explicit CSqlHighlighter(QTextDocument* document);

protected:
    void highlightBlock(const QString& text) override;
};
