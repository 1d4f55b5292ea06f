// The program's string table: the texts that dialogs, message boxes and the
// update job show, by number. A number the table does not hold gives "???".
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

// The text of a string; "???" when the table has no such string.
std::wstring LoadResString(unsigned id);
// True when the table holds the string.
bool HasResString(unsigned id);

// Fills the inserts %1 ... %99 of a message text, as the system's message
// formatter does with a text format: "%%" gives "%", "%n" a line break, "%t"
// a tab, "%0" ends the text, "%." and "%!" give the character itself, and an
// insert may carry a "!printf-format!" that is skipped (the inserts are
// texts already). Raises ResFormatError for an insert that has no argument.
struct ResFormatError : std::runtime_error {
    using std::runtime_error::runtime_error;
};
std::wstring FormatInserts(const std::wstring& format, const std::vector<std::wstring>& inserts);

namespace detail {
inline std::wstring InsertText(const std::wstring& s) { return s; }
inline std::wstring InsertText(const wchar_t* s) { return s ? s : L""; }
std::wstring InsertText(const std::string& ansi);
inline std::wstring InsertText(const char* ansi) { return InsertText(std::string(ansi ? ansi : "")); }
template <typename T, typename = std::enable_if_t<std::is_arithmetic_v<T>>>
std::wstring InsertText(T value)
{
    return std::to_wstring(value);
}
std::wstring FormatResStringV(unsigned id, const std::vector<std::wstring>& inserts);
}  // namespace detail

// The string with the arguments as its inserts %1, %2, ...; narrow arguments
// are taken as ANSI text, numbers in decimal. "???" when the table has no
// such string; ResFormatError when the string names an insert beyond the
// arguments given.
template <typename... Args>
std::wstring FormatResString(unsigned id, const Args&... args)
{
    return detail::FormatResStringV(id, std::vector<std::wstring>{detail::InsertText(args)...});
}
