// The open and save file dialogs as the program's windows use them: filters
// in order, a default extension, an initial file name and the dialog flags
// are set, DoModal asks the user through the desktop seam
// (platform/FileDialogs.h), and the chosen path is read afterwards.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/FileDialogs.h"

class QWidget;

class IDialog {
public:
    IDialog();
    virtual ~IDialog() = default;

    // Empty strings, the default flags (OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT),
    // no filters, no choice.
    void Reset();

    // Appends a (description, pattern) pair; returns the number of filters.
    int AddFilter(const std::wstring& description, const std::wstring& pattern);
    // "description|pattern|" for every filter, in the order added.
    std::wstring GetFilterText() const;
    const std::vector<std::pair<std::wstring, std::wstring>>& GetFilters() const { return m_filters; }

    void SetDefExt(const std::wstring& extension) { m_defExt = extension; }
    const std::wstring& GetDefExt() const { return m_defExt; }
    // The caller may set the initial file name through the reference.
    std::wstring& GetInitialFileName() { return m_initialFileName; }
    void SetFlags(uint32_t flags) { m_flags = flags; }
    uint32_t GetFlags() const { return m_flags; }
    void SetParent(QWidget* parent) { m_parent = parent; }

    // The chosen full path and file name; empty unless the last DoModal
    // returned IDOK.
    std::wstring GetPathName() const { return m_pathName; }
    std::wstring GetFileName() const { return m_fileName; }
    // 1-based index of the filter chosen with the path; 0 unless IDOK.
    int GetFilterIndex() const { return m_filterIndex; }

    // Shows the dialog: IDOK, IDCANCEL, or -1 when it could not be shown.
    virtual int DoModal() = 0;

protected:
    int Run(bool save);

private:
    std::wstring m_defExt;
    std::wstring m_initialFileName;
    uint32_t m_flags = 0;
    std::wstring m_pathName;
    std::wstring m_fileName;
    int m_filterIndex = 0;
    std::vector<std::pair<std::wstring, std::wstring>> m_filters;
    QWidget* m_parent = nullptr;
};

class CSaveFileDialog : public IDialog {
public:
    int DoModal() override { return Run(true); }
};

class CLoadFileDialog : public IDialog {
public:
    int DoModal() override { return Run(false); }
};
