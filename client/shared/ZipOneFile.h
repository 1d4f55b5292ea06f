// Packs one file into a ZIP archive beside the processed source.
#pragma once

#include <string>

// Adds the file (its name and extension, without any folder, stored in code
// page 866 byte for byte and not flagged as UTF-8) to the archive, deflated
// at level 9. An existing archive is opened and an entry of the same name
// replaced; a missing archive is created. The new archive is written beside
// the old one and replaces it at the end. True only when the archive was
// opened, the file added and the archive written; every failure is logged
// (with the library's own message where it comes from the library), and a
// failure leaves an existing archive as it was. With `namedAs`, the entry
// takes that path's name and extension instead of the source's (a private
// copy archived under the name of the file it was copied from).
bool ZipOneFile(const std::wstring& sourcePath, const std::wstring& archivePath, const std::wstring& namedAs = {});

// Removes what an interrupted ZipOneFile (a killed process, a power loss)
// left in the folder beside archives whose names begin with the prefix: the
// draft "<archive>.tmp-<pid>-<n>" and the archive library's temporary copy
// of it, "<draft>.XXXXXX", of a process that no longer runs. Drafts of a
// running process (this one included) stay. The number of files removed;
// a file that cannot be removed is logged.
size_t RemoveStaleArchiveDrafts(const std::wstring& folder, const std::wstring& archiveNamePrefix);
