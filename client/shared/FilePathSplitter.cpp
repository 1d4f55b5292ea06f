/*
 * Takes paths apart and joins them again, and converts GUIDs to and from text. Setting a path does
 * not fill the parts: SplitPath must run before they are read, and MakePath builds the path from
 * the parts as they then stand. The GUID writers share PlainGuid and differ in letter case, braces
 * and string type.
 */
#include "shared/FilePathSplitter.h"

#include <cstdio>

#include "shared/TextConv.h"

void CFilePathSplitter::SetPathA(const std::string& path)
{
    m_path = AnsiToWide(path);
}

bool CFilePathSplitter::SplitPath()
{
    if (m_path.empty())
        return true;
    const size_t slash = m_path.rfind(L'/');
    const size_t nameStart = slash == std::wstring::npos ? 0 : slash + 1;
    std::wstring dir = m_path.substr(0, nameStart);
    std::wstring rest = m_path.substr(nameStart);
    // The last dot after the last slash counts: "/a/b.tar.gz" gives "/a/", "b.tar" and ".gz",
    // while ".profile" has an empty name and is all extension. The slash stays with the directory.
    const size_t dot = rest.rfind(L'.');
    std::wstring name = dot == std::wstring::npos ? rest : rest.substr(0, dot);
    std::wstring ext = dot == std::wstring::npos ? std::wstring() : rest.substr(dot);
    // A part over its limit empties all parts, so no cut or mixed result can be read afterwards;
    // m_path is kept.
    if (dir.size() > kMaxDir || name.size() > kMaxPart || ext.size() > kMaxPart) {
        m_drive.clear();
        m_dir.clear();
        m_name.clear();
        m_ext.clear();
        return false;
    }
    m_drive.clear();
    m_dir = std::move(dir);
    m_name = std::move(name);
    m_ext = std::move(ext);
    return true;
}

bool CFilePathSplitter::MakePath()
{
    if (m_drive.size() > kMaxDrive || m_dir.size() > kMaxDir || m_name.size() > kMaxPart || m_ext.size() > kMaxPart)
        return false;
    // A missing slash or dot is put in: "/a", "b" and "txt" give "/a/b.txt". m_path changes only
    // at the end, so a failure leaves the old path.
    std::wstring path = m_drive;
    path += m_dir;
    if (!m_dir.empty() && m_dir.back() != L'/')
        path += L'/';
    path += m_name;
    if (!m_ext.empty()) {
        if (m_ext.front() != L'.')
            path += L'.';
        path += m_ext;
    }
    if (path.size() > kMaxPath)
        return false;
    m_path = std::move(path);
    return true;
}

std::string CFilePathSplitter::GetFileNameA() const
{
    return WideToAnsi(m_name, CP_ACP);
}

std::string CFilePathSplitter::GetExtA() const
{
    return WideToAnsi(m_ext, CP_ACP);
}

namespace {

std::string PlainGuid(const GUID& g, bool upper)
{
    // The text takes 36 characters and the closing zero, 37 in all.
    char buf[40];
    std::snprintf(buf, sizeof(buf),
                  upper ? "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X"
                        : "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                  g.Data1, g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5],
                  g.Data4[6], g.Data4[7]);
    return buf;
}

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

}  // namespace

std::wstring GuidToString(const GUID& guid)
{
    return AnsiToWide(PlainGuid(guid, false));
}

std::string GuidToAnsiString(const GUID& guid)
{
    return PlainGuid(guid, false);
}

std::wstring GuidToBracedUpperWString(const GUID& guid)
{
    return AnsiToWide(GuidToBracedUpperString(guid));
}

std::string GuidToBracedUpperString(const GUID& guid)
{
    std::string text(1, '{');
    text += PlainGuid(guid, true);
    text += '}';
    return text;
}

bool StringToGuid(const std::string& text, GUID& guid)
{
    std::string s = text;
    // The braces must come as a pair: 38 characters with them, 36 without.
    if (s.size() == 38 && s.front() == '{' && s.back() == '}')
        s = s.substr(1, 36);
    if (s.size() != 36 || s[8] != '-' || s[13] != '-' || s[18] != '-' || s[23] != '-')
        return false;
    uint8_t bytes[16];
    size_t b = 0;
    for (size_t i = 0; i < s.size();) {
        if (s[i] == '-') {
            ++i;
            continue;
        }
        int hi = HexValue(s[i]), lo = HexValue(s[i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        bytes[b++] = static_cast<uint8_t>(hi * 16 + lo);
        i += 2;
    }
    GUID g;
    // The text gives the highest byte first, so the fields are put together by shifts, whatever
    // the byte order of the machine: "00112233" becomes 0x00112233.
    g.Data1 = (uint32_t(bytes[0]) << 24) | (uint32_t(bytes[1]) << 16) | (uint32_t(bytes[2]) << 8) | bytes[3];
    g.Data2 = static_cast<uint16_t>((bytes[4] << 8) | bytes[5]);
    g.Data3 = static_cast<uint16_t>((bytes[6] << 8) | bytes[7]);
    for (int i = 0; i < 8; ++i)
        g.Data4[i] = bytes[8 + i];
    guid = g;
    return true;
}

std::string NewGuidText()
{
    return GuidToAnsiString(kv::platform::NewGuid());
}
