// The portal client's part of a program update: the update settings, the
// list of program files, the files' checksums and the download of a file
// piece by piece into the update folder, each from the update service or,
// on a LAN client, from the LAN server; and the comparison of the listed
// files with the installed ones that decides what is fetched.
//
// A downloaded file is kept only when its MD5 is the listed one: it is
// written to a temporary file, checked, and only then put in place of the
// earlier copy. File names from outside stay inside the update and program
// folders, and go into request addresses percent-encoded.
#include <easylogging++.h>

#include <cerrno>
#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <set>
#include <stdexcept>
#include <thread>

#include "AppPaths.h"
#include "KVConnection.h"
#include "Logger.h"
#include "rest/KVSchemes.h"
#include "rest/KVWebService.h"
#include "shared/DateTime.h"
#include "shared/FileInfo.h"
#include "shared/FileReplacement.h"
#include "shared/FileUtils.h"
#include "shared/HighResTimer.h"
#include "shared/PrivateFiles.h"
#include "shared/TextConv.h"
#include "update/KVBsonAnswer.h"
#include "cs/KVNetProtocol.h"

namespace {

constexpr size_t kMd5Bytes = 16;

std::string U(const char* utf8)
{
    return Utf8ToAnsi(utf8);
}

bool SameMd5(const std::string& a, const std::string& b)
{
    return !a.empty() && ToLowerA(a) == ToLowerA(b);
}

bool RemoveFile(const std::wstring& path)
{
    const std::string native = PathToNative(path);
    return !native.empty() && std::remove(native.c_str()) == 0;
}

// A file name for the log.
std::string Shown(const std::string& name)
{
    return kv::files::ShownFileName(name);
}

// The installed entry of the folder that is named 'part' regardless of
// letter case and is a folder or not as 'folder' asks, or null: the very
// name first; of several names that differ only in case, the least, so that
// the choice does not depend on the order the system lists them in.
const CFolderScanner::Entry* FindInstalledPart(const CFolderScanner& scanner, const std::wstring& part, bool folder)
{
    const std::wstring wanted = ToLowerW(part);
    const CFolderScanner::Entry* found = nullptr;
    for (const auto& entry : scanner.GetEntries()) {
        if (entry->IsDirectory() != folder || ToLowerW(entry->name) != wanted)
            continue;
        if (entry->name == part)
            return entry.get();
        if (!found || entry->name < found->name)
            found = entry.get();
    }
    return found;
}

// A listed name (normal form) as the program folder holds it: each folder on
// the way and then the file take the letter case of the installed folder or
// file that matches them regardless of case; from the first part that is not
// installed (or not as a folder, or as a file) on, the parts stay as listed.
// 'isInstalled': the file is there.
std::string InstalledCaseName(const std::wstring& programFolder, const std::string& name, bool& isInstalled)
{
    isInstalled = false;
    std::wstring folder = AddTrailingBackslash(programFolder);
    std::string result;
    bool found = true;
    for (size_t start = 0;;) {
        const size_t slash = name.find('/', start);
        const bool last = slash == std::string::npos;
        std::string part = name.substr(start, last ? std::string::npos : slash - start);
        if (found) {
            CFolderScanner scanner;
            const CFolderScanner::Entry* entry =
                scanner.Scan(folder) ? FindInstalledPart(scanner, Utf8ToWide(part), !last) : nullptr;
            found = entry != nullptr;
            if (found) {
                part = WideToUtf8(entry->name);
                folder += entry->name + L"/";
            }
        }
        result += part;
        if (last) {
            isInstalled = found;
            return result;
        }
        result += '/';
        start = slash + 1;
    }
}

// Takes the list of a LAN server when every name and size in it is
// acceptable; the names, in the ANSI code page on the LAN, are normalised
// into the program's own form on the way.
bool AcceptNetFileList(CKVUpdateFilesInfo& list)
{
    CKVUpdateNameCheck names;
    for (const auto& item : list.Items()) {
        // The conversion would end at a zero byte: such a name goes to the
        // check as it is, and is refused there.
        if (item->FileName.find('\0') == std::string::npos)
            item->FileName = AnsiToUtf8(item->FileName);
        if (!names.Take(item->FileName)) {
            CLogger::Error("FilesListUpdate: " + names.Refusal());
            return false;
        }
        if (item->SizeByte < 0) {
            CLogger::Error(U("Недопустимый размер файла в списке файлов сервера: ") + Shown(item->FileName));
            return false;
        }
    }
    return true;
}

// The update folder holds what the current list names and nothing else:
// its downloaded copies and their temporary files, the folders on their way
// and the description. What an earlier list left (a folder where a file of
// this list goes, a link, a stray file) goes before anything is downloaded.
void ClearUpdateFolder(const CKVUpdateFilesInfo& list, const std::wstring& updateFolder)
{
    // Exactly the names the downloads use (their normal form): a leftover
    // that differs only in letter case ("Sub/f.txt", "SUB/" beside "sub/")
    // is no part of this list and goes too.
    auto key = [](const std::string& name) {
        std::string normal;
        return kv::files::NormalFileName(name, normal) ? normal : name;
    };
    std::set<std::string> files{kv::files::kUpdateInfoName};
    std::set<std::string> folders;
    for (const auto& item : list.Items()) {
        const std::string name = key(item->FileName);
        files.insert(name);
        files.insert(kv::files::DownloadTempName(name));
        for (size_t slash = name.find('/'); slash != std::string::npos; slash = name.find('/', slash + 1))
            folders.insert(name.substr(0, slash));
    }
    std::string failed;
    if (!kv::files::ClearFolderExcept(
            PathToNative(updateFolder), [&](const std::string& path) { return files.count(path) != 0; },
            [&](const std::string& path) { return folders.count(path) != 0; }, failed))
        CLogger::Warning(U("Не удалось очистить папку обновления: ") + Shown(failed) + " " +
                         GetErrorMessageA(static_cast<uint32_t>(errno)));
}

// A list whose names were taken: the update folder is made ready for it.
// (An empty list is compared with nothing and changes nothing.)
void AcceptServerFileList(CKVUpdate& update)
{
    const CAppPaths* paths = update.GetAppPaths();
    if (paths && !update.ServerFilesInfo.Empty())
        ClearUpdateFolder(update.ServerFilesInfo, paths->GetUpdateFolder());
}

}  // namespace

