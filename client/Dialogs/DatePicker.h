// The program's date picker: a date field with a calendar drop-down and an
// optional check box in front; the date may be empty. The owner's two
// callbacks get the user's changes (Dialogs/model/DatePickerState.h): the
// date change first, then the check box change; the parent is told nothing.
#pragma once

#include <QDate>
#include <QWidget>

#include <functional>

#include "Dialogs/model/DatePickerState.h"

class QCheckBox;
class QDateEdit;

class CKVBCGPDateTimeCtrlEx : public QWidget {
public:
    explicit CKVBCGPDateTimeCtrlEx(QWidget* parent = nullptr);

    std::function<void()> m_OnDateChanged;
    std::function<void(bool)> m_OnCheckChanged;

    void ShowCheckBox(bool show);
    // The prompt ("Дата с"): the field's text while it holds no date, or
    // while its check box is cleared.
    void SetPrompt(const QString& prompt);
    // The owner's settings: no callback runs.
    void SetChecked(bool checked);
    void SetDate(const QDate& date);  // an invalid date empties the picker
    bool IsChecked() const { return m_state.IsChecked(); }
    QDate GetDate() const;            // invalid when empty

    QCheckBox* CheckBox() const { return m_check; }
    QDateEdit* DateEdit() const { return m_edit; }

private:
    void ShowState();

    CDatePickerState m_state;
    QCheckBox* m_check;
    QDateEdit* m_edit;
    bool m_showing = false;  // the widgets are being set from the state
};
