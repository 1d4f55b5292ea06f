// Dialog 138 "Акты": the acts of completed work with their lines, filtered by
// state, counterparty and date; the refresh from the portal and the signing
// through the EDI service on workers, each under the program's portal-run
// guard; printing the act or its invoice through the PDF viewer and the
// export of the act as XML. The rules are in Dialogs/acts/ActsModel.h.
#pragma once

#include <QDialog>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Dialogs/DataWindow.h"
#include "Dialogs/GridCtrl.h"
#include "Dialogs/WindowWorkers.h"
#include "Dialogs/acts/ActSigning.h"
#include "Dialogs/acts/ActsModel.h"

class CKVBCGPDateTimeCtrlEx;
class CKVSecretStore;
class CKVSettings;
class CKVTablesList;
class CKVWebService;
class CSbisService;
class QAction;
class QComboBox;
class QLabel;
class QMenuBar;
class QPushButton;
class QSplitter;
class QToolBar;
class CPdfViewerDlg;
namespace SQLite {
class Database;
}

struct CKVActsServices {
    CKVWebService* web = nullptr;
    CKVSettings* settings = nullptr;
    CKVSecretStore* store = nullptr;
    SQLite::Database* db = nullptr;              // the program's when null
    CKVResourceDataWorker* resources = nullptr;  // the program's when null
    CKVTablesList* tables = nullptr;
    // Called on each new EDI client (tests point it at their CA).
    std::function<void(CSbisService&)> prepareSbis;
    // Runs a PDF viewer modally (tests look at it instead).
    std::function<void(CPdfViewerDlg&)> runViewer;
};

class CKVActsDlg : public CKVDataWindow {
    Q_OBJECT
public:
    CKVActsDlg(QWidget* parent, CKVActsServices services);
    ~CKVActsDlg() override;

    // Commands.
    void OnRefresh();
    void OnSign();
    void OnPrintAct();
    void OnPrintInvoice();
    void OnExport();

    bool IsBusy() const { return m_refreshButton.Animation().IsBusy(); }
    CKVActsModel& Model() { return *m_model; }
    CKVActsMainGrid* MainGrid() const { return m_mainGrid; }
    CKVActsDetailsGrid* DetailsGrid() const { return m_detailsGrid; }
    QLabel* StatusLine() const { return m_status; }

Q_SIGNALS:
    // A refresh or a signing has handed its result back.
    void WorkDone();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void BuildControls();
    void SelectFirstAct();
    // The grid's selection changed: the act of the live selection, or none.
    void OnGridSelection();
    void OnActSelected(int row);
    // The act of the grid's live selection, with the status line and the
    // commands brought up to it; false when no act is selected.
    bool LiveSelectedAct(CKVActRecord& act);
    void ShowStatus();
    void UpdateSignButton();
    void AfterFilter();
    void EnableControls(bool enable) override;
    void FinishRefresh(bool ok);
    void FinishSigning(const CKVActSignOutcome& outcome);
    void ShowDocument(const char* table, const std::wstring& namePrefix, const std::wstring& captionPrefix, bool stamp);
    int64_t PickedDay(CKVBCGPDateTimeCtrlEx* picker) const;

    CKVActsServices m_services;
    CKVActsMainGrid* m_mainGrid;
    CKVActsDetailsGrid* m_detailsGrid;
    std::unique_ptr<CKVActsModel> m_model;
    QAction* m_sign = nullptr;
    QAction* m_printAct = nullptr;
    QAction* m_printInvoice = nullptr;
    QAction* m_export = nullptr;
    CKVBCGPDateTimeCtrlEx* m_from = nullptr;
    CKVBCGPDateTimeCtrlEx* m_to = nullptr;
    QComboBox* m_statusCombo = nullptr;
    QComboBox* m_companyCombo = nullptr;
    QLabel* m_status = nullptr;
    QSplitter* m_splitter = nullptr;
    bool m_controlsEnabled = true;
    bool m_settingUp = false;
};
