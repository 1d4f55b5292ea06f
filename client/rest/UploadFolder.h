// The upload folder under the data folder, which holds an upload's private
// copy of an export and its spool: the program's own, private like the data
// folder's other folders.
#pragma once

#include <cstdint>
#include <string>

#include "shared/FileUtils.h"  // IsNoRoomError, NoRoomInFolderText

// The start of the name of an upload's spool file in the folder, until its
// maker takes it out of the folder (at once).
constexpr char kUploadSpoolPrefix[] = "KolvaneUpload";

// Makes the folder ready for the upload's files: created (0700) when
// missing; an existing one whose mode lets others in is made 0700 (logged).
// A symbolic link, a file or a folder of another user in its place is
// refused, never followed or changed. A folder mounted in its place is used
// with its mode as it is (a warning in the log, once a run for the folder). False with the reason (Russian).
bool PrepareUploadFolder(const std::wstring& folder, std::wstring& why);

// The room free for the user on the folder's file system, in bytes; false
// (errno set) when it cannot be told.
bool FreeRoomOf(const std::wstring& folder, uint64_t& bytes);
// The user's text of an upload that does not fit the folder (Russian): the
// folder, the room it needs (`atLeast`: no less than that) and the room free
// now. Nothing was posted: the upload fails before its first portion.
std::wstring NoRoomText(const std::wstring& folder, uint64_t needed, bool atLeast);
