// The upload folder under the data folder, which holds an upload's private
// copy of an export and its spool: the program's own, private like the data
// folder's other folders.
#pragma once

#include <string>

// Makes the folder ready for the upload's files: created (0700) when
// missing; an existing one whose mode lets others in is made 0700 (logged).
// A symbolic link, a file or a folder of another user in its place is
// refused, never followed or changed. A folder mounted in its place is used
// with its mode as it is (logged). False with the reason (Russian).
bool PrepareUploadFolder(const std::wstring& folder, std::wstring& why);
