// Checks SQL text that comes from outside (the portal's data queries)
// before it is run against a pharmacy's own data source.
#pragma once

#include <string>

// True only for one SELECT statement: it begins with SELECT (after blanks,
// comments and opening parentheses), holds no second statement (a ";" may
// only end the text), no keyword that writes or changes anything or runs
// code (INSERT, UPDATE, DELETE, INTO, EXEC, ...), and no unterminated
// literal or comment. Literals, quoted names and comments are skipped.
bool IsSingleSelectStatement(const std::string& sql);
