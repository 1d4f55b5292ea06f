/*
 * Moves query results into dialog controls by group name. Refresh walks the bindings in the order
 * they were added, and FillCombo and FillText get their rows from GetStatement, which caches one
 * stepped statement per query id. The shared rule is that a cached statement rests on its first
 * row between fills, so several controls can read different columns of it. Any code that steps a
 * statement further has to bring it back there.
 */
#include "Dialogs/model/ControlQueryBinder.h"

#include <set>

#include "KVStoreHelpers.h"
#include "SQLiteCpp/Exception.h"
#include "SQLiteCpp/Column.h"
#include "platform/MessageBox.h"
#include "shared/TextConv.h"

namespace {

// A NULL column becomes an empty string, so the control is blanked rather than left with its old
// text.
std::wstring ColumnText(const SQLite::Statement& statement, const std::wstring& column)
{
    const SQLite::Column value = statement.getColumn(WideToUtf8(column).c_str());
    if (value.isNull())
        return {};
    return Utf8ToWide(value.getString());
}

}  // namespace

ControlQueryBinder::ControlQueryBinder(SQLite::Database* database) : m_database(database)
{
    Clear();
}

ControlQueryBinder::~ControlQueryBinder()
{
    Clear();
}

// The connection is chosen at each call, so with a null m_database the global one may be opened
// after the binder was constructed.
SQLite::Database& ControlQueryBinder::Connection() const
{
    SQLite::Database* database = m_database ? m_database : g_pDataBase;
    if (!database)
        SQLite::Raise("ControlQueryBinder: no database connection.");
    return *database;
}

int ControlQueryBinder::AddQuery(const std::wstring& sql)
{
    ++m_queryCounter;
    m_queries.emplace_back(m_queryCounter, sql);
    return m_queryCounter;
}

// Takes ownership of the adaptor. A queryId of -1 is accepted and makes the binding inert:
// FillCombo returns 0 for it.
void ControlQueryBinder::AddComboBinding(const std::wstring& name, const std::wstring& column,
                                         std::unique_ptr<IBoundComboBox> combo, int queryId, int mode, bool allRows)
{
    Binding binding;
    binding.name = name;
    binding.column = column;
    binding.queryId = queryId;
    binding.allRows = allRows;
    binding.kind = ComboBox;
    binding.mode = mode;
    binding.combo = std::move(combo);
    m_bindings.push_back(std::move(binding));
}

void ControlQueryBinder::AddEditBinding(const std::wstring& name, const std::wstring& column,
                                        std::unique_ptr<IBoundTextControl> edit, int queryId)
{
    Binding binding;
    binding.name = name;
    binding.column = column;
    binding.queryId = queryId;
    binding.kind = Edit;
    binding.text = std::move(edit);
    m_bindings.push_back(std::move(binding));
}

void ControlQueryBinder::AddMaskEditBinding(const std::wstring& name, const std::wstring& column,
                                            std::unique_ptr<IBoundTextControl> edit, int queryId)
{
    AddEditBinding(name, column, std::move(edit), queryId);
    // back() is the binding that AddEditBinding has just appended. Both kinds are filled by
    // FillText.
    m_bindings.back().kind = MaskEdit;
}

// The returned pointer belongs to the cache and dies with ReleaseStatements. An id that was never
// registered gives null, like an empty text.
SQLite::Statement* ControlQueryBinder::GetStatement(int queryId, bool& hasRow)
{
    hasRow = false;
    auto cached = m_statements.find(queryId);
    if (cached != m_statements.end()) {
        hasRow = cached->second.hasRow;
        return cached->second.statement.get();
    }
    std::wstring sql;
    for (const auto& [id, text] : m_queries)
        if (id == queryId)
            sql = text;
    if (sql.empty())
        return nullptr;
    // The texts are wide (archive entries widened from the ANSI code page);
    // SQLite takes UTF-8.
    auto statement = std::make_unique<SQLite::Statement>(Connection(), WideToUtf8(sql));
    CachedStatement entry;
    // Stepped before it enters the cache, so a query that throws leaves no entry behind and is
    // prepared again next time.
    entry.hasRow = statement->executeStep();
    entry.statement = std::move(statement);
    hasRow = entry.hasRow;
    return m_statements.emplace(queryId, std::move(entry)).first->second.statement.get();
}

