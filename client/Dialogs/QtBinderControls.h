// The control binder's adaptors for Qt: a combo box, a line edit and a line
// edit with an input mask. A control that is destroyed before the binder is
// left alone.
#pragma once

#include <QComboBox>
#include <QLineEdit>
#include <QPointer>

#include <memory>

#include "Dialogs/model/ControlQueryBinder.h"

class CQtBoundComboBox : public IBoundComboBox {
public:
    explicit CQtBoundComboBox(QComboBox* combo) : m_combo(combo) {}
    const void* Control() const override { return m_combo.data(); }
    void ClearItems() override;
    void AddItem(const std::wstring& text) override;
    int ItemCount() const override;
    void SelectItem(int index) override;

private:
    QPointer<QComboBox> m_combo;
};

class CQtBoundLineEdit : public IBoundTextControl {
public:
    explicit CQtBoundLineEdit(QLineEdit* edit) : m_edit(edit) {}
    void SetText(const std::wstring& text) override;

private:
    QPointer<QLineEdit> m_edit;
};

inline std::unique_ptr<IBoundComboBox> BindCombo(QComboBox* combo)
{
    return std::make_unique<CQtBoundComboBox>(combo);
}
inline std::unique_ptr<IBoundTextControl> BindEdit(QLineEdit* edit)
{
    return std::make_unique<CQtBoundLineEdit>(edit);
}
