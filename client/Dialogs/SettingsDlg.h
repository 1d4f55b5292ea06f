// The settings dialog (dialog 133): a page selector on the left, the seven
// pages in the frame beside it, "Сохранить" and "Закрыть" on the footer. The
// pages edit the model's working copy; only "Сохранить" writes the live
// settings. Also the password change dialog (32913).
#pragma once

#include <QDialog>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <string>
#include <vector>

#include "Dialogs/SmallViewers.h"
#include "Dialogs/WindowWorkers.h"
#include "Dialogs/model/SettingsModel.h"
#include "platform/sigslot.h"

class CBCGPNumericEdit;
class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QTreeWidget;
class QTreeWidgetItem;

// Every settings saved by the settings dialog, program-wide: (settings saved
// before, live settings). The main window connects here to switch its LAN
// role; the first pointer lives only during the emission.
sigslot::signal2<CKVSettings*, CKVSettings*, sigslot::single_threaded>& SettingsSavedSignal();

// Opens the settings dialog modally over the running program's services at
// a page (1 to 7; any other number shows page 1).
void OpenSettingsDialog(QWidget* parent, int page);

// The password change dialog: the current password and the new one twice.
// The texts move into zeroing strings when "Изменить" is pressed; the fields
// are emptied when the dialog ends.
class CKVChangePwd : public QDialog {
public:
    enum { kChange = 1734, kCancel = 1735 };

    explicit CKVChangePwd(QWidget* parent = nullptr);
    ~CKVChangePwd() override;

    CKVChangePwdModel m_Model;
    QLineEdit* Edit(int id) const;

    // "Изменить" (button 1734 or Enter).
    void OnChange();

protected:
    void done(int result) override;

private:
    QLineEdit* m_old;
    QLineEdit* m_new;
    QLineEdit* m_confirm;
};

class CKVSettingsDlg;

// The pages. Each builds its controls from the model and keeps them in step
// with it; Refresh() sets what is enabled and the values the rules change.
class CKVSettingsPage : public QWidget {
public:
    CKVSettingsPage(CKVSettingsDlg* owner, int resourceId);
    virtual void Refresh() = 0;
    // The height the page needs to show all of its controls.
    virtual int FullHeight() const { return sizeHint().height(); }

protected:
    CKVSettingsModel& Model() const;
    CKVSettingsDlg* m_owner;
};

// Page 1: client code, portal password, the password change.
class CKVSettingsTab1 : public CKVSettingsPage {
public:
    explicit CKVSettingsTab1(CKVSettingsDlg* owner);
    void Refresh() override;
    // "Изменить": the change dialog, then the change through the portal on a
    // worker while the settings dialog shows it is busy.
    void OnChangePassword();

private:
    void OnChangeDone(const CKVPasswordChangeResult& result, const std::wstring& failure,
                      const esapi::SecureStringW& newPassword);

    QLineEdit* m_code;
    QLineEdit* m_password;
    QPushButton* m_change;
};

// Page 2: the exchange servers.
class CKVSettingsTab2 : public CKVSettingsPage {
public:
    explicit CKVSettingsTab2(CKVSettingsDlg* owner);
    void Refresh() override;
    void Fill();
    // The browse button: the memo editor on the chosen item, or a new item.
    void OnBrowse();

private:
    QListWidget* m_list;
    std::vector<QPushButton*> m_buttons;
};

// Page 3: the proxy.
class CKVSettingsTab3 : public CKVSettingsPage {
public:
    explicit CKVSettingsTab3(CKVSettingsDlg* owner);
    void Refresh() override;

private:
    QCheckBox* m_use;
    std::vector<QWidget*> m_details;
};

// Page 4: the EDI service.
class CKVSettingsTab4 : public CKVSettingsPage {
public:
    explicit CKVSettingsTab4(CKVSettingsDlg* owner);
    void Refresh() override;

private:
    QCheckBox* m_enabled;
    std::vector<QWidget*> m_inputs;
    std::vector<QWidget*> m_details;
};

// Page 5: the six upload kinds.
class CKVSettingsTab5 : public CKVSettingsPage {
public:
    explicit CKVSettingsTab5(CKVSettingsDlg* owner);
    void Refresh() override;
    // Fills the scheme lists from the model (after the loader editor ran).
    void FillLists();
    void OnEditLoaders(int type);
    // The six kinds scroll when the window is short; this is their height.
    int FullHeight() const override;

private:
    QWidget* m_body = nullptr;
    struct Kind {
        QComboBox* list = nullptr;
        QLabel* pathLabel = nullptr;
        QLineEdit* path = nullptr;
    };
    std::vector<Kind> m_kinds;
};

// Page 6: the LAN server.
class CKVSettingsTab6 : public CKVSettingsPage {
public:
    explicit CKVSettingsTab6(CKVSettingsDlg* owner);
    void Refresh() override;

private:
    QCheckBox* m_server;
    QLineEdit* m_secret;
};

// Page 7: the LAN client and the server search.
class CKVSettingsTab7 : public CKVSettingsPage {
public:
    explicit CKVSettingsTab7(CKVSettingsDlg* owner);
    void Refresh() override;
    // "Поиск": one search at a time on a worker, with its progress window.
    void OnFindServer();
    bool Searching() const { return static_cast<bool>(m_search); }
    CBCGPProgressDlgEx* ProgressWindow() const { return m_progress; }

private:
    void OnSearchFinished(std::vector<std::shared_ptr<CNetServerInfo>> found);

    QCheckBox* m_client;
    QLineEdit* m_host;
    CBCGPNumericEdit* m_port;
    QPushButton* m_find;
    QLineEdit* m_secret;
    std::shared_ptr<CKVServerSearch> m_search;
    QPointer<CBCGPProgressDlgEx> m_progress;
};

class CKVSettingsDlg : public QDialog {
public:
    enum { kSave = 1020, kClose = 1021, kFrame = 1018, kTasks = 394, kFooter = 1542 };

    explicit CKVSettingsDlg(CKVSettingsEnvironment env, QWidget* parent = nullptr);
    ~CKVSettingsDlg() override;

    // Set before the dialog opens: 1 to 7, or -1 (page 1).
    void SetStartPage(int page) { m_StartPage = page; }
    int m_StartPage = -1;

    CKVSettingsModel& Model() { return m_model; }
    // Shows a page (1 to 7), as its task in the selector does.
    void ShowPage(int page);
    int CurrentPage() const { return m_model.CurrentPage(); }
    CKVSettingsPage* Page(int page) const { return m_pages.at(static_cast<size_t>(page - 1)); }
    // Every page's enabled states and rule-driven values.
    void RefreshPages();

    // "Сохранить".
    void OnSave();

    // A portal request of a page is running: the dialog is disabled and
    // shows a busy bar; it cannot be closed meanwhile.
    void SetBusy(bool busy);
    bool IsBusy() const { return m_busy; }
    // The pages' workers (the password change, the server search).
    CKVWindowWorkers& Workers() { return m_workers; }

protected:
    void showEvent(QShowEvent* event) override;
    void reject() override;

private:
    CKVSettingsModel m_model;
    std::vector<CKVSettingsPage*> m_pages;
    QTreeWidget* m_tasks;
    QStackedWidget* m_frame;
    QProgressBar* m_busyBar;
    bool m_busy = false;
    bool m_started = false;
    CKVWindowWorkers m_workers{this};
};
