// Fills a dialog's controls from SQL queries on the program's database. The
// dialog registers its query texts (AddQuery), binds result columns to
// controls under group names, and refreshes a group to fill all of its
// controls in one pass, one statement per query. The binder never writes.
//
// Controls are reached through small adaptors (one per control kind), so the
// binder itself knows no window library; Dialogs/QtBinderControls.h adapts
// Qt's combo boxes and line edits.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "SQLiteCpp/Database.h"
#include "SQLiteCpp/Statement.h"

class QWidget;

// A combo box as the binder fills it.
class IBoundComboBox {
public:
    virtual ~IBoundComboBox() = default;
    virtual const void* Control() const = 0;  // identity of the control
    virtual void ClearItems() = 0;
    virtual void AddItem(const std::wstring& text) = 0;
    virtual int ItemCount() const = 0;
    virtual void SelectItem(int index) = 0;
};

// An edit or masked edit as the binder fills it.
class IBoundTextControl {
public:
    virtual ~IBoundTextControl() = default;
    virtual void SetText(const std::wstring& text) = 0;
};

class ControlQueryBinder {
public:
    enum eKind { ComboBox = 0, Edit = 1, MaskEdit = 2 };
    enum eComboMode { ListMode = 0, SelectMode = 1 };

    // Queries run on the given connection; null means the program's one
    // (g_pDataBase) at the time of use.
    explicit ControlQueryBinder(SQLite::Database* database = nullptr);
    ~ControlQueryBinder();
    ControlQueryBinder(const ControlQueryBinder&) = delete;
    ControlQueryBinder& operator=(const ControlQueryBinder&) = delete;

    // Registers an SQL text (a statement in UTF-8 when prepared); ids run
    // 1, 2, 3 ... in order of registration and are never reused.
    int AddQuery(const std::wstring& sql);

    // List mode adds one item per row (the first row only unless allRows);
    // select mode selects the item whose index the column's integer holds.
    void AddComboBinding(const std::wstring& name, const std::wstring& column, std::unique_ptr<IBoundComboBox> combo,
                         int queryId, int mode, bool allRows);
    void AddEditBinding(const std::wstring& name, const std::wstring& column, std::unique_ptr<IBoundTextControl> edit,
                        int queryId);
    void AddMaskEditBinding(const std::wstring& name, const std::wstring& column,
                            std::unique_ptr<IBoundTextControl> edit, int queryId);

    // Fills every binding of the group (name compared ignoring letter case)
    // and returns the sum of the fills' results: the items a list fill
    // added, 1 for each edit that got a text. A combo box filled in list mode
    // is emptied first, so a second refresh shows the items once. With
    // releaseAfter the statements are released, so the next refresh sees
    // current data.
    //
    // A database error is caught here: the statements are released, the
    // error is shown to the user (platform/MessageBox.h) with the parent
    // given, kept for GetLastError, and the result is -1.
    int Refresh(bool releaseAfter, const std::wstring& name, QWidget* parent = nullptr);

    // The cached statement of a query, prepared and stepped once on first
    // use, and whether that step gave a row. Null for an empty query text.
    // Raises the database wrapper's error (SQLite::ExceptionThrow).
    SQLite::Statement* GetStatement(int queryId, bool& hasRow);

    void ReleaseStatements();
    // Deletes every binding and releases the statements (the registered
    // queries stay).
    void Clear();

    const std::wstring& GetLastError() const { return m_lastError; }
    size_t BindingCount() const { return m_bindings.size(); }

private:
    struct Binding {
        std::wstring name;
        std::wstring column;
        int queryId = -1;
        bool allRows = false;
        int kind = 3;
        int mode = 2;
        std::unique_ptr<IBoundComboBox> combo;
        std::unique_ptr<IBoundTextControl> text;
    };
    struct CachedStatement {
        std::unique_ptr<SQLite::Statement> statement;
        bool hasRow = false;
    };

    int FillCombo(Binding& binding);
    int FillText(Binding& binding);
    SQLite::Database& Connection() const;

    SQLite::Database* m_database;
    std::vector<Binding> m_bindings;
    int m_queryCounter = 0;
    std::vector<std::pair<int, std::wstring>> m_queries;
    std::map<int, CachedStatement> m_statements;
    std::wstring m_lastError;
};
