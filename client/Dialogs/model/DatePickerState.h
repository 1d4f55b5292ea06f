// The date picker's state, free of any window: a check box, a date that may
// be empty, and the two callbacks its owner sets. The widget
// (Dialogs/DatePicker.h) mirrors this state and reports the user's actions
// here; the callbacks run in this order: the date change first, then the
// check box change.
#pragma once

#include <chrono>
#include <functional>
#include <optional>

class CDatePickerState {
public:
    using Date = std::chrono::year_month_day;

    // Called when the date changed (picked, edited, or filled in by checking
    // an empty picker).
    std::function<void()> m_OnDateChanged;
    // Called with the new state when the check box was toggled.
    std::function<void(bool)> m_OnCheckChanged;

    bool IsChecked() const { return m_checked; }
    const std::optional<Date>& GetDate() const { return m_date; }

    // The user's actions.
    void UserSetsDate(const Date& date);
    // Checking a picker whose date is empty fills in today first.
    void UserSetsChecked(bool checked);

    // The owner's settings: no callback runs.
    void SetChecked(bool checked) { m_checked = checked; }
    void SetDate(const std::optional<Date>& date) { m_date = date; }

    // Where "today" comes from (the local date by default).
    std::function<Date()> m_Today;

private:
    Date Today() const;

    bool m_checked = false;
    std::optional<Date> m_date;
};
