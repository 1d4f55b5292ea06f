#include "shared/UpdateFileNames.h"

#include <algorithm>
#include <vector>

#include "shared/FileReplacement.h"
#include "shared/TextConv.h"

namespace kv::files {

namespace {

std::wstring Key(const std::string& native)
{
    return ToLowerW(Utf8ToWide(native));
}

bool EndsWith(const std::wstring& text, const std::wstring& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

std::wstring Wide(const char* ascii)
{
    return std::wstring(ascii, ascii + std::char_traits<char>::length(ascii));
}

bool IsControl(wchar_t c)
{
    return c < 0x20 || (c >= 0x7f && c <= 0x9f);
}

// Whether the character has a place in the ANSI code page.
bool FitsCodePage(wchar_t c)
{
    const std::wstring one(1, c);
    return AnsiToWide(WideToAnsi(one)) == one;
}

// The folders on the way to a normal name, each as its key ("a", "a/b" for
// "a/b/c").
std::vector<std::wstring> FolderKeysOf(const std::wstring& key)
{
    std::vector<std::wstring> folders;
    for (size_t slash = key.find(L'/'); slash != std::wstring::npos; slash = key.find(L'/', slash + 1))
        folders.push_back(key.substr(0, slash));
    return folders;
}

}  // namespace

std::string ShownFileName(const std::string& native)
{
    static const char kDigits[] = "0123456789ABCDEF";
    std::wstring shown;
    for (const wchar_t c : Utf8ToWide(native)) {
        if (c < 0x20 || c == 0x7f) {
            shown += L"\\x";
            shown += static_cast<wchar_t>(kDigits[(c >> 4) & 15]);
            shown += static_cast<wchar_t>(kDigits[c & 15]);
        } else if (IsControl(c) || !FitsCodePage(c)) {
            // \uXXXX, or \UXXXXXXXX beyond the 16-bit plane.
            shown += c > 0xffff ? L"\\U" : L"\\u";
            for (int shift = c > 0xffff ? 28 : 12; shift >= 0; shift -= 4)
                shown += static_cast<wchar_t>(kDigits[(c >> shift) & 15]);
        } else {
            shown += c;
        }
    }
    return EscapeControlChars(WideToAnsi(shown));
}

namespace {

// The normal form of the name in 'normal', or why the name is refused
// (UTF-8) and 'normal' empty.
const char* ReadFileName(const std::string& name, std::string& normal)
{
    normal.clear();
    if (name.empty())
        return "пустое имя";
    if (name.size() > kMaxFileNameLength)
        return "имя длиннее 4096 байт";
    // A drive letter ("C:...") makes an absolute name too.
    if (name.front() == '/' || name.front() == '\\' || (name.size() >= 2 && name[1] == ':'))
        return "абсолютный путь";
    for (size_t i = 0; i < name.size(); ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        if (c < 0x20 || c == 0x7f)
            return "управляющий знак в имени";
        // C1 controls: U+0080 to U+009F, as UTF-8 writes them.
        if (c == 0xc2 && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) >= 0x80 &&
            static_cast<unsigned char>(name[i + 1]) <= 0x9f)
            return "управляющий знак в имени";
    }
    std::string result;
    std::string part;
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find_first_of("/\\", start);
        if (end == std::string::npos)
            end = name.size();
        part.assign(name, start, end - start);
        if (part == "..")
            return "часть имени \"..\"";
        // The last part names the file: no folder, no "." for one.
        if (end == name.size() && (part.empty() || part == "."))
            return "имя папки, а не файла";
        // Windows drops a dot or a blank at a part's end: "kolvane." and
        // "kolvane " would be "kolvane" there.
        if (part != "." && !part.empty() && part.back() == '.')
            return "часть имени оканчивается точкой";
        if (part != "." && !part.empty() && part.back() == ' ')
            return "часть имени оканчивается пробелом";
        if (!part.empty() && part != ".") {
            if (!result.empty())
                result += '/';
            result += part;
        }
        start = end + 1;
    }
    normal = std::move(result);
    return nullptr;
}

}  // namespace

