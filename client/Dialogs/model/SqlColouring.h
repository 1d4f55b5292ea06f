// The memo editor's SQL colouring, free of any window: keywords (ignoring
// letter case) in blue, comments ("//" and "--" to the end of the line,
// "/*" to "*/" across lines) in dark green, quoted texts (from a quote to the
// next one of the same kind, with \" \' and \\ as escapes) in red.
#pragma once

#include <string>
#include <vector>

enum class eSqlColour { Keyword, Comment, String };

struct SqlSpan {
    int start = 0;
    int length = 0;
    eSqlColour colour = eSqlColour::Keyword;
};

// Line states carried from one line to the next.
constexpr int kSqlStateNormal = 0;
constexpr int kSqlStateInBlockComment = 1;

// The coloured spans of one line, in order; state holds the previous line's
// end state on entry and this line's on return.
std::vector<SqlSpan> ColourSqlLine(const std::wstring& line, int& state);

// The 133 keywords.
const std::vector<std::wstring>& SqlKeywords();
bool IsSqlKeyword(const std::wstring& word);
