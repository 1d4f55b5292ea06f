// Dialog 140 "Контрагент": the card of one counterparty with its pages
// "Общие" (requisites and bank details) and "Договор" (the contract as a
// rendered PDF, concluding or terminating it, its history and print). The
// save and the contract commands run on workers under the program's
// portal-run guard. The rules are in Dialogs/company/CompanyCard.h.
#pragma once

#include <QDialog>
#include <QWidget>

#include <memory>

#include "Dialogs/CompanyDlgSupport.h"
#include "Dialogs/acts/ActsModel.h"
#include "Dialogs/company/CompanyCard.h"

class CPdfViewerhWnd;
class QAction;
class QBuffer;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenuBar;
class QPdfDocument;
class QPushButton;
class QTabWidget;
class QToolBar;
class QToolButton;
class CKVCopmanyDlg;

// Page "Общие".
class CKVCompanyTab1 : public QWidget {
    Q_OBJECT
public:
    CKVCompanyTab1(CKVCopmanyDlg* card, CKVCompanyCard& model, const CKVCompanyServices& services);
    void Fill(const CKVCompanyCardValues& values);
    void Take(CKVCompanyCardValues& values) const;
    void OnBrowseAddress(QLineEdit* edit);
    void OnOtherBankDetails();
    QLineEdit* Edit(int id) const;

private:
    QLineEdit* AddEdit(class QGridLayout* grid, int row, int labelId, int id, const QString& label, bool browse,
                       bool readOnly);

    CKVCopmanyDlg* m_card;
    CKVCompanyCard& m_model;
    const CKVCompanyServices& m_services;
    QGroupBox* m_individual = nullptr;
    QPushButton* m_otherBank = nullptr;
};

// Page "Договор".
class CKVCompanyTab2 : public QWidget {
    Q_OBJECT
public:
    CKVCompanyTab2(CKVCopmanyDlg* card, CKVCompanyCard& model, const CKVCompanyServices& services);
    ~CKVCompanyTab2() override;
    void UpdateState(bool contractSigned);
    void LoadContractPdf();
    void OnConcludeOrTerminate();
    void OnHistory();
    void OnPrint();
    bool ContractSigned() const { return m_signed; }
    const std::vector<uint8_t>& ContractBytes() const { return m_bytes; }
    CPdfViewerhWnd* PageView() const { return m_view; }

private:
    CKVCopmanyDlg* m_card;
    CKVCompanyCard& m_model;
    const CKVCompanyServices& m_services;
    bool m_signed = false;
    std::vector<uint8_t> m_bytes;
    QPdfDocument* m_document = nullptr;
    std::unique_ptr<QBuffer> m_buffer;
    CPdfViewerhWnd* m_view = nullptr;
    QLabel* m_state = nullptr;
    QPushButton* m_conclude = nullptr;
};

class CKVCopmanyDlg : public CKVDataWindow {
    Q_OBJECT
public:
    CKVCopmanyDlg(QWidget* parent, CKVCompanyServices services, int idCompany);
    ~CKVCopmanyDlg() override;

    // Commands.
    void OnRefresh();
    void OnSave();
    void OnMarkRead();
    void OnBrowseComment();

    // The values of the card and its pages.
    CKVCompanyCardValues Values() const;
    CKVCompanyCard& Model() { return m_model; }
    CKVCompanyTab1* Tab1() const { return m_tab1; }
    CKVCompanyTab2* Tab2() const { return m_tab2; }

    // The refresh of the card after a contract command (takes over the ticket).
    // changeDone: the change the refresh follows (RunRefresh).
    void StartRefresh(std::shared_ptr<CPortalRunTicket> ticket, std::wstring changeDone = {});
    // Called by the pages around their nested dialogs and portal requests.
    void DisconnectSlots();
    void ReconnectSlots();
    void SetWorking(bool working);
    const CKVCompanyServices& Services() const { return m_services; }

Q_SIGNALS:
    // A refresh, a save or a contract command has handed its result back.
    void WorkDone();

private:
    void BuildControls();
    void Reload();
    // The card's state from the database (after a read-back), the values
    // typed in the window left as they are.
    void ReloadState();
    // A card sent without a known outcome and not read since: read from the
    // portal first, then saved.
    void ReadBackThenSave();
    void UpdateLink();
    void EnableControls(bool enable) override;
    void ApplyNetClientRestrictions();

    CKVCompanyServices m_services;
    CKVCompanyCard m_model;
    QAction* m_saveAction = nullptr;
    QAction* m_closeAction = nullptr;
    QLineEdit* m_name = nullptr;
    QLineEdit* m_inn = nullptr;
    QLineEdit* m_kpp = nullptr;
    QLineEdit* m_code = nullptr;
    QLineEdit* m_ogrn = nullptr;
    QLineEdit* m_comment = nullptr;
    QToolButton* m_commentBrowse = nullptr;
    QComboBox* m_tax = nullptr;
    QPushButton* m_link = nullptr;
    QTabWidget* m_pages = nullptr;
    CKVCompanyTab1* m_tab1 = nullptr;
    CKVCompanyTab2* m_tab2 = nullptr;
    QPushButton* m_save = nullptr;
    QLabel* m_status = nullptr;
    bool m_filling = false;
};