void CKVWebService::InitUpdate()
{
    m_Update = std::make_unique<CKVUpdate>();
    m_Update->SetAppPaths(g_pAppPaths);
    m_Update->SetParams("-update");
}

void CKVWebService::PublishUpdateKey()
{
    std::lock_guard<std::mutex> lock(m_UpdateKeyLock);
    m_UpdateKey = m_Update->Key;
    m_UpdateXKey = m_Update->xKey;
    m_UpdateAppToRun = m_Update->AppToRun;
    m_UpdateKeyKnown = true;
}

bool CKVWebService::GetUpdateKeyPart(std::string& key, uint8_t& xKey, std::string& appToRun) const
{
    std::lock_guard<std::mutex> lock(m_UpdateKeyLock);
    if (!m_UpdateKeyKnown)
        return false;
    key = m_UpdateKey;
    xKey = m_UpdateXKey;
    appToRun = m_UpdateAppToRun;
    return true;
}

bool CKVWebService::UpdateSettings()
{
    CLOG(TRACE, "default") << "Start";
    try {
        if (IsNetClientMode()) {
            CKVNetUpdateSettings settings;
            if (!m_NetClient->UpdateSettings(settings))
                return false;
            m_Update->SetFromNetUpdateSettings(settings);
            PublishUpdateKey();
            return true;
        }
        const std::string answer = cURLFeathcPage(MakeUrl("UpdateSettings"), CurlWrapper::kGet, true, kJson);
        if (!m_Update->ParseUpdateSettings(answer))
            return false;
        PublishUpdateKey();
        return true;
    } catch (const std::exception& e) {
        FailWith(e.what());
        return false;
    }
}

