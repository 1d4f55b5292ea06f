#include "parser/odbc/SqlGuard.h"

#include <set>
#include <vector>

namespace {

bool IsWordChar(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
           c == '#' || c == '@' || static_cast<unsigned char>(c) >= 0x80;
}

std::string Upper(std::string s)
{
    for (char& c : s)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return s;
}

}  // namespace

bool IsSingleSelectStatement(const std::string& sql)
{
    // Only one statement that begins with SELECT gets this far, so what is
    // left to refuse is what writes or reaches outside from inside a query.
    static const std::set<std::string> kForbidden = {
        "INSERT",       "UPDATE",        "DELETE",       "MERGE",          "UPSERT",      "DROP",
        "CREATE",       "ALTER",         "TRUNCATE",     "RENAME",         "GRANT",       "REVOKE",
        "EXEC",         "EXECUTE",       "CALL",         "INTO",           "ATTACH",      "DETACH",
        "PRAGMA",       "VACUUM",        "REINDEX",      "OUTFILE",        "DUMPFILE",    "SHUTDOWN",
        "DBCC",         "OPENROWSET",    "OPENDATASOURCE", "OPENQUERY",    "OPENXML",     "XP_CMDSHELL",
        "SP_EXECUTESQL", "LOAD_FILE",    "WAITFOR",      "SLEEP",          "BENCHMARK",   "PG_SLEEP",
        "PG_READ_FILE", "PG_READ_BINARY_FILE", "PG_WRITE_FILE", "PG_LS_DIR", "LO_IMPORT",  "LO_EXPORT",
        "DBMS_PIPE",    "UTL_FILE",      "UTL_HTTP",     "NEXTVAL",        "SETVAL",      "LOAD_EXTENSION"};

    std::vector<std::string> words;
    bool ended = false;  // a ';' was met: only blanks, comments and ';' may follow
    const size_t n = sql.size();
    size_t i = 0;
    while (i < n) {
        const char c = sql[i];
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v') {
            ++i;
        } else if (c == '-' && i + 1 < n && sql[i + 1] == '-' &&
                   (i + 2 >= n || sql[i + 2] == ' ' || sql[i + 2] == '\t' || sql[i + 2] == '\r' || sql[i + 2] == '\n')) {
            // Only a "--" followed by a blank is a comment in every dialect.
            while (i < n && sql[i] != '\n')
                ++i;
        } else if (c == '/' && i + 1 < n && sql[i + 1] == '*') {
            if (i + 2 < n && sql[i + 2] == '!')  // a comment that one dialect runs
                return false;
            const size_t end = sql.find("*/", i + 2);
            if (end == std::string::npos)
                return false;
            i = end + 2;
        } else if (c == ';') {
            ended = true;
            ++i;
        } else if (ended || c == '\0') {
            return false;
        } else if (c == '\'' || c == '"' || c == '`' || c == '[') {
            const char close = c == '[' ? ']' : c;
            ++i;
            for (;;) {
                if (i >= n)
                    return false;
                if (sql[i] == close) {
                    if (i + 1 < n && sql[i + 1] == close) {
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                // A backslash escapes the quote in some dialects and not in
                // others: where the literal ends would be a guess.
                if (sql[i] == '\\')
                    return false;
                ++i;
            }
            if (words.empty())
                return false;
        } else if (IsWordChar(c)) {
            size_t j = i;
            while (j < n && IsWordChar(sql[j]))
                ++j;
            words.push_back(Upper(sql.substr(i, j - i)));
            i = j;
        } else {
            if (words.empty() && c != '(')
                return false;
            ++i;
        }
    }
    if (words.empty() || words.front() != "SELECT")
        return false;
    for (const auto& w : words)
        if (kForbidden.count(w))
            return false;
    return true;
}
