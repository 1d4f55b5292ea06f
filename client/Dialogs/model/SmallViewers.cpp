/*
 * Keeps a checked list selection, and a progress display that worker threads write while a window
 * reads it. The progress setters and getters share one mutex, and texts are returned as copies, so
 * a later write cannot change what a reader holds. Values that belong together, prefix with
 * operation and done with total, are set and read under a single lock.
 */
#include "Dialogs/model/SmallViewers.h"

std::shared_ptr<CListItem> CListChoice::AddItem(const std::wstring& text, const std::wstring& value)
{
    auto item = std::make_shared<CListItem>();
    item->text = text;
    item->value = value;
    m_items.push_back(item);
    return item;
}

void CListChoice::Select(int index)
{
    m_ChosenIndex = index >= 0 && index < static_cast<int>(m_items.size()) ? index : -1;
}

bool CListChoice::DoubleClick(int index)
{
    // An index outside the list clears the selection, so Save then returns false.
    Select(index);
    return m_DoubleClickChooses && Save();
}

void CProgressState::SetHeader(const std::wstring& text)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_header = text;
}

void CProgressState::SetMessage(const std::wstring& text)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_message = text;
}

void CProgressState::SetOperation(const std::wstring& prefix, const std::wstring& text)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_operationPrefix = prefix;
    m_operation = text;
}

void CProgressState::SetProgress(uint64_t done, uint64_t total)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_done = done;
    m_total = total;
}

std::wstring CProgressState::Header() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_header;
}

std::wstring CProgressState::Message() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_message;
}

std::wstring CProgressState::OperationLine() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_operationPrefix + m_operation;
}

int CProgressState::Permille() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_total == 0)
        return -1;
    // Clamped, so 250 done of 200 gives 1000 and not 1250.
    const uint64_t done = m_done > m_total ? m_total : m_done;
    // Multiplied as floating point because done * 1000 could overflow 64 bits; 1 of 3 gives 333.
    return static_cast<int>(static_cast<long double>(done) * 1000 / m_total);
}
