// The bonus view "Накопления" (dialog 220): a menu "Действия" and a toolbar
// with refresh (F5) and print (Ctrl+P), two pages (accrued bonuses by
// counterparty, unpaid bonuses by producer) and a status strip with the
// close button. The refresh runs the portal's full data refresh on a worker
// while the refresh button turns; it needs the program's portal-run guard.
#pragma once

#include <QDialog>

#include <atomic>
#include <memory>
#include <string>

#include "Dialogs/DataWindow.h"
#include "Dialogs/GridCtrl.h"
#include "Dialogs/WindowWorkers.h"
#include "Dialogs/grid/BonusPages.h"
#include "Dialogs/model/BonusRefresh.h"

class CImageCxEx;
class CKVTablesList;
class CKVWebService;
class QAction;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenuBar;
class QPushButton;
class QTabWidget;
class QToolBar;

// Page one "Начисленные накопления" (dialog 148).
class CKVBonusViewDlgTab1 : public QWidget {
    Q_OBJECT
public:
    CKVBonusViewDlgTab1(int startMode, CKVResourceDataWorker* archive, SQLite::Database* db, QWidget* parent = nullptr);

    void ReloadCompanies();
    CKVBonusTab1Model& Model() { return m_model; }
    CKVCompanySummaryBonusGrid* UpperGrid() const { return m_upper; }
    CKVBonusCompanyViewDetailsGrid* LowerGrid() const { return m_lower; }

private:
    void Sync();
    void SelectFirst(CKVCBCGPGridCtrlEx* grid);

    CKVBonusTab1Model m_model;
    CKVCompanySummaryBonusGrid* m_upper;
    CKVBonusCompanyViewDetailsGrid* m_lower;
    QComboBox* m_departments;
    QLineEdit* m_search;
    QCheckBox* m_budget;
    QCheckBox* m_expiring;
    QLabel* m_description;
    CImageCxEx* m_legend1;
    CImageCxEx* m_legend2;
    bool m_syncing = false;
};

// Page two "Неоплаченные накопления" (dialog 223).
class CKVBonusViewDlgTab2 : public QWidget {
    Q_OBJECT
public:
    CKVBonusViewDlgTab2(CKVResourceDataWorker* archive, SQLite::Database* db, QWidget* parent = nullptr);

    void ReloadOwners();
    CKVBonusTab2Model& Model() { return m_model; }
    CKVUnPaidBonusByProdSum* UpperGrid() const { return m_upper; }
    CKVUnPaidBonusByProdDetailsGrid* LowerGrid() const { return m_lower; }

private:
    void Sync();

    CKVBonusTab2Model m_model;
    CKVUnPaidBonusByProdSum* m_upper;
    CKVUnPaidBonusByProdDetailsGrid* m_lower;
    QLineEdit* m_search;
    bool m_syncing = false;
};

// What the bonus view works on; null members are the application's.
struct CKVBonusViewServices {
    CKVWebService* webService = nullptr;
    SQLite::Database* db = nullptr;
    CKVTablesList* tables = nullptr;
    CKVResourceDataWorker* archive = nullptr;
};

class CKVBonusViewDlg : public CKVDataWindow {
    Q_OBJECT
public:
    enum { kCmdRefresh = 32837, kCmdPrint = 32888 };

    using Services = CKVBonusViewServices;

    // Start mode 1: both budget filters of page one on at start.
    explicit CKVBonusViewDlg(int startMode = 0, Services services = Services(), QWidget* parent = nullptr);
    ~CKVBonusViewDlg() override;

    // The refresh command; refused (with a message) while another portal
    // run holds the guard or a refresh runs.
    void OnRefresh();
    // Prints page one's details grid.
    void OnPrint();

    CKVBonusViewDlgTab1* Page1() const { return m_page1; }
    CKVBonusViewDlgTab2* Page2() const { return m_page2; }
    QAction* Action(int id) const;
    bool IsBusy() const { return m_refreshButton.Animation().IsBusy() || m_workers.IsRunning(); }
    // The image the refresh button shows now.
    int RefreshImage() const { return m_refreshButton.Image(); }

    static constexpr const wchar_t* kRunName = L"обновление накоплений";

Q_SIGNALS:
    // The refresh's result was handled (outcome of BonusRefreshResult).
    void refreshHandled(int outcome);
    // The animation ended on the plain refresh image.
    void animationStopped();

protected:
    // The window stays while a refresh runs (its close is greyed).
    bool KeepsOpen() const override { return IsBusy(); }

private:
    void HandleResult(const BonusRefreshResult& result);
    void EnableControls(bool enable) override;

    Services m_services;
    QTabWidget* m_tabs;
    QAction* m_print;
    CKVBonusViewDlgTab1* m_page1 = nullptr;
    CKVBonusViewDlgTab2* m_page2 = nullptr;
    CPortalRunTicket m_ticket;
};

class QSizeF;
class QTextDocument;

// A grid's rows as they are shown, as a document to print: the texts, the
// check boxes as marks and the cells' pictures, in columns that share the
// page as the grid's columns share the grid. A column with no caption and
// nothing in it is left out; numbers and dates stay on one line, and lines
// break only between words.
void BuildGridPrintDocument(CKVCBCGPGridCtrlEx& grid, QTextDocument& document);
// Lays the document out on a page of the given size (pixels at 96 dots per
// inch), with smaller text when its table would be wider than the page.
void FitGridPrintDocument(QTextDocument& document, const QSizeF& page);
// Prints a grid's rows as they are shown (the print dialog through the
// platform seam); false when nothing was printed.
bool PrintGrid(CKVCBCGPGridCtrlEx& grid, QWidget* parent);
