#include "shared/UpdateFileNames.h"

#include "shared/FileReplacement.h"
#include "shared/TextConv.h"

namespace kv::files {

namespace {

std::wstring Key(const std::string& native)
{
    return ToLowerW(Utf8ToWide(native));
}

// A refused name may hold control characters: they are not logged.
std::string Shown(std::string native)
{
    for (char& c : native)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = '?';
    return WideToAnsi(Utf8ToWide(native));
}

bool EndsWith(const std::wstring& text, const std::wstring& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

std::wstring Wide(const char* ascii)
{
    return std::wstring(ascii, ascii + std::char_traits<char>::length(ascii));
}

}  // namespace

bool NormalFileName(const std::string& name, std::string& normal)
{
    normal.clear();
    if (name.empty() || name.size() > kMaxFileNameLength || name.front() == '/' || name.front() == '\\')
        return false;
    // A drive letter ("C:...") makes an absolute name too.
    if (name.size() >= 2 && name[1] == ':')
        return false;
    for (const char c : name)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            return false;
    std::string result;
    std::string part;
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find_first_of("/\\", start);
        if (end == std::string::npos)
            end = name.size();
        part.assign(name, start, end - start);
        if (part == "..")
            return false;
        // The last part names the file: no folder, no "." for one.
        if (end == name.size() && (part.empty() || part == "."))
            return false;
        if (!part.empty() && part != ".") {
            if (!result.empty())
                result += '/';
            result += part;
        }
        start = end + 1;
    }
    normal = std::move(result);
    return true;
}

std::string DownloadTempName(const std::string& normal)
{
    const size_t slash = normal.rfind('/');
    return (slash == std::string::npos ? normal : normal.substr(slash + 1)) + kDownloadSuffix;
}

CUpdateNameSet::eRefusal CUpdateNameSet::Add(const std::string& name, std::string& normal)
{
    m_Refusal.clear();
    if (!NormalFileName(name, normal)) {
        m_Refusal = Utf8ToAnsi("Недопустимое имя файла: ") + Shown(name);
        return eRefusal::Invalid;
    }
    const std::wstring own = Key(normal);
    if (own == Wide(kUpdateInfoName) || own == Wide(kJournalName) || own == Wide(kJournalTempName) ||
        EndsWith(own, Wide(kStagedSuffix))) {
        normal.clear();
        m_Refusal = Utf8ToAnsi("Список файлов обновления отклонён: имя файла программы занято самим обновлением: ") +
                    Shown(name);
        return eRefusal::Reserved;
    }
    const std::wstring besides[] = {own + Wide(kBackupSuffix), own + Wide(kStagedSuffix),
                                    Key(DownloadTempName(normal))};
    const std::string* other = nullptr;
    if (auto found = m_Own.find(own); found != m_Own.end())
        other = &found->second;
    else if (auto taken = m_Besides.find(own); taken != m_Besides.end())
        other = &taken->second;
    for (const std::wstring& place : besides)
        if (auto found = m_Own.find(place); !other && found != m_Own.end())
            other = &found->second;
    if (other) {
        normal.clear();
        m_Refusal = Utf8ToAnsi("Список файлов обновления отклонён: имена ") + Shown(*other) + Utf8ToAnsi(" и ") +
                    Shown(name) +
                    Utf8ToAnsi(" ведут к одному файлу (одно имя совпадает с другим, с его копией \".old\" или "
                               "\".kvnew\" или с его временным файлом загрузки).");
        return eRefusal::Clash;
    }
    m_Own.emplace(own, name);
    // Two files in different folders may share a temporary download name:
    // the downloads follow one another.
    for (const std::wstring& place : besides)
        m_Besides.emplace(place, name);
    return eRefusal::None;
}

}  // namespace kv::files
