#include "rest/UploadFolder.h"

#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <set>

#include "Logger.h"
#include "shared/FileUtils.h"
#include "shared/PrivateFiles.h"
#include "shared/TextConv.h"

namespace {

std::wstring RefusalText(int code)
{
    // What the data folder's rules say of a place that is not the program's.
    if (code == ELOOP || code == EPERM || code == ENOTDIR || code == EINVAL)
        return Utf8ToWide(PrivatePlaceRefusal(code));
    return GetErrorMessage(static_cast<uint32_t>(code));
}

// Bytes as megabytes with one decimal ("85,1 МБ"), rounded up or down.
std::wstring MegabytesText(uint64_t bytes, bool up)
{
    constexpr uint64_t kTenth = (uint64_t(1) << 20) / 10;
    const uint64_t tenths = up ? bytes / kTenth + (bytes % kTenth != 0 ? 1 : 0) : bytes / kTenth;
    return std::to_wstring(tenths / 10) + L"," + std::to_wstring(tenths % 10) + L" МБ";
}

std::string ModeText(mode_t mode)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

}  // namespace

bool PrepareUploadFolder(const std::wstring& folder, std::wstring& why)
{
    why.clear();
    if (PathToNative(folder).empty()) {
        why = RefusalText(ENOENT);
        return false;
    }
    errno = 0;
    if (!CreatePrivateFolder(folder)) {
        // A file above it makes mkdir say EEXIST: no folder there.
        why = RefusalText(errno != 0 && errno != EEXIST ? errno : ENOTDIR);
        return false;
    }
    // A folder mounted in its place is not the program's: it is used with
    // its mode as it is, as the update folder's mode stays then.
    const int own = OpenOwnSubfolder(PathToNative(folder));
    const int ownError = errno;
    if (own >= 0)
        ::close(own);
    if (own < 0 && ownError == EXDEV) {
        // Told once for the folder in a run: the copy and the spool of every
        // kind find it so again.
        static std::mutex lock;
        static std::set<std::wstring> told;
        std::lock_guard<std::mutex> guard(lock);
        if (told.insert(folder).second)
            CLogger::Warning(Utf8ToAnsi("Права не изменены (" + PrivatePlaceRefusal(EXDEV) + "): ") +
                             WideToAnsi(folder, CP_ACP));
        return true;
    }
    const PrivateModeResult mode = MakePrivate(folder);
    switch (mode.kind) {
    case PrivateModeResult::AlreadyPrivate:
        return true;
    case PrivateModeResult::Tightened:
        CLogger::Warning(Utf8ToAnsi("Доступ других пользователей закрыт (права " + ModeText(mode.before) + " -> " +
                                    ModeText(mode.after) + "): ") +
                         WideToAnsi(folder, CP_ACP));
        return true;
    case PrivateModeResult::Refused:
        why = RefusalText(mode.error);
        return false;
    case PrivateModeResult::Missing:
    case PrivateModeResult::Failed:
        break;
    }
    why = RefusalText(mode.error != 0 ? mode.error : ENOENT);
    return false;
}

bool FreeRoomOf(const std::wstring& folder, uint64_t& bytes)
{
    bytes = 0;
    struct statvfs st {};
    if (::statvfs(PathToNative(folder).c_str(), &st) != 0)
        return false;
    bytes = static_cast<uint64_t>(st.f_bavail) * static_cast<uint64_t>(st.f_frsize);
    return true;
}

std::wstring NoRoomText(const std::wstring& folder, uint64_t needed, bool atLeast)
{
    uint64_t free = 0;
    const bool told = FreeRoomOf(folder, free);
    const int code = errno;
    // The room needed is rounded up and the room free down: a shortage
    // never reads as enough.
    std::wstring text = NoRoomInFolderText(folder) + L": для выгрузки нужно " +
                        (atLeast ? L"не меньше " : L"") + MegabytesText(needed, true) + L", свободно ";
    text += told ? MegabytesText(free, false) : L"неизвестно сколько (" + GetErrorMessage(static_cast<uint32_t>(code)) + L")";
    return text + L". Ничего не отправлено: освободите место, и строки будут отправлены при следующем запуске";
}
