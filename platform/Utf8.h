// UTF-8 encoding for the layers below the text foundation (paths handed to
// the system, texts written to standard error). The full set of conversions
// lives in client/shared/TextConv.h and builds on these.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kv::platform {

// Appends the UTF-8 bytes of one code point.
void AppendUtf8(std::string& out, uint32_t codePoint);

// Wide text (one code point a unit; a surrogate pair is joined) as UTF-8; a
// lone surrogate or a value above 10FFFF becomes U+FFFD. Zero units inside
// the text are kept.
std::string EncodeUtf8(const std::wstring& text);

// EncodeUtf8 into a buffer the caller owns (zeroing memory for a secret):
// EncodeUtf8To writes at `out`, which has Utf8EncodeRoom(text, size) bytes,
// and returns how many of them make the UTF-8 form.
size_t Utf8EncodeRoom(const wchar_t* text, size_t size);
size_t EncodeUtf8To(const wchar_t* text, size_t size, char* out);

// Wide text as UTF-8 of its UTF-16 units, each unit by itself: a character
// above FFFF gives the two three-byte forms of its surrogates, a lone
// surrogate keeps its own three-byte form, a value above 10FFFF becomes
// U+FFFD.
std::string EncodeCesu8(const std::wstring& text);

}  // namespace kv::platform
