/*
 * Gathers facts about files and about the running executable. For the served files, Build makes an
 * item for each name that exists in the program folder, and Refresh then fills it from the file's
 * status, its MD5 and its size, with the time converted to local wall-clock seconds. The program's
 * path comes from the process image, with the command line as the fallback. Nothing is cached here
 * between calls, so a caller that needs steady values must keep them.
 */
#include "shared/FileInfo.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <fstream>

#include "shared/DateTime.h"
#include "shared/FilePathSplitter.h"
#include "shared/FileUtils.h"
#include "shared/MD5.h"
#include "shared/ProcessList.h"
#include "shared/ResString.h"
#include "shared/TextConv.h"
#include "shared/VersionNumber.h"

std::string GetFileMD5(std::wstring path)
{
    if (!FileExists(path))
        return std::string();
    CFileWorker file;
    file.m_fileName = path;
    file.m_desiredAccess = GENERIC_READ;
    file.m_shareMode = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    file.m_creationDisposition = OPEN_EXISTING;
    if (!file.Open())
        return std::string();
    struct stat st;
    // The size at opening bounds the loop, so a file that keeps growing cannot hold it forever.
    uint64_t remaining = fstat(file.m_hFile, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
    std::vector<uint8_t> buffer(CFileWorker::kReadBlock);
    CMD5 md5;
    while (remaining > 0) {
        if (!file.Read(buffer.data())) {
            // A digest of part of the file would pass for the file's own.
            explicit_bzero(buffer.data(), buffer.size());
            return std::string();
        }
        if (file.m_bytesRead == 0)
            break;
        md5.Add(buffer.data(), file.m_bytesRead);
        // A block may hold more than was expected if the file grew: with 10 left and 15 read, min
        // brings the rest to 0, where a plain subtraction would wrap round to a huge unsigned
        // number.
        remaining -= std::min<uint64_t>(remaining, file.m_bytesRead);
    }
    explicit_bzero(buffer.data(), buffer.size());
    return md5.GetHash();
}

int NtQueryFileInformation(const std::wstring& path, FILE_BASIC_INFORMATION& info)
{
    return kv::platform::QueryBasicInformation(PathToNative(path).c_str(), info);
}

bool AdjustFileTimeToLocal(int64_t fileTime, int64_t& localFileTime)
{
    const time_t now = time(nullptr);
    struct tm local {}, utc {};
    localtime_r(&now, &local);
    gmtime_r(&now, &utc);
    // mktime reads its fields as local time, so the UTC fields yield a moment that is off by the
    // offset. At UTC+2 and 12:00 UTC it takes 12:00 as local, which is 10:00 UTC, and the
    // difference is 7200 s. The copied tm_isdst keeps mktime from deciding on summer time by
    // itself.
    utc.tm_isdst = local.tm_isdst;
    const int64_t offset = static_cast<int64_t>(now) - static_cast<int64_t>(mktime(&utc));
    localFileTime = fileTime + offset * kv::platform::kFileTimeTicksPerSecond;
    return true;
}

int64_t FileTimeToUtcTime(int64_t fileTime, int64_t& utcTime)
{
    int64_t local = 0;
    AdjustFileTimeToLocal(fileTime, local);
    // The calendar fields of the local file time, milliseconds dropped.
    const time_t seconds = static_cast<time_t>(kv::platform::FileTimeToUnixTime(local));
    std::tm fields {};
    // gmtime_r and not localtime_r: the offset is already in the seconds and would be added twice.
    // A file written at 12:00 UTC on a machine at UTC+2 gives the fields of 14:00.
    if (!gmtime_r(&seconds, &fields)) {
        utcTime = -1;
        return utcTime;
    }
    utcTime = MakeUtcTime(fields);
    return utcTime;
}

// ---------------------------------------------------------------------------

void CKVFileItemList::Add(uint8_t flag, const std::string& name)
{
    auto item = std::make_shared<CKVFileItem>();
    item->m_name = name;
    item->m_flag = flag;
    m_items.push_back(std::move(item));
}

void CKVFileItemList::Refresh(const std::wstring& programFolder)
{
    for (auto& item : m_items) {
        // Only name and extension count; a folder part in m_name is dropped, so "sub/a.dat" is
        // looked up as "a.dat" directly in the program folder.
        CFilePathSplitter splitter;
        splitter.SetPathA(item->m_name);
        splitter.SplitPath();
        const std::wstring path = AddTrailingBackslash(programFolder) + splitter.GetFileName() + splitter.GetExt();
        FILE_BASIC_INFORMATION info;
        if (NtQueryFileInformation(path, info) != 0)
            continue;
        item->m_attributes = info.FileAttributes;
        item->m_md5 = GetFileMD5(path);
        item->m_size = FindFileSize(path);
        FileTimeToUtcTime(info.LastWriteTime, item->m_modified);
    }
}

const char* const kServedFileNames[3] = {"kolvane", "ravolt32", "Resources.dat"};

void CKVFileItemList::Build(std::vector<std::shared_ptr<CKVFileItem>>& items, const std::wstring& programFolder)
{
    CKVFileItemList list;
    for (const char* name : kServedFileNames)
        if (FileExists(AddTrailingBackslash(programFolder) + AnsiToWide(name)))
            list.Add(0, name);
    list.Refresh(programFolder);
    items = std::move(list.m_items);
}

bool CKVFileItemList::Find(const std::vector<std::shared_ptr<CKVFileItem>>& items, const std::string& name)
{
    // Both sides are lowered, so "resources.dat" finds "Resources.dat".
    const std::string wanted = ToLowerA(name);
    for (const auto& item : items)
        if (ToLowerA(item->m_name) == wanted)
            return true;
    return false;
}

bool CKVFileItemList::Find(const std::string& name) const
{
    return Find(m_items, name);
}

// ---------------------------------------------------------------------------

const wchar_t* const kAlternativeProgramNames[2] = {L"Kolvane.x86_64", L"Kolvane-client"};

std::wstring GetCommandLineArg0()
{
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string arg0;
    // The kernel separates the arguments by zero bytes, so reading up to the first one gives the
    // program name as it was started, which may be a relative path.
    if (!in || !std::getline(in, arg0, '\0'))
        return std::wstring();
    return PathFromNative(arg0);
}

std::wstring GetProgramPath(int kind)
{
    std::wstring image = GetProcessImagePath(kCurrentProcessHandle);
    if (image.empty())
        image = GetCommandLineArg0();
    if (image.empty())
        return std::wstring();
    // The table below has two entries, read at kind - 1; other kinds must leave here.
    if (kind != 1 && kind != 2)
        return image;
    CFilePathSplitter splitter;
    splitter.SetPath(image);
    splitter.SplitPath();
    const std::wstring alternative = splitter.GetDir() + kAlternativeProgramNames[kind - 1];
    return FileExists(alternative) ? alternative : image;
}

std::wstring GetProgramVersionText()
{
    return AnsiToWide(GetBuiltInVersionText());
}

void LoadProgramVersion(std::wstring& text)
{
    text = GetProgramVersionText();
}

int64_t GetModuleLinkTimeStamp()
{
    // The time the build wrote into the executable's stamp; the file's
    // modification time would change with every copy.
    return GetFileLinkTimeStamp(L"/proc/self/exe");
}

std::wstring LoadResString289()
{
    return LoadResString(289);
}

std::wstring LoadResString290()
{
    return LoadResString(290);
}
