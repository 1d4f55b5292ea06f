// The client's command line: four switches ("autorun", "imp", "server",
// "client") and the client code after "code". A switch may carry a flag mark
// ('-', "--", '/' or the en dash) or none; its name is compared with its
// letter case, the word "code" without. "update", which the update program
// puts before the client's own switches when it starts the updated client,
// is known and changes nothing. A marked argument that names no switch is
// kept as unknown.
#pragma once

#include <string>
#include <vector>

#include "platform/SecureMemory.h"

class CKVSettings;

class CKVCmdLineParser {
public:
    CKVCmdLineParser();
    virtual ~CKVCmdLineParser() = default;
    CKVCmdLineParser(const CKVCmdLineParser&) = delete;
    CKVCmdLineParser& operator=(const CKVCmdLineParser&) = delete;

    // The arguments after the program path, as the process got them (UTF-8).
    void ParseArguments(int argc, const char* const* argv);
    void ParseArguments(const std::vector<std::wstring>& arguments);
    // The switches that are known and set nothing ("update").
    static bool IsInertSwitch(const std::wstring& name);
    // One argument without its flag mark.
    virtual void ParseParam(const std::wstring& text, bool isFlag, bool isLast);
    // Takes the flag mark off the text; true when it had one.
    static bool StripFlagMark(std::wstring& text);
    // The marked arguments that name no switch, as they were given.
    const std::vector<std::wstring>& UnknownSwitches() const { return m_unknown; }
    // The code read as base-10 text the C library's way (0 when none); a
    // value outside the client code's 32-bit range counts as none.
    void SetCode(const std::wstring& name, const std::wstring& value);
    // "." and one "name=value" Trace line per switch.
    void DumpFlags() const;

    int autorun = 0;
    int hasCode = 0;
    long code = 0;
    int imp = 0;
    int server = 0;
    int client = 0;

    struct Flag {
        std::wstring name;
        int* target;
    };
    const std::vector<Flag>& Flags() const { return m_flags; }

private:
    std::vector<Flag> m_flags;
    std::vector<std::wstring> m_unknown;
};

// What the command line carries, written into the settings: a client code
// other than the stored one, with the placeholder password in place of the
// previous code's, and the LAN role ("client" wins over "server"). True
// when anything changed; the caller saves.
bool ApplyCommandLineSettings(const CKVCmdLineParser& cmdLine, CKVSettings& settings);
// The password stored with a client code from the command line: seven
// control characters, made when asked for, not a password anyone sets, so
// the portal refuses it until the user enters the code's own password.
esapi::SecureStringW CodePlaceholderPassword();

// The usage text "kolvane --help" prints: the switches and what each does.
const char* KolvaneUsageText();
