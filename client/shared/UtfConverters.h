// Strict UTF-16 <-> UTF-32 converters that raise on malformed input. The
// text reader passes every decoded line through them.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>

namespace utf {

class conversion_error : public std::runtime_error {
public:
    conversion_error(const std::string& message, int code) : std::runtime_error(message), m_code(code) {}
    int code() const noexcept { return m_code; }

private:
    int m_code;
};

class source_exhausted : public conversion_error {
public:
    source_exhausted() : conversion_error("The source string was exhausted during a partial character", 1) {}
};

class illegal_input : public conversion_error {
public:
    illegal_input() : conversion_error("The input string contains illegal/malformed data.", 3) {}
};

}  // namespace utf

// Appends the code points of the UTF-16 units to out. Raises
// utf::source_exhausted when the text ends inside a pair and
// utf::illegal_input on an unpaired surrogate; what was converted before the
// failing piece of 32 stays appended.
void Utf16ToUtf32(const char16_t* units, size_t count, std::u32string& out);
void Utf16ToUtf32(const char16_t* units, size_t count, std::wstring& out);

// Appends the UTF-16 units of the code points to out. Raises
// utf::illegal_input on a surrogate value or a value above 10FFFF.
void Utf32ToUtf16(const char32_t* points, size_t count, std::u16string& out);
void Utf32ToUtf16(const wchar_t* points, size_t count, std::u16string& out);
