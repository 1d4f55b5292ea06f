// Wiping of memory that held secrets.
#pragma once

#include <cstddef>
#include <string>

namespace kv::platform {

// Overwrites the bytes with zeros in a way the compiler keeps.
void SecureZero(void* data, size_t size);

// Overwrites a string's whole buffer (its capacity, not only its length)
// and empties it.
void WipeString(std::string& text);

}  // namespace kv::platform
