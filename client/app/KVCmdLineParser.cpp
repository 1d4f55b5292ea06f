/*
 * Turns the arguments into flags, a client code and a list of unknown switches, and then applies
 * the code and the network role to the settings. Parsing only fills the parser's own fields; the
 * settings change in ApplyCommandLineSettings, which therefore has to come after it. Flag names
 * are matched in their exact letter case, while the word "code" is taken in any.
 */
#include "app/KVCmdLineParser.h"

#include <algorithm>
#include <climits>
#include <cwchar>
#include <utility>

#include <easylogging++.h>

#include "KVSettings.h"
#include "shared/TextConv.h"

// Ties each name to the address of this object's own field. ParseParam writes through these
// pointers and DumpFlags reads through them, so a new flag needs just an entry here to be parsed
// and traced.
CKVCmdLineParser::CKVCmdLineParser()
    : m_flags{{L"autorun", &autorun}, {L"imp", &imp}, {L"server", &server}, {L"client", &client}}
{
}

void CKVCmdLineParser::ParseArguments(int argc, const char* const* argv)
{
    std::vector<std::wstring> arguments;
    // Starts at 1, as argv[0] is the program's name.
    for (int i = 1; i < argc; ++i)
        arguments.push_back(Utf8ToWide(argv[i]));
    ParseArguments(arguments);
}

void CKVCmdLineParser::ParseArguments(const std::vector<std::wstring>& arguments)
{
    // Only the unknown list starts afresh: flags and a code set by an earlier call stay.
    m_unknown.clear();
    bool codeValue = false;  // the argument after "code"
    for (size_t i = 0; i < arguments.size(); ++i) {
        std::wstring text = arguments[i];
        const bool isFlag = StripFlagMark(text);
        // Read and reset in one step, so the exemption covers exactly one argument. In "code -5"
        // the "-5" looks like a marked switch, but is not reported as unknown.
        const bool isCodeValue = std::exchange(codeValue, false);
        // The whole word "code", in any letter case; the value that follows
        // is then visited as an ordinary argument and matches nothing.
        if (ToLowerW(text) == L"code" && i + 1 < arguments.size()) {
            // Passes the value as it was given, with its mark, so "-5" arrives as minus five and
            // not as 5.
            SetCode(text, arguments[i + 1]);
            codeValue = true;
            continue;
        }
        // A "code" at the very end has no value and sets nothing, yet it counts as known and is
        // not reported.
        const bool known = ToLowerW(text) == L"code" || IsInertSwitch(text) ||
                           std::any_of(m_flags.begin(), m_flags.end(), [&](const Flag& f) { return f.name == text; });
        if (isFlag && !known && !isCodeValue)
            m_unknown.push_back(arguments[i]);
        ParseParam(text, isFlag, i + 1 == arguments.size());
    }
}

bool CKVCmdLineParser::IsInertSwitch(const std::wstring& name)
{
    // The update program's mark of a start after an update: the client runs
    // as its other switches say.
    return name == L"update";
}

bool CKVCmdLineParser::StripFlagMark(std::wstring& text)
{
    // The double mark is tested first; otherwise "--imp" would lose one dash and be looked up as
    // "-imp".
    if (text.rfind(L"--", 0) == 0) {
        text.erase(0, 2);
        return true;
    }
    if (!text.empty() && (text[0] == L'-' || text[0] == L'/' || text[0] == L'\u2013')) {
        text.erase(0, 1);
        return true;
    }
    return false;
}

void CKVCmdLineParser::ParseParam(const std::wstring& text, bool /*isFlag*/, bool /*isLast*/)
{
    // An argument that matches no name is passed over here; the caller has already noted it if it
    // was marked.
    for (const Flag& flag : m_flags) {
        if (flag.name == text) {
            *flag.target = 1;
            return;
        }
    }
}

void CKVCmdLineParser::SetCode(const std::wstring& /*name*/, const std::wstring& value)
{
    // Reads the leading digits and ignores the rest: "12ab" gives 12 and "abc" gives 0. A number
    // outside the range of int, such as 3000000000, becomes 0 as well.
    long parsed = std::wcstol(value.c_str(), nullptr, 10);
    if (parsed < INT_MIN || parsed > INT_MAX)
        parsed = 0;
    code = parsed;
    // Code 0 counts as none given, so an unreadable value leaves the stored code and password
    // alone.
    hasCode = code != 0 ? 1 : 0;
}

// The client code is not in the flag table and so does not appear in this trace.
void CKVCmdLineParser::DumpFlags() const
{
    CLOG(TRACE, "default") << ".";
    for (const Flag& flag : m_flags)
        CLOG(TRACE, "default") << WideToUtf8(flag.name) << "=" << *flag.target;
}

// Not built from the flag table: a new switch needs its line here too.
const char* KolvaneUsageText()
{
    return "Usage: kolvane [switches]\n"
           "\n"
           "Without switches the main window opens (a second start brings the running\n"
           "program forward). A switch may be written with '-', '--', '/' or no mark;\n"
           "its letter case counts. A marked argument that names no switch is reported\n"
           "on standard error and in the log (with windows, in a box too); a start\n"
           "without a window (imp, no desktop session or a display that does not\n"
           "answer) then ends with exit code 64, and so does a start that another\n"
           "running instance would take over. Other arguments are ignored.\n"
           "\n"
           "  imp        windowless exchange: update check, refresh, the six uploads,\n"
           "             then exit (0: all succeeded, or the update program took\n"
           "             over; 1: something failed)\n"
           "  autorun    started with the desktop session: the window starts hidden\n"
           "             in the notification area, the first exchange after 2 minutes\n"
           "  server     this workstation serves the others on the LAN (saved)\n"
           "  client     take the data from a LAN server (saved); with no server set,\n"
           "             one is searched for\n"
           "  code N     store client code N (the password must then be set again)\n"
           "  update     given by the update program when it starts the updated\n"
           "             client; changes nothing\n"
           "  --version  print the version and end\n"
           "  --help     print this text and end\n";
}

// Seven characters with the codes 1 to 7, which are control characters and not printable text.
esapi::SecureStringW CodePlaceholderPassword()
{
    esapi::SecureStringW placeholder;
    for (wchar_t c = 1; c <= 7; ++c)
        placeholder.push_back(c);
    return placeholder;
}

bool ApplyCommandLineSettings(const CKVCmdLineParser& cmdLine, CKVSettings& settings)
{
    bool changed = false;
    // A code equal to the stored one is skipped, so starting again with the same switch does not
    // cost the user the password.
    if (cmdLine.hasCode && cmdLine.code != settings.GetUserCode()) {
        settings.SetUserCode(static_cast<int32_t>(cmdLine.code));
        // The password of the previous code is not kept.
        settings.SetUserPassword(CodePlaceholderPassword());
        changed = true;
    }
    // The two roles exclude each other, so each block also turns the other one off. With both
    // switches given, the client block runs last and wins. Either switch reports a change, even
    // when the role was set that way before.
    if (cmdLine.server) {
        settings.NetServer.isActiv = true;
        settings.NetClient.isActiv = false;
        changed = true;
    }
    if (cmdLine.client) {
        settings.NetServer.isActiv = false;
        settings.NetClient.isActiv = true;
        changed = true;
    }
    return changed;
}
