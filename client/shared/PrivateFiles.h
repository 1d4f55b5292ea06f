// Everything the programs write for the user (the data folder with the
// database and its journal, the logs, the update files, exported files) is
// private to the user: folders 0700, files 0600, whatever the file-creation
// mask of the session that started the program.
#pragma once

#include <sys/types.h>

#include <string>

inline constexpr mode_t kPrivateFolderMode = 0700;
inline constexpr mode_t kPrivateFileMode = 0600;

// Sets the process's file-creation mask to 077, so that whatever the process
// or a library it uses creates afterwards is private. Both programs call it
// first thing.
void SetPrivateCreationMask();

// Opens one of the program's own folders (native path): the folder itself,
// never what a symbolic link in its place leads to. A descriptor (O_CLOEXEC)
// of a folder the user owns, or -1 with errno: ELOOP for a symbolic link,
// ENOTDIR for anything else that is no folder, EPERM for a folder of another
// user, ENOENT when nothing is there.
int OpenOwnFolder(const std::string& native);

// Opens one of the program's own folders inside another of them (the update
// folder in the data folder) as OpenOwnFolder does, and only when it lies on
// the mount of the folder above it: a folder mounted in its place (another
// file system, or a bind mount of a folder from elsewhere) gives -1 with
// errno EXDEV, and what it holds is not the program's to clear or change.
int OpenOwnSubfolder(const std::string& native);

// The two open folders are on one mount. Their mount ids are compared (from
// statx, else from /proc/self/fdinfo); where the system gives none, the
// devices (a bind mount of the same file system then counts as the same
// mount).
bool SameMount(int first, int second);
// Where SameMount takes mount ids from: statx and then fdinfo (the
// program's way), fdinfo only (as on kernels 3.15 to 5.7, whose statx has
// none), or none at all (devices compared, as before 3.15). For tests.
enum class eMountIds { Statx, FdInfo, None };
void UseMountIds(eMountIds from);

// Why a place is not taken as the program's own (UTF-8), from the errno of
// OpenOwnFolder or OpenOwnSubfolder or the error of a Refused MakePrivate:
// "символическая ссылка", "не папка", "принадлежит другому пользователю",
// "в её месте смонтирована другая папка", "нет прав на доступ", "на диске
// не осталось места", ...; always Russian ("ошибка системы <code>" for a
// reason it does not word).
std::string PrivatePlaceRefusal(int error);

// Creates the folder and every missing folder above it, each new one with
// mode 0700; folders that exist are left as they are. True when the path is
// a folder of the user afterwards; a symbolic link or a folder of another
// user in its place gives false with errno as OpenOwnFolder sets it.
bool CreatePrivateFolder(const std::wstring& path);

// Creates an empty file with mode 0600 when nothing exists at the path; an
// existing file is left as it is. True when a regular file is there
// afterwards.
bool CreatePrivateFile(const std::wstring& path);

// Takes group and other access away from an existing file or folder (the
// owner's access stays). A symbolic link in its place, anything that is
// neither a file nor a folder, or one of another user is Refused (error:
// ELOOP, EINVAL or EPERM) and left as it is: its mode is never changed.
struct PrivateModeResult {
    enum Kind { Missing, AlreadyPrivate, Tightened, Failed, Refused };
    Kind kind = Missing;
    mode_t before = 0;  // the permission bits found
    mode_t after = 0;   // the permission bits it has afterwards
    int error = 0;      // errno of a failed change
};
PrivateModeResult MakePrivate(const std::wstring& path);
