/*
 * Collects the settings of a file dialog, passes them as one request to the platform's dialog
 * service and keeps the answer for the getters. Both dialog classes share Run and differ only in
 * its save flag. The choice is set or cleared on every run, so a cancelled dialog leaves no
 * earlier choice behind.
 */
#include "shared/FileDialog.h"

using namespace kv::platform;

IDialog::IDialog()
{
    Reset();
}

// The parent window is not part of the reset and stays set.
void IDialog::Reset()
{
    m_defExt.clear();
    m_initialFileName.clear();
    m_flags = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT;
    m_pathName.clear();
    m_fileName.clear();
    m_filterIndex = 0;
    m_filters.clear();
}

int IDialog::AddFilter(const std::wstring& description, const std::wstring& pattern)
{
    m_filters.emplace_back(description, pattern);
    return static_cast<int>(m_filters.size());
}

std::wstring IDialog::GetFilterText() const
{
    std::wstring text;
    for (const auto& [description, pattern] : m_filters)
        text += description + L"|" + pattern + L"|";
    return text;
}

int IDialog::Run(bool save)
{
    FileDialogRequest request;
    request.save = save;
    request.defaultExtension = m_defExt;
    request.initialFileName = m_initialFileName;
    request.flags = m_flags;
    request.filters = m_filters;
    request.parent = m_parent;
    FileDialogAnswer answer;
    try {
        answer = GetFileDialogs().Ask(request);
    } catch (...) {
        // An exception counts as a dialog that could not be shown and does not reach the caller of
        // DoModal.
        answer = FileDialogAnswer{-1, {}, 0};
    }
    if (answer.result == IDOK && !answer.path.empty()) {
        m_pathName = answer.path;
        const size_t slash = m_pathName.find_last_of(L'/');
        m_fileName = slash == std::wstring::npos ? m_pathName : m_pathName.substr(slash + 1);
        m_filterIndex = answer.filterIndex;
        return IDOK;
    }
    m_pathName.clear();
    m_fileName.clear();
    m_filterIndex = 0;
    if (answer.result == IDOK)  // an accepted dialog without a path is no choice
        return IDCANCEL;
    return answer.result == IDCANCEL ? IDCANCEL : -1;
}
