// Dialog 180 "Банковские реквизиты": the bank accounts of one company, with
// refresh, add, delete and make-current; and dialog 174 "Добавление
// банковских реквизитов" with its BIC look-up. Every portal request runs on
// a worker under the program's portal-run guard. The rules are in
// Dialogs/company/BankAccounts.h.
#pragma once

#include <QDialog>

#include <functional>
#include <memory>

#include "Dialogs/CompanyDlgSupport.h"
#include "Dialogs/GridCtrl.h"
#include "Dialogs/acts/ActsModel.h"
#include "Dialogs/company/BankAccounts.h"

class QAction;
class QLabel;
class QLineEdit;
class QMenuBar;
class QPushButton;
class QToolBar;

class CKVBankAccountAddDlg : public QDialog {
    Q_OBJECT
public:
    CKVBankAccountAddDlg(QWidget* parent, const CKVCompanyServices& services, int idCompany);
    ~CKVBankAccountAddDlg() override;

    void OnFillByBic();
    void OnSave();
    CKVBankAccountFields Fields() const;
    QLineEdit* Edit(int id) const;
    bool IsWorking() const { return m_working; }

Q_SIGNALS:
    void WorkDone();

protected:
    void reject() override;

private:
    void SetWorking(bool working);
    // Reads the company's accounts from the portal again (on a worker), then
    // saves once more when that succeeded.
    void RefreshThenSave();

    const CKVCompanyServices& m_services;
    int m_IdCompany;
    bool m_working = false;
    QLineEdit* m_bic = nullptr;
    QLineEdit* m_name = nullptr;
    QLineEdit* m_address = nullptr;
    QLineEdit* m_correspondent = nullptr;
    QLineEdit* m_settlement = nullptr;
    CKVWindowWorkers m_workers{this};
};

class CKVCompanyBankAccountViewDlg : public CKVDataWindow {
    Q_OBJECT
public:
    CKVCompanyBankAccountViewDlg(QWidget* parent, const CKVCompanyServices& services, int idCompany);
    ~CKVCompanyBankAccountViewDlg() override;

    void OnRefresh();
    void OnAdd();
    void OnDelete();
    void OnMakeCurrent();
    void ReloadAccounts();

    CKVBankAccountsModel& Model() { return *m_model; }
    CKVCompanyBankAccountViewGrid* GridCtrl() const { return m_grid; }
    // Runs the add dialog (tests fill it instead).
    std::function<int(CKVBankAccountAddDlg&)> runAddDialog;

    bool m_Changed = false;

Q_SIGNALS:
    void WorkDone();

private:
    int SelectedRow() const;
    void EnableControls(bool enable) override;
    // Delete and make-current work on the selected row: off without one.
    void UpdateRowCommands();
    // changeDone: the change the refresh follows (RunRefresh).
    void StartRefresh(std::shared_ptr<CPortalRunTicket> ticket, std::wstring changeDone = {});
    // outcomeUnknown: the change failed without an answer that says so.
    void AfterChange(ePortalOutcome outcome, bool outcomeUnknown, const std::wstring& failure,
                     std::shared_ptr<CPortalRunTicket> ticket);
    // A change sent to the portal on a worker under a portal-run ticket named
    // runName; the window waits, then AfterChange shows the outcome.
    void SendChange(const wchar_t* runName,
                    std::function<ePortalOutcome(CKVWebService& web, SQLite::Database* db)> request);

    const CKVCompanyServices& m_services;
    CKVCompanyBankAccountViewGrid* m_grid;
    std::unique_ptr<CKVBankAccountsModel> m_model;
    QAction* m_delete = nullptr;
    QAction* m_makeCurrent = nullptr;
};
