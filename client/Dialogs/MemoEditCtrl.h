// The memo editor's text control: a plain-text editor with a maximum length
// in characters. An insertion (typing, paste, drop, input method) that would
// make the text longer is refused whole; every change is announced with the
// whole text.
#pragma once

#include <QPlainTextEdit>

#include <string>

#include "platform/sigslot.h"

class CCustomMemoDlgEditCtrl : public QPlainTextEdit {
public:
    explicit CCustomMemoDlgEditCtrl(QWidget* parent = nullptr);

    void SetMaxLength(int length) { m_maxLength = length; }
    int GetMaxLength() const { return m_maxLength; }

    // Characters (code points) of the text.
    int Length() const;
    // Whether inserting the text at the selection keeps the limit.
    bool CanInsert(const QString& text) const;

    // The whole text after every change.
    sigslot::signal<std::wstring> SigTextChanged;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void insertFromMimeData(const QMimeData* source) override;

private:
    int m_maxLength = 0x7FFFFFFF;
};

// Characters of a text, a surrogate pair counting once.
int CodePointCount(const QString& text);
