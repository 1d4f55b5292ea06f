/*
 * Keeps a check box and a date field in step with one state object. A user's change goes from the
 * widget's signal into the state, whose callbacks pass it on to the owner; an owner's setting goes
 * into the state and is then shown. ShowState writes the state back to the widgets under a flag
 * that silences their handlers, so showing a value is not taken for an edit.
 */
#include "Dialogs/DatePicker.h"

#include <QCheckBox>
#include <QDateEdit>
#include <QHBoxLayout>

namespace {

// The picker's empty state shows as a blank field: one day below the range.
const QDate kEmptyDate(1899, 12, 31);

QDate ToQDate(const std::chrono::year_month_day& date)
{
    return QDate(static_cast<int>(date.year()), static_cast<int>(static_cast<unsigned>(date.month())),
                 static_cast<int>(static_cast<unsigned>(date.day())));
}

std::chrono::year_month_day FromQDate(const QDate& date)
{
    return std::chrono::year_month_day{std::chrono::year(date.year()),
                                       std::chrono::month(static_cast<unsigned>(date.month())),
                                       std::chrono::day(static_cast<unsigned>(date.day()))};
}

}  // namespace

CKVBCGPDateTimeCtrlEx::CKVBCGPDateTimeCtrlEx(QWidget* parent)
    : QWidget(parent), m_check(new QCheckBox(this)), m_edit(new QDateEdit(this))
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    layout->addWidget(m_check);
    layout->addWidget(m_edit, 1);
    m_edit->setCalendarPopup(true);
    m_edit->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
    m_edit->setMinimumDate(kEmptyDate);
    // Qt shows this text in place of the minimum date, but only when it is not empty: without the
    // space the field would read 31.12.1899.
    m_edit->setSpecialValueText(QStringLiteral(" "));
    m_check->hide();

    // The owner's callback is looked up at each call, so it may be set or replaced after
    // construction.
    m_state.m_OnDateChanged = [this] {
        if (m_OnDateChanged)
            m_OnDateChanged();
    };
    m_state.m_OnCheckChanged = [this](bool checked) {
        if (m_OnCheckChanged)
            m_OnCheckChanged(checked);
    };
    connect(m_check, &QCheckBox::toggled, this, [this](bool checked) {
        if (m_showing)
            return;
        m_state.UserSetsChecked(checked);
        ShowState();
    });
    connect(m_edit, &QDateEdit::dateChanged, this, [this](const QDate& date) {
        if (m_showing || date == kEmptyDate)
            return;
        m_state.UserSetsDate(FromQDate(date));
    });
    ShowState();
}

void CKVBCGPDateTimeCtrlEx::ShowCheckBox(bool show)
{
    m_check->setVisible(show);
    ShowState();
}

void CKVBCGPDateTimeCtrlEx::SetPrompt(const QString& prompt)
{
    m_edit->setSpecialValueText(prompt.isEmpty() ? QStringLiteral(" ") : prompt);
    setToolTip(prompt);
    ShowState();
}

void CKVBCGPDateTimeCtrlEx::SetChecked(bool checked)
{
    m_state.SetChecked(checked);
    ShowState();
}

void CKVBCGPDateTimeCtrlEx::SetDate(const QDate& date)
{
    m_state.SetDate(date.isValid() ? std::optional(FromQDate(date)) : std::nullopt);
    ShowState();
}

QDate CKVBCGPDateTimeCtrlEx::GetDate() const
{
    return m_state.GetDate() ? ToQDate(*m_state.GetDate()) : QDate();
}

// The test is isHidden, not isVisible, because isVisible is also false while the parent window is
// not yet shown. Without a check box the field therefore stays enabled, whatever the state's check
// says.
void CKVBCGPDateTimeCtrlEx::ShowState()
{
    m_showing = true;
    m_check->setChecked(m_state.IsChecked());
    // With a check box, a cleared picker shows its prompt, greyed; the date
    // it holds comes back when it is checked again.
    const bool active = m_check->isHidden() || m_state.IsChecked();
    m_edit->setDate(m_state.GetDate() && active ? ToQDate(*m_state.GetDate()) : kEmptyDate);
    m_edit->setEnabled(active);
    m_showing = false;
}
