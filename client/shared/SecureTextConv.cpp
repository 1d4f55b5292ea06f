#include "shared/SecureTextConv.h"

#include <string>

#include "platform/Utf8.h"
#include "shared/TextConv.h"

esapi::SecureStringA WideToSecureStringA(const esapi::SecureStringW& text)
{
    if (text.empty())
        return {};
    std::wstring wide(text.data(), text.size());
    std::string ansi = WideToAnsi(wide);
    esapi::SecureStringA result(ansi.data(), ansi.size());
    kv::platform::SecureZero(wide.data(), wide.capacity() * sizeof(wchar_t));
    kv::platform::WipeString(ansi);
    return result;
}

esapi::SecureStringA WideToSecureUtf8(const esapi::SecureStringW& text)
{
    // The buffer has room for the longest form; cutting it to the length
    // keeps it in place.
    esapi::SecureStringA out(kv::platform::Utf8EncodeRoom(text.data(), text.size()), '\0');
    out.resize(kv::platform::EncodeUtf8To(text.data(), text.size(), out.data()));
    return out;
}