bool CKVWebService::FileList()
{
    CLOG(TRACE, "default") << "Start";
    try {
        if (IsNetClientMode()) {
            CKVUpdateFilesInfo list;
            if (!m_NetClient->FilesListUpdate(list) || !AcceptNetFileList(list))
                return false;
            m_Update->ServerFilesInfo.Clear();
            m_Update->ServerFilesInfo.Key = list.Key;
            for (const auto& item : list.Items())
                m_Update->ServerFilesInfo.AddUpdateFileItem(*item);
            AcceptServerFileList(*m_Update);
            CompareFilesListsAndCheckFiles();
            return true;
        }
        const std::string answer = cURLFeathcPage(MakeUrl("FileList"), CurlWrapper::kGet, true, kJson);
        if (!m_Update->ParseFilesList(answer))
            return false;
        AcceptServerFileList(*m_Update);
        if (!m_Update->ServerFilesInfo.Empty()) {
            CompareFilesListsAndCheckFiles();
            FetchAllFileCheckSums();
        }
        return true;
    } catch (const std::exception& e) {
        FailWith(e.what());
        return false;
    }
}

void CKVWebService::CompareFilesListsAndCheckFiles()
{
    CKVUpdateFilesInfo& local = m_Update->FilesInfo;
    const CKVUpdateFilesInfo& server = m_Update->ServerFilesInfo;
    for (const auto& s : server.Items()) {
        if (!local.FindByName(s->FileName)) {
            CKVUpdateFileItem copy = *s;
            copy.isUpdate = true;
            copy.isDownloadCopmplete = false;
            local.AddUpdateFileItem(copy);
        }
        CKVUpdateFileItem* l = local.FindByName(s->FileName);
        if (l->Modified != s->Modified || l->SizeByte != s->SizeByte) {
            l->isDownloadCopmplete = false;
            l->isUpdate = true;
            l->MD5 = s->MD5;
            l->Modified = s->Modified;
            l->SizeByte = s->SizeByte;
        }
    }

    // Files the server no longer lists leave the description.
    for (size_t i = 0; i < local.Size();) {
        if (!server.FindByName(local.At(i)->FileName))
            local.RemoveByName(local.At(i)->FileName);
        else
            ++i;
    }

    const CAppPaths* paths = m_Update->GetAppPaths();
    if (!paths)
        return;
    for (size_t i = 0; i < local.Size(); ++i) {
        CKVUpdateFileItem* l = local.At(i);
        if (!ConfineUpdateFileName(l->FileName)) {
            // Not reachable for names that were accepted on arrival.
            CLogger::Error(U("Недопустимое имя файла обновления: ") + Shown(l->FileName));
            l->isDownloadCopmplete = false;
            l->isUpdate = false;
            continue;
        }
        // The installed file is found regardless of letter case, the folders
        // on its way too, and the item takes the name's case from the disk.
        bool isInstalled = false;
        l->FileName = InstalledCaseName(paths->GetProgramFolder(), l->FileName, isInstalled);
        const std::wstring installed = AddTrailingBackslash(paths->GetProgramFolder()) + Utf8ToWide(l->FileName);
        const std::wstring downloaded = AddTrailingBackslash(paths->GetUpdateFolder()) + Utf8ToWide(l->FileName);
        if (isInstalled) {
            FILE_BASIC_INFORMATION info;
            // Whole seconds since 1970 in UTC, as the list gives them.
            const int64_t modified = NtQueryFileInformation(installed, info) == 0
                                         ? kv::platform::FileTimeToUnixTime(info.LastWriteTime)
                                         : 0;
            const uint64_t size = FindFileSize(installed);
            if (size == static_cast<uint64_t>(l->SizeByte) && modified == l->Modified) {
                l->isDownloadCopmplete = true;
                l->isUpdate = false;
                CLogger::Info(U("Данные совпадают файл не нужно обновлять ") + Shown(l->FileName));
            } else {
                l->isDownloadCopmplete = false;
                l->isUpdate = true;
                CLogger::Info(U("файлы не совпадают ") + Shown(l->FileName) + " TargetFileDateTime=" +
                              FormatTimeA(&modified) + " Itemloaded->Modified=" + FormatTimeA(&l->Modified));
            }
        } else {
            l->isUpdate = true;
            if (l->MD5.empty())
                FileCheckSum(l);
        }

        if (!l->isDownloadCopmplete && FileExists(downloaded)) {
            const std::string md5 = GetFileMD5(downloaded);
            if (l->MD5.empty())
                FileCheckSum(l);
            if (SameMd5(md5, l->MD5)) {
                l->isDownloadCopmplete = true;
                l->isUpdate = true;
            } else {
                l->isDownloadCopmplete = false;
                kv::files::RemoveFileBeneath(PathToNative(paths->GetUpdateFolder()), l->FileName);
            }
        }
    }
}

