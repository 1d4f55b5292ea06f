#include "platform/SecureMemory.h"

#include <string.h>

namespace kv::platform {

void SecureZero(void* data, size_t size)
{
    if (data && size)
        explicit_bzero(data, size);
}

void WipeString(std::string& text)
{
    SecureZero(text.data(), text.capacity());
    text.clear();
}

}  // namespace kv::platform
