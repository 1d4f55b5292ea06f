// Dialog 193 "Реквизиты": the pharmacy's counterparties. The refresh from
// the portal and the contract conclusion run on workers under the program's
// portal-run guard; the card of a company opens from here. The rules are in
// Dialogs/company/CompanyModel.h.
#pragma once

#include <QDialog>

#include <memory>

#include "Dialogs/CompanyDlgSupport.h"
#include "Dialogs/GridCtrl.h"
#include "Dialogs/acts/ActsModel.h"
#include "Dialogs/company/CompanyModel.h"

class QAction;
class QLabel;
class QMenuBar;
class QPushButton;
class QToolBar;

class CKVCompanyViewDlgAndSelectForEdit : public CKVDataWindow {
    Q_OBJECT
public:
    CKVCompanyViewDlgAndSelectForEdit(QWidget* parent, CKVCompanyServices services);
    ~CKVCompanyViewDlgAndSelectForEdit() override;

    // Commands.
    void OnRefresh();
    void OnEdit();
    void OnConclude();

    // Reads the list again; the selected company stays selected (or, gone,
    // leaves nothing selected). After a failed command whose box the user
    // has seen (tellFailure false), a failure of the reading is only logged:
    // one box per failure.
    void ReloadGrid(bool tellFailure = true);
    bool IsBusy() const { return m_refreshButton.Animation().IsBusy(); }
    CKVCompanyViewModel& Model() { return *m_model; }
    CKolvaneCompanyViewGrid* GridCtrl() const { return m_grid; }

    // Opens the card of a company (tests replace it).
    std::function<void(int idCompany)> openCard;

Q_SIGNALS:
    // A refresh or a conclusion has handed its result back.
    void WorkDone();

private:
    void BuildControls();
    // The commands as the live selection allows them.
    void FollowSelection();
    void UpdateCommands();
    void EnableControls(bool enable) override;
    // changeDone: the change the refresh follows (RunRefresh).
    void StartRefresh(std::shared_ptr<CPortalRunTicket> ticket, std::wstring changeDone = {});
    int SelectedRow() const;

    CKVCompanyServices m_services;
    CKolvaneCompanyViewGrid* m_grid;
    std::unique_ptr<CKVCompanyViewModel> m_model;
    QAction* m_edit = nullptr;
    QAction* m_conclude = nullptr;
    QLabel* m_status = nullptr;
};
