/*
 * Small dialog models are driven directly, with no window, database or network. The memo tests
 * check the remaining-characters counter and the length limit; the colouring tests feed SQL line
 * by line, carrying one state value from each line to the next. The date picker test records
 * callbacks in one list so that their order can be compared. The list and progress tests check
 * what counts as a choice and how progress is scaled and cancelled.
 */
#include <gtest/gtest.h>

#include <set>

#include "Dialogs/model/DatePickerState.h"
#include "Dialogs/model/MemoEditModel.h"
#include "Dialogs/model/SmallViewers.h"
#include "Dialogs/model/SqlColouring.h"
#include "shared/TextConv.h"

namespace {

TEST(MemoEditModel, CounterShowsTheCharactersStillAllowed)
{
    // Ten characters typed against the limit of 510 leave 500. Switching the counter off empties
    // its text only; whether everything can be selected depends on there being text.
    CMemoEditModel memo;
    EXPECT_EQ(memo.limit, 510);
    EXPECT_EQ(memo.CounterText(), L"Осталось символов: 510");
    memo.text = L"0123456789";
    EXPECT_EQ(memo.CounterText(), L"Осталось символов: 500");
    memo.counterOn = false;
    EXPECT_EQ(memo.CounterText(), L"");
    EXPECT_TRUE(memo.CanSelectAll());
    memo.text.clear();
    EXPECT_FALSE(memo.CanSelectAll());
}

TEST(MemoEditModel, AnInsertionFitsWholeOrNotAtAll)
{
    // The arguments are current length, selected length, inserted length and limit: 500 - 0 + 10 =
    // 510 just fits, while 11 would make 511.
    EXPECT_TRUE(InsertionFits(500, 0, 10, 510));
    EXPECT_FALSE(InsertionFits(500, 0, 11, 510));
    // A replaced selection makes room.
    EXPECT_TRUE(InsertionFits(510, 5, 5, 510));
    // 510 - 5 + 6 = 511, one over, although five characters are being replaced.
    EXPECT_FALSE(InsertionFits(510, 5, 6, 510));
}

// The spans of a line as text: "K:SELECT C:-- x S:'a'".
std::wstring Render(const std::wstring& line, int& state)
{
    std::wstring out;
    // Text outside the spans is dropped, so names, numbers and punctuation are absent from the
    // expected strings. The state is updated in place and must be handed to the next line.
    for (const SqlSpan& span : ColourSqlLine(line, state)) {
        if (!out.empty())
            out += L' ';
        out += span.colour == eSqlColour::Keyword ? L"K:" : span.colour == eSqlColour::Comment ? L"C:" : L"S:";
        out += line.substr(static_cast<size_t>(span.start), static_cast<size_t>(span.length));
    }
    return out;
}

TEST(SqlColouring, ColoursASampleScript)
{
    // The rows depend on their order, since the comment opened in the second closes in the third.
    // A backslash keeps the quote after it inside the string, while the doubled quote in 'it''s'
    // ends one span and starts another. Keywords match whole words, so Selection stays uncoloured.
    const std::vector<std::pair<std::wstring, std::wstring>> script = {
        {L"select d.Name, count(*) as Cnt -- по отделам", L"K:select K:count K:as C:-- по отделам"},
        {L"from Departments d /* все", L"K:from C:/* все"},
        {L"   отделы, даже закрытые */ where d.Name like 'Апт%' and d.Code <> \"x\\\"y\"",
         L"C:   отделы, даже закрытые */ K:where K:like S:'Апт%' K:and S:\"x\\\"y\""},
        {L"group by d.Name // итог", L"K:group K:by C:// итог"},
        {L"order by Cnt DESC limit 10;", L"K:order K:by K:DESC K:limit"},
        {L"SELECT Selection, ToUpper(Name), 'open", L"K:SELECT K:ToUpper S:'open"},
        {L"insert into T values ('it''s')", L"K:insert K:into K:values S:'it' S:'s'"},
    };
    int state = kSqlStateNormal;
    for (const auto& [line, expected] : script) {
        SCOPED_TRACE(WideToUtf8(line));
        EXPECT_EQ(Render(line, state), expected);
    }
    // An unclosed quote, as in 'open, colours to the end of its line but is not carried over,
    // unlike a block comment.
    EXPECT_EQ(state, kSqlStateNormal);
}

TEST(SqlColouring, BlockCommentsCarryAcrossLines)
{
    int state = kSqlStateNormal;
    EXPECT_EQ(Render(L"select /* one", state), L"K:select C:/* one");
    EXPECT_EQ(state, kSqlStateInBlockComment);
    // Inside a block comment even a keyword belongs to the comment, and the whole line is one
    // span.
    EXPECT_EQ(Render(L"select still comment", state), L"C:select still comment");
    // An empty line gives no spans and must leave the comment open.
    EXPECT_EQ(Render(L"", state), L"");
    EXPECT_EQ(state, kSqlStateInBlockComment);
    EXPECT_EQ(Render(L"end */ from", state), L"C:end */ K:from");
    EXPECT_EQ(state, kSqlStateNormal);
}

TEST(SqlColouring, KeywordListIgnoresLetterCase)
{
    // Adding or removing a keyword means changing this number too.
    EXPECT_EQ(SqlKeywords().size(), 133u);
    for (const wchar_t* word : {L"select", L"SeLeCt", L"currentutcdatetime", L"YEAR", L"stdevp"})
        EXPECT_TRUE(IsSqlKeyword(word)) << WideToUtf8(word);
    for (const wchar_t* word : {L"selects", L"Name", L"", L"выбрать"})
        EXPECT_FALSE(IsSqlKeyword(word)) << WideToUtf8(word);
}

TEST(DatePickerState, CallbackOrder)
{
    using namespace std::chrono;
    CDatePickerState picker;
    // Replaces the clock, so "today" is 15 March 2024 whenever the test runs.
    picker.m_Today = [] { return year_month_day{year(2024), month(3), day(15)}; };
    std::vector<std::string> calls;

    // Without callbacks nobody is told.
    picker.UserSetsDate(year_month_day{year(2024), month(1), day(2)});
    // Empties the picker again, so that the check below has no date to fall back on.
    picker.SetDate(std::nullopt);

    // Both callbacks write to the same list, which is what makes their relative order visible.
    picker.m_OnDateChanged = [&] { calls.push_back("date"); };
    picker.m_OnCheckChanged = [&](bool checked) { calls.push_back(checked ? "check TRUE" : "check FALSE"); };

    // Checking an empty picker fills in today: the date first, then the check.
    picker.UserSetsChecked(true);
    EXPECT_EQ(calls, (std::vector<std::string>{"date", "check TRUE"}));
    ASSERT_TRUE(picker.GetDate().has_value());
    EXPECT_EQ(*picker.GetDate(), (year_month_day{year(2024), month(3), day(15)}));

    // Clearing: only the check box callback.
    calls.clear();
    // The date survives unchecking: checking again below reports no date change, as it would if
    // today had to be filled in.
    picker.UserSetsChecked(false);
    EXPECT_EQ(calls, std::vector<std::string>{"check FALSE"});

    // Checking a picker that holds a date: no date change.
    calls.clear();
    picker.UserSetsChecked(true);
    EXPECT_EQ(calls, std::vector<std::string>{"check TRUE"});

    calls.clear();
    // 1 April differs from the 15 March held so far, so the first call reports and the repeated
    // one does not. The box is already checked, so no check callback is expected either.
    picker.UserSetsDate(year_month_day{year(2024), month(4), day(1)});
    picker.UserSetsDate(year_month_day{year(2024), month(4), day(1)});  // the same day again: no change
    EXPECT_EQ(calls, std::vector<std::string>{"date"});
}

TEST(ListChoice, SaveAndDoubleClick)
{
    CListChoice empty;
    // With nothing selected there is nothing to save, and the chosen index keeps its starting
    // value of -1.
    EXPECT_FALSE(empty.Save());
    EXPECT_EQ(empty.m_ChosenIndex, -1);

    CListChoice list;
    auto item = list.AddItem(L"server1", L"192.168.0.5:6000");
    list.AddItem(L"server2", L"192.168.0.6:6000");
    EXPECT_EQ(item->image, -1);
    // Having rows is not enough; Save succeeds only after one is selected.
    EXPECT_FALSE(list.Save());
    list.Select(1);
    EXPECT_TRUE(list.Save());
    EXPECT_EQ(list.m_ChosenIndex, 1);
    // No Save is needed: a double click reports a choice by itself until m_DoubleClickChooses is
    // turned off.
    EXPECT_TRUE(list.DoubleClick(0));
    list.m_DoubleClickChooses = false;
    EXPECT_FALSE(list.DoubleClick(1));
    EXPECT_EQ(list.m_ChosenIndex, 1);
}

TEST(ProgressState, TextsBarAndCancel)
{
    CProgressState progress;
    progress.SetOperation(L"Операция: ", L"загрузка");
    EXPECT_EQ(progress.OperationLine(), L"Операция: загрузка");
    // -1 means no progress has been set yet, as distinct from 0 permille.
    EXPECT_EQ(progress.Permille(), -1);
    progress.SetProgress(1, 4);
    EXPECT_EQ(progress.Permille(), 250);
    // 9 of 4 would be 2250 permille; the value is capped at 1000 so the bar cannot overrun.
    progress.SetProgress(9, 4);
    EXPECT_EQ(progress.Permille(), 1000);
    EXPECT_FALSE(progress.IsCancelRequested());
    // The request stays set until ResetCancel, so the state can be used again for another
    // operation.
    progress.RequestCancel();
    EXPECT_TRUE(progress.IsCancelRequested());
    progress.ResetCancel();
    EXPECT_FALSE(progress.IsCancelRequested());
}

}  // namespace
