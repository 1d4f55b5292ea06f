/*
 * Applies the user's date and check box actions to the state and runs callbacks only for real
 * changes.
 */
#include "Dialogs/model/DatePickerState.h"

#include <ctime>

CDatePickerState::Date CDatePickerState::Today() const
{
    if (m_Today)
        return m_Today();
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // tm counts years from 1900 and months from 0: 124, 0, 5 becomes 5 January 2024.
    return Date{std::chrono::year(local.tm_year + 1900), std::chrono::month(static_cast<unsigned>(local.tm_mon + 1)),
                std::chrono::day(static_cast<unsigned>(local.tm_mday))};
}

void CDatePickerState::UserSetsDate(const Date& date)
{
    if (m_date && *m_date == date)
        return;
    m_date = date;
    if (m_OnDateChanged)
        m_OnDateChanged();
}

void CDatePickerState::UserSetsChecked(bool checked)
{
    if (checked == m_checked)
        return;
    m_checked = checked;
    // m_checked is already set here, so the date callback sees the picker checked.
    if (checked && !m_date) {
        m_date = Today();
        if (m_OnDateChanged)
            m_OnDateChanged();
    }
    if (m_OnCheckChanged)
        m_OnCheckChanged(checked);
}
