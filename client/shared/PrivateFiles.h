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

// Creates the folder and every missing folder above it, each new one with
// mode 0700; folders that exist are left as they are. True when the path is a
// folder afterwards.
bool CreatePrivateFolder(const std::wstring& path);

// Creates an empty file with mode 0600 when nothing exists at the path; an
// existing file is left as it is. True when a regular file is there
// afterwards.
bool CreatePrivateFile(const std::wstring& path);

// Takes group and other access away from an existing file or folder (the
// owner's access stays).
struct PrivateModeResult {
    enum Kind { Missing, AlreadyPrivate, Tightened, Failed };
    Kind kind = Missing;
    mode_t before = 0;  // the permission bits found
    mode_t after = 0;   // the permission bits it has afterwards
    int error = 0;      // errno of a failed change
};
PrivateModeResult MakePrivate(const std::wstring& path);
