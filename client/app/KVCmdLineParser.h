// The client's command line: four switches ("autorun", "imp", "server",
// "client") and the client code after "code". A switch may carry a flag mark
// ('-', '/' or the en dash) or none; its name is compared with its letter
// case, the word "code" without.
#pragma once

#include <string>
#include <vector>

class CKVCmdLineParser {
public:
    CKVCmdLineParser();
    virtual ~CKVCmdLineParser() = default;
    CKVCmdLineParser(const CKVCmdLineParser&) = delete;
    CKVCmdLineParser& operator=(const CKVCmdLineParser&) = delete;

    // The arguments after the program path, as the process got them (UTF-8).
    void ParseArguments(int argc, const char* const* argv);
    void ParseArguments(const std::vector<std::wstring>& arguments);
    // One argument without its flag mark.
    virtual void ParseParam(const std::wstring& text, bool isFlag, bool isLast);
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
};

// The usage text "kolvane --help" prints: the switches and what each does.
const char* KolvaneUsageText();
