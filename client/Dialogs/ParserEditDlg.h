// The field-mapping dialogs of the loaders: delimited text (271) with its
// settings page (1730), dBase (1733) and ODBC (1734). Each is a thin window
// over its model (Dialogs/model/ParserMapping.h): one source-column box per
// target field of the scheme's data kind, a preview row, the check before
// saving with its tips, and "Сохранить" / "Закрыть". No button is a default
// button: Enter in a box does nothing, and Escape does not close.
#pragma once

#include <QDialog>
#include <QWidget>

#include <memory>
#include <string>
#include <vector>

#include "Dialogs/WindowWorkers.h"
#include "Dialogs/model/ParserMapping.h"
#include "parser/ParserEditDialog.h"
#include "platform/sigslot.h"

class CKVBCGPDateTimeCtrlEx;
class CKVResourceDataWorker;
class QComboBox;
class QFrame;
class QGridLayout;
class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTabWidget;
class QVBoxLayout;

// The common base: the target fields' boxes, the stock note, the bottom strip.
class CKVParserEditDlg : public QDialog, public IParserEditDialog {
public:
    ~CKVParserEditDlg() override;

    void SetScheme(CParserSchemesItem* scheme) override;
    int DoModal() override;

    CParserSchemesItem* Scheme() const { return m_model->Scheme; }
    int DataKind() const { return m_model->DataKind; }
    CParserMappingModel& Model() { return *m_model; }
    // Builds the window's state from the scheme; done once, by DoModal or
    // when the window is first shown.
    void Prepare();
    // The reader of the stock note's archive entry (the application's one
    // when not set).
    CKVResourceDataWorker* m_Resources = nullptr;

    // The source-column box of a target field, by the box's id.
    QComboBox* SourceBox(int comboId) const;
    // The tip shown beside a box.
    QLabel* TipOf(int comboId) const;
    // Shows every field's tip as its check state says.
    void UpdateInfoTips();

protected:
    struct Ids {
        int group;  // frame of the target fields
        int note;   // stock note
        int strip;  // bottom strip
        int save;
        int close;
    };
    CKVParserEditDlg(QWidget* parent, std::unique_ptr<CParserMappingModel> model, const Ids& ids,
                     std::wstring noteEntry);

    // The rows above the target fields, built by each dialog.
    QVBoxLayout* TopLayout() const { return m_top; }
    // Each dialog's own state after the model opened.
    virtual void PrepareOwn() = 0;
    // Saves the model into the scheme (the check has passed).
    virtual void SaveModel() = 0;
    // Whether the window may close now. A dialog whose work runs may stop
    // it, refuse, and close itself once the work has ended.
    virtual bool CanClose() { return true; }
    // How much wider than its layout's wish the window must be for a row of
    // its own to show whole (0: none).
    virtual int ExtraOpeningWidth() const { return 0; }

    void ShowModelBoxes();
    void OnSave();
    void ShowMessageText(const std::wstring& text);

    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

    QPushButton* m_saveButton = nullptr;
    QPushButton* m_closeButton = nullptr;

private:
    void BuildTargetFields();
    void ShowStockNote();
    // The width the window opens with: its caption and its rows whole, as
    // far as the screen allows.
    void SizeForOpening();

    std::unique_ptr<CParserMappingModel> m_model;
    Ids m_ids;
    std::wstring m_noteEntry;
    bool m_prepared = false;
    QVBoxLayout* m_top = nullptr;
    QGroupBox* m_group = nullptr;
    QGridLayout* m_fieldsGrid = nullptr;
    QLabel* m_note = nullptr;
    std::vector<QComboBox*> m_boxes;  // per kind field
    std::vector<QLabel*> m_tips;
};

// The settings page of the delimited-text dialog (1730): data start, header
// line and field delimiter. Each change is sent at once through its signal.
class CKVParserCSVEditDlgPage1 : public QWidget {
public:
    explicit CKVParserCSVEditDlgPage1(QWidget* parent = nullptr);

