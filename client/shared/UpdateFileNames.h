// The file names of a program update: one reading of a name for the client
// and Ravolt32 alike, wherever a name is checked, compared, written to the
// replacement's journal or opened.
//
// A name is relative to the program folder (where the file is installed) and
// to the update folder (where its verified download waits). It arrives from
// the update service, a LAN server, the update description or the journal;
// the native form (UTF-8, as the file system takes it) is read here.
//
// Besides its own name, each file of an update takes other names: in the
// program folder "<name>.kvnew" (the new file before the swap) and
// "<name>.old" (the installed file after it); in the update folder's top the
// download's temporary file "<last part>.tmp". The update itself uses the
// description "updateinfo.dat" at the update folder's top and the journal
// "kolvane-update.journal" (and its ".tmp") at the program folder's top.
#pragma once

#include <map>
#include <string>

namespace kv::files {

inline constexpr const char* kUpdateInfoName = "updateinfo.dat";
inline constexpr const char* kDownloadSuffix = ".tmp";
inline constexpr size_t kMaxFileNameLength = 4096;

// The normal form of a file name: '\' and '/' both separate parts, empty and
// "." parts are dropped, and the parts are joined with '/'. False (and
// 'normal' empty) for an empty or absolute name ('/' or '\' first, or a drive
// letter as in "C:"), a ".." part, a part ending in a dot or a blank (which
// Windows drops), a name of a folder (a separator or a "." part last), a zero
// byte or another control character (C0, DEL or C1, as UTF-8 writes it), or
// more than kMaxFileNameLength bytes.
bool NormalFileName(const std::string& name, std::string& normal);
// Why NormalFileName refuses the name (UTF-8: "часть имени оканчивается
// пробелом", ...); empty when it takes it.
std::string FileNameRefusal(const std::string& name);

// The download's temporary file in the update folder: the last part of the
// normal name followed by ".tmp" (lib/app.so gives app.so.tmp).
std::string DownloadTempName(const std::string& normal);

// The name for the log (ANSI code page): control characters and characters
// the code page lacks become visible escapes (\x0A, \u00E9, \U0001F600).
std::string ShownFileName(const std::string& native);

// The names of one update, taken one after the other and checked together.
// Letter case is ignored in every comparison: the client finds a listed file
// regardless of it.
class CUpdateNameSet {
public:
    enum class eRefusal { None, Invalid, Reserved, Clash };

    // Takes the name (UTF-8) when it has a normal form (put into 'normal')
    // whose characters all have a place in the ANSI code page, that is no
    // name of the update itself (the description, the journal, or a name
    // ending in ".kvnew") nor has one as its first folder, and that meets no
    // name taken before: the two do not resolve to the same file, neither
    // resolves to the other's ".old", ".kvnew" or temporary download name,
    // and none of these names is a folder on the way to the other. A refused
    // name is not taken.
    eRefusal Add(const std::string& name, std::string& normal);

    // The reason of the last refusal for the log (ANSI code page), with the
    // names as they were given; empty when nothing was refused.
    const std::string& Refusal() const { return m_Refusal; }

private:
    // Lower-case keys: the place a taken name holds, and the places it
    // takes besides; each with the name as it was given.
    std::map<std::wstring, std::string> m_Own;
    std::map<std::wstring, std::string> m_Besides;
    // The folders on the way to each taken name.
    std::map<std::wstring, std::string> m_Folders;
    std::string m_Refusal;
};

}  // namespace kv::files
