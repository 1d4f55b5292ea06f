/*
 * Passes the binder's calls on to Qt widgets held by QPointer, which turns null when its widget is
 * destroyed; a call then does nothing, or reports zero items.
 */
#include "Dialogs/QtBinderControls.h"

void CQtBoundComboBox::ClearItems()
{
    if (m_combo)
        m_combo->clear();
}

void CQtBoundComboBox::AddItem(const std::wstring& text)
{
    if (m_combo)
        m_combo->addItem(QString::fromStdWString(text));
}

int CQtBoundComboBox::ItemCount() const
{
    return m_combo ? m_combo->count() : 0;
}

void CQtBoundComboBox::SelectItem(int index)
{
    if (m_combo)
        m_combo->setCurrentIndex(index);
}

void CQtBoundLineEdit::SetText(const std::wstring& text)
{
    if (m_edit)
        m_edit->setText(QString::fromStdWString(text));
}
