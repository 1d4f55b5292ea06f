/*
 * Keeps variables in the user's environment.d file and mirrors a stored value into the process
 * environment. The file is read into a list of ConfigLine entries, one entry is changed or added,
 * and the whole list is written back, so that other variables are carried over.
 * GetSystemEnvironmentVariable reads the file on each call and does not ask the process
 * environment. AppendSystemEnvironmentVariable checks its input first, works out the new text,
 * writes the file and sets the process environment last.
 */
#include "shared/EnvVariable.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "shared/FileUtils.h"
#include "shared/TextConv.h"

namespace {

// A list variable is marked by a comment line "#list NAME" before it.
constexpr const char* kListMark = "#list ";

// An entry is a variable when name is not empty; otherwise only text counts. WriteConfig goes by
// that test alone.
struct ConfigLine {
    std::string text;   // the line as stored, for lines that are no variable
    std::string name;   // set for a variable
    std::string value;
    bool isList = false;
};

bool IsVariableName(const std::string& name)
{
    if (name.empty() || (name[0] >= '0' && name[0] <= '9'))
        return false;
    for (char c : name)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'))
            return false;
    return true;
}

// environment.d expands "$" and takes quotes and backslashes as syntax, and a
// line break would start a new assignment: such values are not stored.
bool IsStorableValue(const std::string& value)
{
    // The unsigned type matters: with a signed char the bytes of a UTF-8 sequence would be
    // negative, fall below 0x20 and be refused.
    for (unsigned char c : value)
        if (c < 0x20 || c == 0x7F || c == '$' || c == '\\' || c == '"' || c == '\'' || c == '`')
            return false;
    return true;
}

// Reads the file; false with errno kept when it exists but cannot be read.
bool ReadConfig(const std::string& path, std::vector<ConfigLine>& lines, int& error)
{
    lines.clear();
    error = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        // A missing file is the normal first use and counts as an empty one; without this the
        // first variable could not be stored.
        if (errno == ENOENT || access(path.c_str(), F_OK) != 0)
            return true;
        error = errno ? errno : EIO;
        return false;
    }
    std::string line;
    bool nextIsList = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // The mark is not kept as a line of its own: it sets isList on a variable in the next
        // line, and WriteConfig writes it again from that flag.
        if (line.rfind(kListMark, 0) == 0) {
            nextIsList = true;
            continue;
        }
        ConfigLine entry;
        const size_t eq = line.find('=');
        if (!line.empty() && line[0] != '#' && eq != std::string::npos && IsVariableName(line.substr(0, eq))) {
            entry.name = line.substr(0, eq);
            entry.value = line.substr(eq + 1);
            entry.isList = nextIsList;
        } else {
            entry.text = line;
        }
        nextIsList = false;
        lines.push_back(std::move(entry));
    }
    return true;
}

// Writes the file anew through a temporary file in the same folder; 0 or
// errno.
int WriteConfig(const std::string& path, const std::vector<ConfigLine>& lines)
{
    std::error_code ec;
    const std::filesystem::path file(path);
    std::filesystem::create_directories(file.parent_path(), ec);
    if (ec)
        return ec.value();
    std::string content;
    for (const auto& line : lines) {
        if (line.name.empty()) {
            content += line.text + "\n";
            continue;
        }
        if (line.isList)
            content += std::string(kListMark) + line.name + "\n";
        content += line.name + "=" + line.value + "\n";
    }
    // rename replaces the target in one step only within one file system, hence the temporary file
    // beside it. Readers see the old content or the new, not a half-written file.
    std::string temp = path + ".XXXXXX";
    const int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return errno;
    size_t done = 0;
    int error = 0;
    while (done < content.size()) {
        const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            error = errno;
            break;
        }
        done += static_cast<size_t>(n);
    }
    // mkostemp creates the file for its owner alone (0600); the mode is widened before the rename
    // so that the file appears under its name with its final rights.
    fchmod(fd, 0644);
    if (::close(fd) != 0 && !error)
        error = errno;
    if (!error && ::rename(temp.c_str(), path.c_str()) != 0)
        error = errno;
    if (error)
        ::unlink(temp.c_str());
    return error;
}