void ControlQueryBinder::ReleaseStatements()
{
    m_statements.clear();
}

void ControlQueryBinder::Clear()
{
    m_bindings.clear();
    ReleaseStatements();
}

int ControlQueryBinder::FillCombo(Binding& binding)
{
    if (!binding.combo || binding.queryId == -1)
        return 0;
    bool hasRow = false;
    SQLite::Statement* statement = GetStatement(binding.queryId, hasRow);
    if (!statement)
        return 0;
    if (binding.mode == ListMode) {
        // GetStatement has already stepped onto row one, and the loop steps before it reads. For a
        // three-row result the reset gives three items; without it the first row would be lost and
        // two added.
        statement->reset();
        int added = 0;
        while (statement->executeStep()) {
            binding.combo->AddItem(ColumnText(*statement, binding.column));
            ++added;
            if (!binding.allRows)
                break;
        }
        // The other bindings of this query go on reading its first row.
        statement->reset();
        // The query has been run again, so the cached flag is updated along with the position. The
        // entry exists because GetStatement put it there.
        m_statements[binding.queryId].hasRow = statement->executeStep();
        return added;
    }
    // Selecting adds no items, so this mode contributes 0 to the sum. The list binding of the same
    // combo box must be registered earlier, or there is nothing to select yet.
    if (binding.mode == SelectMode && hasRow) {
        const int index = statement->getColumn(WideToUtf8(binding.column).c_str()).getInt();
        binding.combo->SelectItem(index);
    }
    return 0;
}

int ControlQueryBinder::FillText(Binding& binding)
{
    if (!binding.text || binding.queryId == -1)
        return 0;
    bool hasRow = false;
    SQLite::Statement* statement = GetStatement(binding.queryId, hasRow);
    if (!statement || !hasRow)
        return 0;
    binding.text->SetText(ColumnText(*statement, binding.column));
    return 1;
}

int ControlQueryBinder::Refresh(bool releaseAfter, const std::wstring& name, QWidget* parent)
{
    const std::wstring group = ToLowerW(name);
    int sum = 0;
    try {
        // Lists are filled afresh: each combo box of the group that a list
        // binding fills is emptied once before the pass.
        std::set<const void*> emptied;
        // The set is keyed by the control, not the adaptor. Two list bindings on one combo box
        // clear it once and then append, so 3 rows and 2 rows give 5 items.
        for (Binding& binding : m_bindings)
            if (binding.kind == ComboBox && binding.mode == ListMode && binding.combo &&
                ToLowerW(binding.name) == group && emptied.insert(binding.combo->Control()).second)
                binding.combo->ClearItems();
        for (Binding& binding : m_bindings) {
            if (ToLowerW(binding.name) != group)
                continue;
            if (binding.kind == ComboBox)
                sum += FillCombo(binding);
            else if (binding.kind == Edit || binding.kind == MaskEdit)
                sum += FillText(binding);
        }
    } catch (const SQLite::ExceptionThrow& error) {
        // Controls filled before the error keep their new contents; only the sum is dropped.
        ReleaseStatements();
        m_lastError = Utf8ToWide(error.GetMessage());
        kv::platform::ShowMessage(DatabaseFailureText(L"Не удалось загрузить данные", error), L"Ошибка",
                                  kv::platform::eMessageIcon::Error, parent);
        return -1;
    }
    // If statements are kept, edits go on showing the row read earlier, and a statement resting on
    // a row can hold an SQLite read transaction open.
    if (releaseAfter)
        ReleaseStatements();
    return sum;
}