void CKVWebService::FileCheckSum(CKVUpdateFileItem* item)
{
    if (!item || !item->isUpdate || item->isDownloadCopmplete)
        return;
    // A LAN server lists the checksums with the files.
    if (IsNetClientMode())
        return;
    // Past the update step's time the file stays without its checksum, and
    // its download stops on the same limit.
    if (std::chrono::steady_clock::now() >= m_UpdateStepDeadline)
        return;
    std::string name = item->FileName;
    if (!ConfineUpdateFileName(name))
        return;
    const std::string answer = cURLFeathcPage(MakeUrl("FileCheckSum?fileName=" + UrlEncodeComponent(name)),
                                              CurlWrapper::kGet, true, kBson);
    if (m_Failed || answer.empty())
        return;
    std::string digest;
    if (!ReadBsonFirstBinary(answer, digest) || digest.size() != kMd5Bytes) {
        CLogger::Error(U("Ответ с контрольной суммой файла не прочитан: ") + Shown(item->FileName));
        return;
    }
    item->MD5 = BytesToHex(reinterpret_cast<const uint8_t*>(digest.data()), digest.size());
}

void CKVWebService::FetchAllFileCheckSums()
{
    for (size_t i = 0; i < m_Update->FilesInfo.Size(); ++i)
        FileCheckSum(m_Update->FilesInfo.At(i));
}

int64_t CKVWebService::GetFilesToDownloadSize() const
{
    int64_t total = 0;
    for (const auto& item : m_Update->FilesInfo.Items())
        if (!item->isDownloadCopmplete)
            total += item->SizeByte;
    return total;
}

void CKVWebService::DownloadFiles()
{
    m_BytesToDownload = static_cast<uint64_t>(GetFilesToDownloadSize());
    m_DownloadedBytes = 0;
    auto report = [this] {
        if (m_BytesToDownload != 0)
            SigProgress.emit(m_DownloadedBytes, m_BytesToDownload, std::string());
    };
    report();
    for (size_t i = 0; i < m_Update->FilesInfo.Size(); ++i) {
        CKVUpdateFileItem* item = m_Update->FilesInfo.At(i);
        if (item->isDownloadCopmplete)
            continue;
        DownloadFile(item);
        report();
    }
    m_DownloadedBytes = m_BytesToDownload;
    report();
}