    int FirstDataLine = 1;
    int HeaderLine = 0;
    std::wstring Delimiter = L"009";

    sigslot::signal1<int> FirstDataLineChanged;
    sigslot::signal1<int> HeaderLineChanged;
    sigslot::signal1<std::string> DelimiterChanged;

    // Shows the three values in the edits (the signals go out as for typed
    // text).
    void ShowValues();
    // Enter in the delimiter box: a typed character code becomes its escape.
    void NormalizeDelimiter();

    QLineEdit* FirstDataLineEdit() const { return m_firstDataLine; }
    QLineEdit* HeaderLineEdit() const { return m_headerLine; }
    QLineEdit* DelimiterEdit() const { return m_delimiter; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QLineEdit* m_firstDataLine;
    QLineEdit* m_headerLine;
    QLineEdit* m_delimiter;
};

// Field mapping of delimited-text loaders (271).
class CKVParserCSVEditDlg : public CKVParserEditDlg, public sigslot::has_slots<> {
public:
    explicit CKVParserCSVEditDlg(QWidget* parent = nullptr);

    CParserCSVMappingModel& CsvModel() { return static_cast<CParserCSVMappingModel&>(Model()); }
    CKVParserCSVEditDlgPage1* Page() const { return m_page; }

    void OnRefresh();
    void OnFirstDataLineChanged(int line);
    void OnHeaderLineChanged(int line);
    void OnDelimiterChanged(std::string delimiter);

protected:
    void PrepareOwn() override;
    void SaveModel() override;

private:
    void OnBrowse();

    QLineEdit* m_template;
    QComboBox* m_codePage;
    QTabWidget* m_sheet;
    CKVParserCSVEditDlgPage1* m_page;
};

// Field mapping of dBase loaders (1733).
class CKVParserDBFEditDlg : public CKVParserEditDlg {
public:
    explicit CKVParserDBFEditDlg(QWidget* parent = nullptr);

    CParserDBFMappingModel& DbfModel() { return static_cast<CParserDBFMappingModel&>(Model()); }
    void OnRefresh();

protected:
    void PrepareOwn() override;
    void SaveModel() override;

private:
    void OnBrowse();

    QLineEdit* m_template;
    QComboBox* m_codePage;
};

// Field mapping of ODBC loaders (1734). The preview runs on a worker thread
// with a busy indicator. Meanwhile Escape stops it, and "Закрыть" or the
// window's close stop it and close the window once its worker has ended.
class CKVParserODBCEditDlg : public CKVParserEditDlg {
public:
    // The page on the format of ODBC connection strings that link 1389 opens.
    static constexpr const wchar_t* kConnectionStringHelp =
        L"https://learn.microsoft.com/sql/odbc/reference/develop-app/connection-strings";

    explicit CKVParserODBCEditDlg(QWidget* parent = nullptr);
    ~CKVParserODBCEditDlg() override;

    CParserODBCMappingModel& OdbcModel() { return static_cast<CParserODBCMappingModel&>(Model()); }

    void OnRefresh();
    void OnEditScript();
    void OnScriptFromFile();
    void OnDateFormatHelp();
    bool IsBusy() const { return m_busy; }

protected:
    void PrepareOwn() override;
    void SaveModel() override;
    int ExtraOpeningWidth() const override;
    bool CanClose() override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void SetBusy(bool busy);
    void PreviewDone(std::shared_ptr<CParserODBCMappingModel::CPreview> preview);

    QLineEdit* m_connection;
    QLineEdit* m_dateFormat;
    CKVBCGPDateTimeCtrlEx* m_dateFrom;
    CKVBCGPDateTimeCtrlEx* m_dateTo;
    QProgressBar* m_busyBar;
    QWidget* m_content;
    bool m_busy = false;
    bool m_closeWhenDone = false;  // the user closed the window during a preview
    CKVWindowWorkers m_workers{this};
};
