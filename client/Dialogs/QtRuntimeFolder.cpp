/*
 * Points XDG_RUNTIME_DIR at a private folder while a scope object lives or until Restore is
 * called. The constructor acts only when the variable is unset or empty and the folder passes
 * MakeRuntimeFolder, and Restore undoes only what the constructor did.
 */
#include "Dialogs/QtRuntimeFolder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "Logger.h"
#include "shared/PrivateFiles.h"
#include "shared/TextConv.h"

namespace {

constexpr const char* kVariable = "XDG_RUNTIME_DIR";

// What Qt takes as a runtime folder: a folder (not a link to one) of this
// user that only the user can enter.
bool MakeRuntimeFolder(const std::string& path)
{
    if (!CreatePrivateFolder(Utf8ToWide(path)))
        return false;
    // lstat does not follow a link at the end of the path, so a link put in the folder's place
    // fails the directory test.
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return false;
    return (st.st_mode & 07777) == kPrivateFolderMode || ::chmod(path.c_str(), kPrivateFolderMode) == 0;
}

}  // namespace

CQtRuntimeFolderScope::CQtRuntimeFolderScope(const std::wstring& dataFolder)
{
    const char* session = std::getenv(kVariable);
    if ((session && *session) || dataFolder.empty())
        return;
    std::string folder = WideToUtf8(dataFolder);
    if (folder.back() != '/')
        folder += '/';
    folder += "Runtime";
    if (!MakeRuntimeFolder(folder)) {
        CLogger::Warning(Utf8ToAnsi("Qt's runtime folder " + folder + " cannot be made private"));
        return;
    }
    // Tells an empty variable from an absent one, so that Restore can bring back the right state.
    m_wasSet = session != nullptr;
    if (::setenv(kVariable, folder.c_str(), 1) != 0)
        return;
    m_folder = folder;
    m_named = true;
}

void CQtRuntimeFolderScope::Restore()
{
    if (!m_named)
        return;
    // Cleared first, so the destructor leaves the environment alone after an explicit Restore.
    m_named = false;
    if (m_wasSet)
        ::setenv(kVariable, "", 1);
    else
        ::unsetenv(kVariable);
}
