/*
 * Announces new or changed acts through a callback and remembers the kind of the last pop-up. A
 * later click on the link uses that kind to choose which log tables have their marks reset, then
 * opens the acts.
 */
#include "Dialogs/model/Reminder.h"

#include <easylogging++.h>

#include <exception>

#include "SQLiteCpp/SQLiteCpp.h"

namespace {
const wchar_t kLinkText[] = L"Открыть акты";
}

void CKVReminder::ShowNewActs()
{
    ShowPopup(L"Поступили новые акты.", L"Есть новые акты. Откройте программу для просмотра подробностей.", kLinkText,
              BothActs);
}

void CKVReminder::ShowChangedActs()
{
    ShowPopup(L"Изменение актов.",
              L"Есть акты у которых изменился статус. Откройте программу для простомотра подробностей.", kLinkText,
              BothActs);
}

void CKVReminder::ShowPopup(const std::wstring& title, const std::wstring& text, const std::wstring& link, int kind)
{
    // Stored before the callback runs and even when none is set, because OnLinkClicked gets no
    // arguments and relies on it.
    m_Kind = kind;
    m_Text = text;
    m_Title = title;
    if (showPopup)
        showPopup(title, text, link);
}

void CKVReminder::Execute(const char* sql)
{
    // The global connection is looked up at each call, so one opened after construction is still
    // found.
    SQLite::Database* db = m_Db ? m_Db : g_pDataBase;
    if (!db)
        return;
    try {
        db->exec(sql);
    } catch (const std::exception& e) {
        // A failed update is only logged, so OnLinkClicked goes on to open the acts.
        CLOG(ERROR, "default") << e.what();
    } catch (const SQLite::ExceptionThrow& e) {
        CLOG(ERROR, "default") << e.what();
    }
}

void CKVReminder::ClearNewActsMarks()
{
    Execute("update ProdActList_Log set isShow = 0;");
}

void CKVReminder::ClearChangedActsMarks()
{
    Execute("update GuidProdAct_Log set isShow = 0;");
}

void CKVReminder::OnLinkClicked()
{
    if (!hasParent)
        return;
    // Both pop-ups above pass BothActs, so their link resets both tables.
    if (m_Kind == NewActs || m_Kind == BothActs)
        ClearNewActsMarks();
    if (m_Kind == ChangedActs || m_Kind == BothActs)
        ClearChangedActsMarks();
    if (openActs)
        openActs();
}
