// Small pieces that the settings and data stores share: readings of a
// column of the current row and the script entries they run.
#pragma once

#include <string>

#include "SQLiteCpp/Column.h"

class CKVResourceDataWorker;

// A stored flag: the integer 1, the real 1.0, or the text "true", "yes" or
// "1" in any letter case is true; everything else (NULL included) is false.
bool ColumnAsBool(const SQLite::Column& column);

// The column's UTF-8 text as wide text; NULL gives an empty text.
std::wstring ColumnAsWide(const SQLite::Column& column);

// The column's UTF-8 text converted to the ANSI code page; NULL gives an
// empty text.
std::string ColumnAsAnsi(const SQLite::Column& column);

// The text of a script entry of the resource archive (stored in the ANSI
// code page) in UTF-8, ready to be compiled. Without a reader the
// application's one is used. A missing archive or entry raises the wrapper's
// error with the entry name followed by " not found.".
std::string GetScriptText(CKVResourceDataWorker* resources, const std::string& name);
