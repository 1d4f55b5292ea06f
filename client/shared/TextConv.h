// Text in three forms: wide (std::wstring, one code point a unit), narrow in
// the ANSI code page (Windows-1251 unless set otherwise) and UTF-8, which
// appears only at the JSON, HTTP and SQLite boundaries. UTF-16LE is produced
// only where a stored or transmitted byte format counts 16-bit units.
//
// No routine here throws on bad text: unmappable characters become '?',
// malformed UTF-8 and unpaired surrogates become U+FFFD.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Code page numbers as the settings and loaders store them.
constexpr unsigned CP_ACP = 0;      // the process-wide ANSI code page
constexpr unsigned CP_OEMCP = 1;    // the OEM code page (866)
constexpr unsigned CP_UTF8 = 65001;

// The process-wide ANSI code page (default 1251) and the OEM one (866).
void SetAnsiCodePage(unsigned codePage);
unsigned GetAnsiCodePage();
unsigned GetOemCodePage();

// Narrow text in a code page <-> wide text. The narrow source is read up to
// its first zero byte, the wide source up to its first zero unit. A code page
// the system does not know yields an empty string.
std::wstring AnsiToWide(const std::string& text);
std::wstring ToWideAnsi(const std::string& text);
std::wstring CodePageToWide(const std::string& text, unsigned codePage);
std::string WideToAnsi(const std::wstring& text, unsigned codePage = CP_ACP);
std::string AnsiToOem866(const std::string& text);
std::string Oem866ToAnsi(const std::string& text);

// The code page is one the system knows with one byte a character (1251,
// 866, 1252, KOI8-R, ...); false for UTF-8 and the multi-byte pages (936, 932,
// 949, 950, 54936, ...) and for unknown pages.
bool IsSingleByteCodePage(unsigned codePage);

// Decodes many texts of one code page, multi-byte pages included, over their
// full length through one converter of the system kept open.
class CCodePageDecoder {
public:
    explicit CCodePageDecoder(unsigned codePage);
    ~CCodePageDecoder();
    CCodePageDecoder(const CCodePageDecoder&) = delete;
    CCodePageDecoder& operator=(const CCodePageDecoder&) = delete;

    // False when the system does not know the page.
    bool IsOpen() const;
    // Each byte sequence the page does not define, or cut off at the end,
    // becomes U+FFFD; the result is false when there was any.
    bool Decode(const char* bytes, size_t size, std::wstring& out);

private:
    void* m_handle;
};

// UTF-8 <-> wide over the full length: zero units inside the text survive.
std::wstring Utf8ToWide(const std::string& text);
std::string WideToUtf8(const std::wstring& text);
// Whether the bytes are well-formed UTF-8 (zero bytes included), that is,
// whether WideToUtf8(Utf8ToWide(...)) gives them back unchanged.
bool IsValidUtf8(const char* text, size_t size);
std::string Utf8ToAnsi(const std::string& text);
std::string AnsiToUtf8(const std::string& text);
// Encodes every UTF-16 unit of the text by itself (one to three bytes), so a
// character outside the Basic Multilingual Plane gives two three-byte
// sequences.
std::string Utf8FromWide(const std::wstring& text);

// UTF-16 at byte boundaries. Characters outside the Basic Multilingual Plane
// become surrogate pairs and pairs are joined again; an unpaired surrogate is
// carried through unchanged.
std::u16string WideToUtf16(const std::wstring& text);
std::wstring Utf16ToWide(const std::u16string& text);
std::wstring Utf16ToWide(const char16_t* units, size_t count);
std::vector<uint8_t> WideToUtf16LEBytes(const std::wstring& text);
std::wstring Utf16LEBytesToWide(const uint8_t* bytes, size_t size);

// Numbers at the start of a text (after leading blanks), in the "C" locale;
// 0 for an empty text, no number, or a number out of range.
int WStringToInt(const std::wstring& text);
double WStringToDouble(const std::wstring& text);
long double WStringToLongDouble(const std::wstring& text);

// Letter case, Cyrillic included.
wchar_t ToLowerChar(wchar_t c);
wchar_t ToUpperChar(wchar_t c);
std::wstring ToLowerW(std::wstring text);
std::wstring ToUpperW(std::wstring text);
std::string ToLowerA(std::string text);
std::string ToUpperA(std::string text);

// Bytes as lower-case hex text and back.
void BytesToHex(const uint8_t* bytes, size_t count, std::string& out);
std::string BytesToHex(const uint8_t* bytes, size_t count);
// Eight lower-case hexadecimal digits, padded with "0" on the left.
std::string FormatHex8(uint32_t value);
// Writes (length + 1) / 2 bytes to out.
void HexToBytes(const std::string& hex, uint8_t* out);
std::string BytesToString(const std::vector<uint8_t>& bytes);
std::vector<uint8_t> StringToBytes(const std::string& text);

// A text from outside (a peer's answer or name) as it may be printed or
// logged: every control character becomes a visible escape, C0 and DEL as
// "\xNN" (a zero byte included) and C1 as "\u00NN" (upper-case hex), so no
// part of it moves the cursor, ends or rewrites a line or restyles a
// terminal. Narrow text in the ANSI code page; all else stays as it was,
// and escaping an escaped text changes nothing.
std::string EscapeControlChars(const std::string& text);

// Pieces between whole-string delimiters; empty pieces are kept.
std::vector<std::string> SplitString(const std::string& text, const std::string& delimiter);
std::vector<std::wstring> SplitWString(const std::wstring& text, const std::wstring& delimiter);

void ReplaceAllA(std::string& text, const std::string& search, const std::string& replacement);
// Case-sensitive: as ReplaceAllA. Otherwise letter case is ignored (as
// ToLowerChar sees it) and every match of the given text is replaced once.
void ReplaceAll(std::wstring& text, const std::wstring& search, const std::wstring& replacement, bool caseSensitive);

std::wstring RepeatString(const std::wstring& text, int count);
