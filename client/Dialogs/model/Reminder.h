// The act notifications: when the data refresh marked new acts or acts whose
// status changed (isShow = 1 in ProdActList_Log or GuidProdAct_Log), the main
// window shows a pop-up with a link; the link clears the marks and opens the
// acts. A pop-up that closes by itself leaves the marks for the next time.
#pragma once

#include <functional>
#include <string>

namespace SQLite {
class Database;
}

class CKVReminder {
public:
    // Which marks the link clears.
    enum eAcknowledge { NewActs = 0, ChangedActs = 1, BothActs = 2 };

    explicit CKVReminder(SQLite::Database* db = nullptr) : m_Db(db) {}

    void ShowNewActs();
    void ShowChangedActs();
    void ShowPopup(const std::wstring& title, const std::wstring& text, const std::wstring& link, int kind);

    void ClearNewActsMarks();
    void ClearChangedActsMarks();
    // The pop-up's link: clears the marks of the last pop-up's kind and opens
    // the acts; nothing without a parent window.
    void OnLinkClicked();

    // Set by the main window: shows the pop-up (title, text, link text).
    std::function<void(const std::wstring&, const std::wstring&, const std::wstring&)> showPopup;
    // Set by the main window: opens the acts.
    std::function<void()> openActs;
    // The main window is there to parent the pop-up.
    bool hasParent = false;

    const std::wstring& Title() const { return m_Title; }
    const std::wstring& Text() const { return m_Text; }
    int Kind() const { return m_Kind; }

private:
    void Execute(const char* sql);

    SQLite::Database* m_Db;
    std::wstring m_Text;
    std::wstring m_Title;
    int m_Kind = BothActs;
};
