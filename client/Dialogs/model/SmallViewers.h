// The state of the small viewers, free of any window: the list choice
// (items, whether a double click chooses, the chosen index) and the
// progress window (texts, position, the cancel request other threads read).
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct CListItem {
    std::wstring text;   // the entry
    std::wstring value;  // the line under it
    int image = -1;      // image index, -1 = none
};

class CListChoice {
public:
    std::shared_ptr<CListItem> AddItem(const std::wstring& text, const std::wstring& value);
    const std::vector<std::shared_ptr<CListItem>>& Items() const { return m_items; }

    bool m_DoubleClickChooses = true;
    int m_ChosenIndex = -1;  // the selected entry; read it only after OK

    // The user's actions; true when the dialog closes with OK.
    void Select(int index);
    bool DoubleClick(int index);
    bool Save() const { return m_ChosenIndex >= 0 && m_ChosenIndex < static_cast<int>(m_items.size()); }

private:
    std::vector<std::shared_ptr<CListItem>> m_items;
};

// What the progress window shows. Set from any thread; the window reads it.
class CProgressState {
public:
    void SetHeader(const std::wstring& text);
    void SetMessage(const std::wstring& text);
    void SetOperation(const std::wstring& prefix, const std::wstring& text);
    // total 0: busy, no known end.
    void SetProgress(uint64_t done, uint64_t total);

    std::wstring Header() const;
    std::wstring Message() const;
    // The prefix followed by the operation text.
    std::wstring OperationLine() const;
    // 0..1000 of the bar; -1 while no end is known.
    int Permille() const;

    void RequestCancel() { m_cancel = true; }
    bool IsCancelRequested() const { return m_cancel; }
    void ResetCancel() { m_cancel = false; }

private:
    mutable std::mutex m_lock;
    std::wstring m_header;
    std::wstring m_message;
    std::wstring m_operationPrefix;
    std::wstring m_operation;
    uint64_t m_done = 0;
    uint64_t m_total = 0;
    std::atomic<bool> m_cancel{false};
};
