// Qt looks into its runtime folder ($XDG_RUNTIME_DIR) while the application
// object starts, and warns "QStandardPaths: XDG_RUNTIME_DIR not set" on every
// start where no desktop session set the variable. For that start the
// program names a private folder of its own: "Runtime" in the data folder
// (mode 0700). Afterwards the environment is put back, so the programs the
// client starts later (the updater, the desktop's viewers) see the
// environment it was given, and the single-instance check of a client they
// start keeps its folder.
#pragma once

#include <string>

class CQtRuntimeFolderScope {
public:
    // Names the folder when the variable is not set (or empty); a runtime
    // folder of the session is left alone.
    explicit CQtRuntimeFolderScope(const std::wstring& dataFolder);
    ~CQtRuntimeFolderScope() { Restore(); }
    CQtRuntimeFolderScope(const CQtRuntimeFolderScope&) = delete;
    CQtRuntimeFolderScope& operator=(const CQtRuntimeFolderScope&) = delete;

    // Takes the variable away again (once).
    void Restore();
    // The folder named; empty when the session's own serves or the folder
    // could not be made private (Qt then warns as before).
    const std::string& Folder() const { return m_folder; }

private:
    std::string m_folder;
    bool m_named = false;
    bool m_wasSet = false;  // set, but empty
};