void CKVWebService::DownloadFile(CKVUpdateFileItem* item)
{
    std::string name = item->FileName;
    if (m_Update->UpdateFolder.empty() || !ConfineUpdateFileName(name)) {
        CLogger::Error(U("Недопустимое имя файла обновления: ") + Shown(item->FileName));
        m_DownloadStopReason = U("Недопустимое имя файла обновления: ") + Shown(item->FileName);
        item->isDownloadCopmplete = false;
        return;
    }
    const std::wstring folder = AddTrailingBackslash(AnsiToWide(m_Update->UpdateFolder));
    const std::wstring target = folder + Utf8ToWide(name);
    // Stops the download for the reason given; the reason is kept for the
    // update job.
    auto stopped = [&](const std::string& reason) {
        CLogger::Error(U("Закачка файла остановлена: ") + reason + " " + Shown(item->FileName));
        m_DownloadStopReason = reason + " " + Shown(item->FileName);
        item->isDownloadCopmplete = false;
    };
    if (item->SizeByte < 0 || static_cast<uint64_t>(item->SizeByte) > CKVUpdate::kMaxFileSize) {
        stopped(U("размер файла больше допустимого (") + std::to_string(CKVUpdate::kMaxFileSize) + U(" байт)."));
        return;
    }
    using Clock = std::chrono::steady_clock;
    const Clock::time_point fileDeadline =
        m_UpdateFileSeconds > 0 ? Clock::now() + std::chrono::seconds(m_UpdateFileSeconds) : Clock::time_point::max();
    // The limit that has run out, or null.
    auto limitReached = [&]() -> const char* {
        const Clock::time_point now = Clock::now();
        if (now >= m_UpdateStepDeadline)
            return "превышено время на обновление программы (UpdateStepSeconds).";
        if (now >= fileDeadline)
            return "превышено время на закачку файла (UpdateFileSeconds).";
        return nullptr;
    };
    // What is left of the nearer limit, in milliseconds.
    auto timeLeftMs = [&]() -> int64_t {
        const Clock::time_point until = std::min(fileDeadline, m_UpdateStepDeadline);
        if (until == Clock::time_point::max())
            return INT64_MAX;
        return std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    };

    int64_t remaining = item->SizeByte;
    uint64_t offset = 0;
    int tries = 0;

    item->TempFileName = UpdateDownloadTempName(name);
    const std::wstring tempPath = folder + Utf8ToWide(item->TempFileName);

    CFileWorker file;
    file.m_fileName = tempPath;
    file.m_desiredAccess = GENERIC_READ | GENERIC_WRITE;
    file.m_shareMode = 0;
    file.m_creationDisposition = CREATE_ALWAYS;
    file.m_flagsAndAttributes = FILE_ATTRIBUTE_NORMAL;
    if (!file.Open()) {
        const std::string reason = U("Ошибка создания временного файла для сохранения обновления: ") +
                                   Shown(PathToNative(tempPath)) + " " + GetErrorMessageA(file.m_lastError);
        CLogger::Error(reason);
        m_DownloadStopReason = reason;
        item->isDownloadCopmplete = false;
        return;
    }
    CLogger::Info(U("Начата закачка файла: ") + Shown(item->FileName) + U(" размер файла ") +
                  std::to_string(item->SizeByte));
    CTransferProgress progress;
    progress.Start();

    auto giveUp = [&] {
        file.Close();
        RemoveFile(tempPath);
        item->isDownloadCopmplete = false;
    };
    std::string url;
    // A LAN server cannot answer with an empty piece (a packet always has a
    // body): a file of no bytes is complete before any request, and its
    // checksum is still verified below.
    bool first = !(IsNetClientMode() && item->SizeByte == 0);
    while (first || remaining != 0) {
        first = false;
        if (const char* limit = limitReached()) {
            file.Close();
            RemoveFile(tempPath);
            stopped(U(limit));
            return;
        }
        std::string piece;
        bool received = false;
        if (IsNetClientMode()) {
            std::vector<uint8_t> bytes;
            // The LAN carries names in the ANSI code page.
            received = m_NetClient->DownloadFile(Utf8ToAnsi(name), offset, bytes);
            piece.assign(bytes.begin(), bytes.end());
        } else {
            url = MakeUrl("File?fileName=" + UrlEncodeComponent(name) + "&offset=" + std::to_string(offset));
            // The request may not outlast the limits (whole seconds, at
            // least one).
            const int64_t timeOut = m_cURL.m_TimeOut;
            const int64_t leftMs = timeLeftMs();
            const int64_t leftSeconds = leftMs == INT64_MAX ? INT64_MAX : (leftMs + 999) / 1000;
            if (timeOut == 0 || leftSeconds < timeOut)
                m_cURL.m_TimeOut = std::max<int64_t>(leftSeconds, 1);
            const std::string answer = cURLFeathcPage(url, CurlWrapper::kGet, true, kBson);
            m_cURL.m_TimeOut = timeOut;
            const bool failed = m_Failed;
            m_Failed = false;
            received = !answer.empty() && !failed && ReadBsonFirstBinary(answer, piece);
        }
        // A piece without bytes before the file is complete brings nothing:
        // asked for again, it must not keep the download going forever.
        if (received && piece.empty() && static_cast<int64_t>(offset) < item->SizeByte)
            received = false;
        // Bytes beyond the listed size are no part of the file.
        if (received && piece.size() > static_cast<uint64_t>(item->SizeByte) - offset) {
            file.Close();
            RemoveFile(tempPath);
            stopped(U("получено больше байт, чем размер файла в списке (") + std::to_string(item->SizeByte) +
                    U(" байт)."));
            return;
        }

        if (received) {
            tries = 0;
            size_t written = 0;
            while (written < piece.size()) {
                const uint32_t chunk = static_cast<uint32_t>(std::min<size_t>(piece.size() - written, 1u << 30));
                if (!file.Write(piece.data() + written, chunk) || file.m_bytesWritten != chunk)
                    break;
                written += chunk;
            }
            if (written != piece.size()) {
                CLogger::Error(U("Ошибка записи временного файла обновления: ") + Shown(PathToNative(tempPath)) + " " +
                               GetErrorMessageA(file.m_lastError));
                giveUp();
                m_DownloadStopReason = U("Ошибка записи временного файла обновления: ") + Shown(PathToNative(tempPath));
                return;
            }
            remaining -= static_cast<int64_t>(piece.size());
            offset += piece.size();
            progress.Update(static_cast<int64_t>(piece.size()));
            m_DownloadedBytes += piece.size();
            if (progress.m_display)
                SigProgress.emit(m_DownloadedBytes, m_BytesToDownload, std::string());
            if (static_cast<int64_t>(offset) >= item->SizeByte)
                break;
            continue;
        }

        ++tries;
        CLogger::Info("The download is strike an error, try count increased: try count=" + std::to_string(tries) +
                      " try max=" + std::to_string(kDownloadMaxTries));
        std::this_thread::sleep_for(
            std::chrono::milliseconds(std::max<int64_t>(0, std::min<int64_t>(m_DownloadRetryPauseMs, timeLeftMs()))));
        if (tries > kDownloadMaxTries) {
            CLogger::Info(U("При получении данных файла произошла ошибка: "));
            CLogger::Info(U("запрос=") + AddressForLog(url.empty() ? MakeUrl("File?fileName=" + UrlEncodeComponent(name) +
                                                                              "&offset=" + std::to_string(offset))
                                                                    : url));
            CLogger::Info(U("ошибка=") + PopLastError());
            giveUp();
            m_DownloadStopReason = U("Не получены данные файла ") + Shown(item->FileName) + U(" после ") +
                                   std::to_string(kDownloadMaxTries + 1) + U(" попыток.");
            return;
        }
    }

    file.Close();
    CLogger::Info(U("Закачка файла окончена. Затраченное время ") + progress.m_elapsedText + U(", средняя скорость ") +
                  progress.m_overallSpeedText);

    // Bytes that fail the check are kept under neither name; a copy from
    // before gives way only to a verified one.
    item->isDownloadCopmplete = false;
    if (!SameMd5(GetFileMD5(tempPath), item->MD5)) {
        CLogger::Error(U("Файл ") + Shown(item->FileName) + U(" не прошел проверку контрольной суммы. "));
        m_DownloadStopReason = U("Файл ") + Shown(item->FileName) + U(" не прошел проверку контрольной суммы.");
        RemoveFile(tempPath);
        return;
    }
    // Beneath the update folder no link is followed: a linked folder
    // receives nothing.
    if (!kv::files::MoveFileBeneath(PathToNative(folder), name, PathToNative(tempPath))) {
        const uint32_t error = static_cast<uint32_t>(errno);
        CLogger::Error(U("Не удалось сохранить файл обновления: ") + Shown(PathToNative(target)) + " " +
                       GetErrorMessageA(error));
        m_DownloadStopReason = U("Не удалось сохранить файл обновления: ") + Shown(PathToNative(target));
        RemoveFile(tempPath);
        return;
    }
    item->isDownloadCopmplete = true;
}
