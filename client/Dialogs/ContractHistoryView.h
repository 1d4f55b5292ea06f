// Dialog 204 "История договоров": the contracts of one counterparty; the
// selected contract's text opens in the PDF viewer.
#pragma once

#include <QDialog>

#include <string>

#include "Dialogs/CompanyDlgSupport.h"
#include "Dialogs/GridCtrl.h"
#include "Dialogs/company/CompanyCard.h"

class CKVContractHistoryView : public QDialog {
    Q_OBJECT
public:
    CKVContractHistoryView(QWidget* parent, const CKVCompanyServices& services, int idCompany);

    // The grid again for the counterparty ("GetContractHistoryView.sql").
    void LoadHistory();
    // The GUID of the selected row; empty without one.
    std::wstring GetSelectedContractGuid() const;
    void OnViewContract();
    CKVContractHistoryViewGrid* GridCtrl() const { return m_grid; }

    int m_IdCompany;

private:
    const CKVCompanyServices& m_services;
    CKVContractHistoryViewGrid* m_grid;
};
