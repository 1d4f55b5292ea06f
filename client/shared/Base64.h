// Base64 with the standard alphabet (A-Z a-z 0-9 + /) and "=" padding to a
// multiple of four characters, no line breaks.
//
// Decoding never fails: it takes characters until the first "=" or the first
// character outside the alphabet and keeps what it decoded up to there. A last
// group of two or three characters gives one or two bytes; a single one gives
// nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern const char* const kBase64Alphabet;

std::string Base64Encode(const void* data, size_t length);
std::string Base64EncodeString(const std::string& bytes);

std::vector<uint8_t> Base64Decode(const std::string& text);
std::vector<uint8_t> Base64Decode(const char* text, size_t length);
std::string Base64DecodeToString(const std::string& text);
