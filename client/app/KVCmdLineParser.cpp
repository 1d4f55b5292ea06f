#include "app/KVCmdLineParser.h"

#include <climits>
#include <cwchar>

#include <easylogging++.h>
#include "shared/TextConv.h"

CKVCmdLineParser::CKVCmdLineParser()
    : m_flags{{L"autorun", &autorun}, {L"imp", &imp}, {L"server", &server}, {L"client", &client}}
{
}

void CKVCmdLineParser::ParseArguments(int argc, const char* const* argv)
{
    std::vector<std::wstring> arguments;
    for (int i = 1; i < argc; ++i)
        arguments.push_back(Utf8ToWide(argv[i]));
    ParseArguments(arguments);
}

void CKVCmdLineParser::ParseArguments(const std::vector<std::wstring>& arguments)
{
    for (size_t i = 0; i < arguments.size(); ++i) {
        std::wstring text = arguments[i];
        bool isFlag = false;
        if (!text.empty() && (text[0] == L'-' || text[0] == L'/' || text[0] == L'\u2013')) {
            isFlag = true;
            text.erase(0, 1);
        }
        // The whole word "code", in any letter case; the value that follows
        // is then visited as an ordinary argument and matches nothing.
        if (ToLowerW(text) == L"code" && i + 1 < arguments.size()) {
            SetCode(text, arguments[i + 1]);
            continue;
        }
        ParseParam(text, isFlag, i + 1 == arguments.size());
    }
}

void CKVCmdLineParser::ParseParam(const std::wstring& text, bool /*isFlag*/, bool /*isLast*/)
{
    for (const Flag& flag : m_flags) {
        if (flag.name == text) {
            *flag.target = 1;
            return;
        }
    }
}

void CKVCmdLineParser::SetCode(const std::wstring& /*name*/, const std::wstring& value)
{
    long parsed = std::wcstol(value.c_str(), nullptr, 10);
    if (parsed < INT_MIN || parsed > INT_MAX)
        parsed = 0;
    code = parsed;
    hasCode = code != 0 ? 1 : 0;
}

void CKVCmdLineParser::DumpFlags() const
{
    CLOG(TRACE, "default") << ".";
    for (const Flag& flag : m_flags)
        CLOG(TRACE, "default") << WideToUtf8(flag.name) << "=" << *flag.target;
}