bool NormalFileName(const std::string& name, std::string& normal)
{
    return ReadFileName(name, normal) == nullptr;
}

std::string FileNameRefusal(const std::string& name)
{
    std::string normal;
    const char* reason = ReadFileName(name, normal);
    return reason ? reason : "";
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
        m_Refusal = Utf8ToAnsi("Недопустимое имя файла (" + FileNameRefusal(name) + "): \"") + ShownFileName(name) + "\"";
        return eRefusal::Invalid;
    }
    // The name travels in the ANSI code page too (a LAN server's list and
    // pieces): a character that code page lacks would become another name.
    if (!IsValidUtf8(normal.data(), normal.size())) {
        normal.clear();
        m_Refusal = Utf8ToAnsi("Недопустимое имя файла (неверная запись UTF-8): ") + ShownFileName(name);
        return eRefusal::Invalid;
    }
    const std::wstring wide = Utf8ToWide(normal);
    if (std::any_of(wide.begin(), wide.end(), [](wchar_t c) { return !FitsCodePage(c); })) {
        normal.clear();
        m_Refusal = Utf8ToAnsi("Недопустимое имя файла (знак вне кодовой страницы ") +
                    std::to_string(GetAnsiCodePage()) + "): " + ShownFileName(name);
        return eRefusal::Invalid;
    }
    const std::wstring own = Key(normal);
    const std::vector<std::wstring> folders = FolderKeysOf(own);
    auto reserved = [](const std::wstring& key) {
        return key == Wide(kUpdateInfoName) || key == Wide(kJournalName) || key == Wide(kJournalTempName);
    };
    // The update's own files sit at the top of their folders: no name may
    // take their place, nor make a folder of it.
    if (reserved(own) || EndsWith(own, Wide(kStagedSuffix)) || (!folders.empty() && reserved(folders.front()))) {
        normal.clear();
        m_Refusal = Utf8ToAnsi("Список файлов обновления отклонён: имя файла программы занято самим обновлением: ") +
                    ShownFileName(name);
        return eRefusal::Reserved;
    }
    const std::wstring besides[] = {own + Wide(kBackupSuffix), own + Wide(kStagedSuffix),
                                    Key(DownloadTempName(normal))};
    // The name taken before that this one meets: the same file, one's name
    // beside the other's, or one of them on the way to the other as a folder.
    const std::string* other = nullptr;
    bool throughFolder = false;
    auto meet = [&](const std::map<std::wstring, std::string>& taken, const std::wstring& key, bool folder) {
        if (other)
            return;
        if (auto found = taken.find(key); found != taken.end()) {
            other = &found->second;
            throughFolder = folder;
        }
    };
    meet(m_Own, own, false);
    meet(m_Besides, own, false);
    for (const std::wstring& place : besides)
        meet(m_Own, place, false);
    meet(m_Folders, own, true);
    for (const std::wstring& place : besides)
        meet(m_Folders, place, true);
    for (const std::wstring& folder : folders) {
        meet(m_Own, folder, true);
        meet(m_Besides, folder, true);
    }
    if (other) {
        normal.clear();
        m_Refusal = Utf8ToAnsi("Список файлов обновления отклонён: имена ") + ShownFileName(*other) +
                    Utf8ToAnsi(" и ") + ShownFileName(name) +
                    Utf8ToAnsi(throughFolder ? " не уживаются: одно из них ведёт в папку, имя которой занимает другое "
                                               "(его имя, его копия \".old\" или \".kvnew\" или его временный файл "
                                               "загрузки)."
                                             : " ведут к одному файлу (одно имя совпадает с другим, с его копией "
                                               "\".old\" или \".kvnew\" или с его временным файлом загрузки).");
        return eRefusal::Clash;
    }
    m_Own.emplace(own, name);
    // Two files in different folders may share a temporary download name:
    // the downloads follow one another.
    for (const std::wstring& place : besides)
        m_Besides.emplace(place, name);
    for (const std::wstring& folder : folders)
        m_Folders.emplace(folder, name);
    return eRefusal::None;
}

}  // namespace kv::files
