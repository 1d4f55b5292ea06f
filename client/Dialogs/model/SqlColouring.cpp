/*
 * Splits one line of SQL into coloured spans in a single pass from left to right. At each position
 * comments are tried first, then quoted texts, then delimiters, and what remains is a word looked
 * up in the keyword set. The order matters because the slash, the minus and the quotes are
 * delimiters too. Only an unclosed block comment passes on to the next line, through the state, so
 * lines must be coloured from top to bottom.
 */
#include "Dialogs/model/SqlColouring.h"

#include <set>

#include "shared/TextConv.h"

namespace {

const std::wstring kDelimiters = L" \t\n,./?<>;:\"'{}[]~`%^&*()-+=!";

bool IsDelimiter(wchar_t c)
{
    // Underscores and digits are not delimiters, so order_by is one word and the ORDER in it gets
    // no colour.
    return kDelimiters.find(c) != std::wstring::npos || c == L'\r';
}

const std::set<std::wstring>& LowerKeywords()
{
    // Built on the first call and then kept; the set merges entries that differ only in letter
    // case, such as LEFT and Left.
    static const std::set<std::wstring> words = [] {
        std::set<std::wstring> lower;
        for (const std::wstring& word : SqlKeywords())
            lower.insert(ToLowerW(word));
        return lower;
    }();
    return words;
}

bool At(const std::wstring& line, size_t i, const wchar_t* token)
{
    // compare shortens the range at the end of the line, so a single "/" in the last place does
    // not equal "//". i must not exceed the line's size, or compare throws.
    return line.compare(i, std::char_traits<wchar_t>::length(token), token) == 0;
}

}  // namespace

const std::vector<std::wstring>& SqlKeywords()
{
    static const std::vector<std::wstring> words = {
        L"SELECT", L"ALL", L"DISTINCT", L"VALUE", L"TOP", L"PERCENT", L"FROM", L"IS", L"NOT", L"LIKE", L"BETWEEN",
        L"NULL", L"TRUE", L"FALSE", L"AND", L"OR", L"CONTAINS", L"WHEN", L"GROUP", L"BY", L"WITH", L"CUBE",
        L"ROLLUP", L"WHERE", L"INNER", L"OUTER", L"LEFT", L"RIGHT", L"FULL", L"JOIN", L"HAVING", L"AS", L"ON",
        L"CROSS", L"UNION", L"ORDER", L"ASC", L"DESC", L"CONSTRAINT", L"CREATE", L"TABLE", L"INSERT", L"INTO",
        L"GO", L"USE", L"COMPUTE", L"FOR", L"BROWSE", L"XML", L"OPTION", L"SET", L"DELETE", L"EXEC", L"OPENQUERY",
        L"OPENDATASOURCE", L"OPENROWSET", L"UPDATE", L"CURRENT", L"OF", L"INDEX", L"IDENTITY", L"ALTER", L"ADD",
        L"DROP", L"VALUES", L"PRIMARY", L"KEY", L"SKIP", L"LIMIT", L"PROCEDURE", L"IF", L"ELSE", L"AVG", L"COUNT",
        L"MAX", L"MIN", L"STDEVP", L"VAR", L"VARP", L"SUM", L"Abs", L"Ceiling", L"Floor", L"Power", L"Round",
        L"Truncate", L"Concat", L"Contains", L"EndsWith", L"IndexOf", L"Left", L"Length", L"LTrim", L"Replace",
        L"Reverse", L"Right", L"Substring", L"StartsWith", L"ToLower", L"ToUpper", L"Trim", L"BitWiseAnd",
        L"BitWiseNot", L"BitWiseOr", L"BitWiseXor", L"NewGuid", L"AddSeconds", L"AddMinutes", L"AddHours",
        L"AddDays", L"AddMonths", L"AddYears", L"CreateDateTime", L"CreateDateTimeOffset", L"CreateTime",
        L"CurrentDateTime", L"CurrentDateTimeOffset", L"CurrentUtcDateTime", L"Day", L"DayOfYear", L"DiffSeconds",
        L"DiffMinutes", L"DiffHours", L"DiffDays", L"DiffMonths", L"DiffYears", L"GetTotalOffsetMinutes", L"Hour",
        L"Minute", L"Month", L"Second", L"TruncateTime", L"Year"};
    return words;
}

bool IsSqlKeyword(const std::wstring& word)
{
    return LowerKeywords().count(ToLowerW(word)) > 0;
}

std::vector<SqlSpan> ColourSqlLine(const std::wstring& line, int& state)
{
    std::vector<SqlSpan> spans;
    const size_t n = line.size();
    size_t i = 0;
    if (state == kSqlStateInBlockComment) {
        const size_t end = line.find(L"*/");
        // Without an end mark the whole line is comment and the state stays as it is; an empty
        // line adds no span but still passes the state on.
        if (end == std::wstring::npos) {
            if (n > 0)
                spans.push_back({0, static_cast<int>(n), eSqlColour::Comment});
            return spans;
        }
        spans.push_back({0, static_cast<int>(end + 2), eSqlColour::Comment});
        i = end + 2;
        state = kSqlStateNormal;
    }
    while (i < n) {
        const wchar_t c = line[i];
        if (At(line, i, L"//") || At(line, i, L"--")) {
            spans.push_back({static_cast<int>(i), static_cast<int>(n - i), eSqlColour::Comment});
            break;
        }
        if (At(line, i, L"/*")) {
            const size_t end = line.find(L"*/", i + 2);
            if (end == std::wstring::npos) {
                spans.push_back({static_cast<int>(i), static_cast<int>(n - i), eSqlColour::Comment});
                state = kSqlStateInBlockComment;
                break;
            }
            spans.push_back({static_cast<int>(i), static_cast<int>(end + 2 - i), eSqlColour::Comment});
            i = end + 2;
            continue;
        }
        if (c == L'"' || c == L'\'') {
            size_t j = i + 1;
            while (j < n && line[j] != c) {
                // An escaped character is stepped over together with its backslash. In 'a\'b' the
                // backslash at 2 skips the quote at 3, the closing quote is found at 5 and the
                // span is {0, 6}.
                if (line[j] == L'\\' && j + 1 < n && (line[j + 1] == L'"' || line[j + 1] == L'\'' || line[j + 1] == L'\\'))
                    ++j;
                ++j;
            }
            const size_t end = j < n ? j + 1 : n;  // an open quote runs to the end of the line
            spans.push_back({static_cast<int>(i), static_cast<int>(end - i), eSqlColour::String});
            i = end;
            continue;
        }
        if (IsDelimiter(c)) {
            ++i;
            continue;
        }
        size_t j = i;
        while (j < n && !IsDelimiter(line[j]) && !At(line, j, L"//") && !At(line, j, L"--") && !At(line, j, L"/*"))
            ++j;
        if (IsSqlKeyword(line.substr(i, j - i)))
            spans.push_back({static_cast<int>(i), static_cast<int>(j - i), eSqlColour::Keyword});
        // The character at i is neither a delimiter nor the start of a comment, so j is past i and
        // the loop moves on.
        i = j;
    }
    return spans;
}
