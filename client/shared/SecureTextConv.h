// The text conversions of secrets (passwords, the LAN secret): wide zeroing
// text into narrow zeroing text, with no plain copy left behind beyond the
// ANSI conversion's own, which is wiped.
#pragma once

#include "platform/SecureMemory.h"

// Wide zeroing text as ANSI code page zeroing text; empty for empty text.
esapi::SecureStringA WideToSecureStringA(const esapi::SecureStringW& text);
// Wide zeroing text as UTF-8 zeroing text, as WideToUtf8 gives it (a
// surrogate pair is joined; a lone surrogate or a value above 10FFFF becomes
// U+FFFD), written straight into the zeroing buffer.
esapi::SecureStringA WideToSecureUtf8(const esapi::SecureStringW& text);
