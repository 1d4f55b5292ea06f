#include "rest/UploadFolder.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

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
        CLogger::Error(Utf8ToAnsi("Права не изменены (" + PrivatePlaceRefusal(EXDEV) + "): ") +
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