int ResultOf(int error)
{
    if (error == 0)
        return kEnvSetOk;
    return error == EACCES || error == EPERM || error == EROFS ? kEnvSetAccessDenied : kEnvSetFailed;
}

}  // namespace

std::wstring GetEnvironmentConfigPath()
{
    std::string base;
    // Only an absolute XDG_CONFIG_HOME is taken; a relative one falls through to HOME, so
    // HOME=/home/u gives /home/u/.config/environment.d/kolvane.conf.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/')
        base = xdg;
    else if (const char* home = std::getenv("HOME"); home && *home)
        base = std::string(home) + "/.config";
    else
        return std::wstring();
    return PathFromNative(base + "/environment.d/kolvane.conf");
}

int ListContainsValue(const std::wstring& list, const std::wstring& value)
{
    if (list.empty())
        return -1;
    size_t start = 0;
    // For the list "ab;b" and the value "b", the first item "ab" differs and the second starts at
    // 3, which is returned: a character offset, not an item number.
    while (start < list.size()) {
        size_t end = list.find(L';', start);
        if (end == std::wstring::npos)
            end = list.size();
        if (list.compare(start, end - start, value) == 0)
            return static_cast<int>(start);
        start = end + 1;
    }
    return -1;
}

std::wstring GetSystemEnvironmentVariable(const std::wstring& name)
{
    const std::wstring path = GetEnvironmentConfigPath();
    if (path.empty())
        return std::wstring();
    std::vector<ConfigLine> lines;
    int error = 0;
    if (!ReadConfig(PathToNative(path), lines, error))
        return std::wstring();
    const std::string wanted = WideToUtf8(name);
    for (const auto& line : lines)
        if (line.name == wanted)
            return Utf8ToWide(line.value);
    return std::wstring();
}

int AppendSystemEnvironmentVariable(const std::wstring& name, const std::wstring& value)
{
    const std::string key = WideToUtf8(name);
    std::string text = WideToUtf8(value);
    if (!IsVariableName(key) || !IsStorableValue(text))
        return kEnvSetFailed;
    const std::wstring configPath = GetEnvironmentConfigPath();
    if (configPath.empty())
        return kEnvSetFailed;
    const std::string path = PathToNative(configPath);

    std::vector<ConfigLine> lines;
    int error = 0;
    const bool readable = ReadConfig(path, lines, error);
    ConfigLine* present = nullptr;
    for (auto& line : lines)
        if (line.name == key)
            present = &line;

    const bool marked = !text.empty() && text[0] == '%';
    if (marked)
        text.erase(0, 1);

    bool write = true;
    std::string stored;
    bool storedList = false;
    if (readable && present) {
        if (!marked && !present->isList) {
            stored = text;  // a plain variable is replaced
        } else {
            // An existing list stays a list even for a value without "%", and a new marked value
            // turns a plain variable into one: "a" with "%b" becomes the list "a;b".
            storedList = true;
            if (ListContainsValue(Utf8ToWide(present->value), Utf8ToWide(text)) >= 0) {
                // The item is there already, so the file is left alone, but the process
                // environment still gets the whole list below.
                write = false;
                stored = present->value;
            } else if (present->value.empty() || present->value.back() == ';') {
                stored = present->value + text;
            } else {
                stored = present->value + ";" + text;
            }
        }
    } else {
        stored = text;
        storedList = marked;
    }

    if (write) {
        // An unreadable file is not replaced, as that would drop the lines it holds. The process
        // environment is not touched either.
        if (!readable)
            return ResultOf(error);
        if (present) {
            present->value = stored;
            present->isList = storedList;
        } else {
            ConfigLine line;
            line.name = key;
            line.value = stored;
            line.isList = storedList;
            lines.push_back(std::move(line));
        }
        if (const int rc = WriteConfig(path, lines); rc != 0)
            return ResultOf(rc);
    }
    ::setenv(key.c_str(), stored.c_str(), 1);
    return kEnvSetOk;
}
