/*
 * Limits a plain-text editor by checking each way a person's text arrives (keys, input method,
 * paste and drop) against one test, CanInsert, before the base class sees it. Lengths are counted
 * in code points, and textChanged is passed on as a signal carrying the whole text.
 */
#include "Dialogs/MemoEditCtrl.h"

#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMimeData>

#include "Dialogs/model/MemoEditModel.h"

int CodePointCount(const QString& text)
{
    int count = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        // A letter followed by an emoji is three QChars but counts 2; an unpaired surrogate counts
        // as one.
        if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            ++i;
        ++count;
    }
    return count;
}

CCustomMemoDlgEditCtrl::CCustomMemoDlgEditCtrl(QWidget* parent) : QPlainTextEdit(parent)
{
    connect(this, &QPlainTextEdit::textChanged, this, [this] { SigTextChanged(toPlainText().toStdWString()); });
}

int CCustomMemoDlgEditCtrl::Length() const
{
    return CodePointCount(toPlainText());
}

bool CCustomMemoDlgEditCtrl::CanInsert(const QString& text) const
{
    // The selection's length goes in too, because an insertion replaces the selected text.
    return InsertionFits(Length(), CodePointCount(textCursor().selectedText()), CodePointCount(text), m_maxLength);
}

void CCustomMemoDlgEditCtrl::keyPressEvent(QKeyEvent* event)
{
    const QString typed = event->text();
    const bool inserts = !typed.isEmpty() && (typed.at(0).isPrint() || typed.at(0) == QLatin1Char('\r') ||
                                              typed.at(0) == QLatin1Char('\t'));
    // Shortcuts pass unchecked here; a paste among them is still checked in insertFromMimeData.
    const bool command = event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    if (inserts && !command && !CanInsert(typed))
        return;  // refused without a message
    QPlainTextEdit::keyPressEvent(event);
}

void CCustomMemoDlgEditCtrl::inputMethodEvent(QInputMethodEvent* event)
{
    // Text still being composed is not in the document yet, so just the committed string is
    // tested.
    if (!event->commitString().isEmpty() && !CanInsert(event->commitString())) {
        event->ignore();
        return;
    }
    QPlainTextEdit::inputMethodEvent(event);
}

void CCustomMemoDlgEditCtrl::insertFromMimeData(const QMimeData* source)
{
    if (!source || !source->hasText() || !CanInsert(source->text()))
        return;  // refused whole
    QPlainTextEdit::insertFromMimeData(source);
}
