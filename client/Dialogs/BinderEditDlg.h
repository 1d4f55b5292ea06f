// The loader editor (273), "Настройки загрузчиков": the list of loaders on the
// left, the name, loader type and data kind of the selected one on the
// right, its field mapping, the export and import of a scheme file, and
// "Сохранить" / "Закрыть". The editor works on its own copy of the schemes
// (Dialogs/model/BinderEdit.h) and writes the table only on "Сохранить".
#pragma once

#include <QDialog>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "Dialogs/model/BinderEdit.h"
#include "platform/sigslot.h"

class QAction;
class QComboBox;
class QLineEdit;
class QListWidget;
class QPushButton;

// The loader list with the buttons New (Insert), Delete (Delete), Move up
// (Alt+Up) and Move down (Alt+Down). Names are edited in the memo editor;
// each item carries its loader's ID.
class CBindersEditListBox : public QWidget {
public:
    explicit CBindersEditListBox(QWidget* parent = nullptr);

    // Appends an item and returns its index.
    int AddItem(const std::wstring& text, int64_t data);
    void SetItemText(int64_t data, const std::wstring& text);
    void SelectByData(int64_t data);
    // The selected item's data, -1 when none.
    int64_t SelectedData() const;
    int Count() const;
    std::wstring ItemText(int index) const;

    // What a name must satisfy: the reason a name is refused, or empty.
    std::function<std::wstring(const std::wstring& name, int64_t exceptData)> m_NameProblem;

    sigslot::signal0<> NameEditorClosed;
    sigslot::signal0<> ListChanged;
    sigslot::signal1<int> ItemAdded;                           // index of the new item; its handler sets the data
    sigslot::signal1<int64_t> SelectionChanged;                // data, -1 when none
    sigslot::signal2<int64_t, std::wstring> ItemTextChanged;   // data, new text
    sigslot::signal1<int64_t> ItemRemoving;                    // data

    // The commands of the buttons.
    void OnNew();
    void OnEdit();
    void OnDelete();
    void OnMove(int by);

    QListWidget* List() const { return m_list; }

private:
    // Runs the name editor; false when it was not confirmed or the name was
    // refused.
    bool EditName(std::wstring& name, int64_t exceptData);
    // The current row while it is selected (a Ctrl+click takes the selection
    // off and leaves it current); -1 otherwise.
    int SelectedRow() const;
    // Tells the selected item's data; `changedOnly` when only a change is news.
    void NotifySelection(bool changedOnly);

    QListWidget* m_list;
    int64_t m_notified = -1;
};

class CKVBinderEditDlg : public QDialog, public sigslot::has_slots<> {
public:
    enum {
        kCmdExport = 32904,
        kCmdImport = 32905,
        kCmdClose = 32906,
    };

    // On the program's database, or on a given one.
    explicit CKVBinderEditDlg(QWidget* parent = nullptr);
    CKVBinderEditDlg(QWidget* parent, SQLite::Database& db);
    ~CKVBinderEditDlg() override;

    // The loader to show first (-1: none); set before the window opens.
    int m_PreselectedId = -1;

    CBinderEditModel& Model() { return *m_model; }
    CBindersEditListBox* ListBox() const { return m_listBox; }
    QAction* Action(int id) const;

    void OnSave();
    void OnExport();
    void OnImport();
    void OnFieldMapping();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void Build();
    void FillList();
    void ShowScheme(int64_t id);
    void OnItemAdded(int index);
    void OnItemTextChanged(int64_t id, std::wstring text);
    void OnItemRemoving(int64_t id);
    void OnNameEditorClosed() {}

    std::unique_ptr<CBinderEditModel> m_model;
    CBindersEditListBox* m_listBox = nullptr;
    QLineEdit* m_name = nullptr;
    QComboBox* m_loader = nullptr;
    QComboBox* m_type = nullptr;
    QPushButton* m_fields = nullptr;
    bool m_filled = false;
    bool m_showing = false;  // the controls are being set from the model
};
