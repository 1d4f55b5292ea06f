// The small viewers: an HTML page from the resource archive, a choice from a
// list with two-line entries, a block of text, and the progress window.
#pragma once

#include <QDialog>
#include <QIcon>

#include <memory>
#include <string>
#include <vector>

#include "Dialogs/ViewerFrame.h"
#include "Dialogs/model/SmallViewers.h"

class CKVResourceDataWorker;
class QLabel;
class QListWidget;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTextBrowser;
class QTimer;

// Dialog 301: a page in a browser (1239) over the bottom line 1231 with
// "Закрыть" (32772). Links to web pages open with the desktop; links inside
// the page move within it.
class CKVHtmlViewDlg : public CKVViewerFrame {
public:
    explicit CKVHtmlViewDlg(QWidget* parent = nullptr);

    // Reads the archive entry (text in the ANSI code page) as the page; a
    // missing entry leaves the page empty. Without a reader the
    // application's one is used.
    bool LoadFromResource(const std::wstring& path, CKVResourceDataWorker* resources = nullptr);

    std::wstring m_Html;
    QTextBrowser* Browser() const { return m_browser; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    QTextBrowser* m_browser;
};

// Dialog 304: a choice from the list 1239 over the bottom line 1231 with
// "Сохранить" (32773) and "Закрыть" (32772). After OK, m_ChosenIndex of the
// choice tells the entry.
class CKVListViewDlg : public CKVViewerFrame {
public:
    explicit CKVListViewDlg(QWidget* parent = nullptr);

    std::shared_ptr<CListItem> AddItem(const std::wstring& text, const std::wstring& value);
    CListChoice m_Choice;
    // The images of the entries (16 pixels), by image index; empty: none.
    std::vector<QIcon> m_Images;

    QListWidget* List() const { return m_list; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    QListWidget* m_list;
};

struct CNetServerInfo;

// The choice of a LAN server as the main window and the LAN client page offer
// it: the caption "Выбор сервера" and one row per server in the given order,
// its address and port as the entry and its host name as the value.
void FillServerChoice(CKVListViewDlg& list, const std::vector<const CNetServerInfo*>& servers);

// Dialog 268: a block of text in the read-only edit 1233 over the bottom line
// 1196 with "Закрыть" (32771).
class CKVLogView : public CKVViewerFrame {
public:
    explicit CKVLogView(QWidget* parent = nullptr);

    std::wstring m_Text;
    QPlainTextEdit* Edit() const { return m_edit; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    QPlainTextEdit* m_edit;
};

// The progress window: a blue header band with the header text in white, the
// message, the operation line, a bar and "Отмена" (IDCANCEL, 2). Its state
// may be set from any thread; the window shows it every 100 ms.
class CBCGPProgressDlgEx : public QDialog {
public:
    static constexpr unsigned kHeaderColour = 0x338AC8;

    CBCGPProgressDlgEx(const std::wstring& caption, const std::wstring& message, QWidget* parent = nullptr);

    std::shared_ptr<CProgressState> State() const { return m_state; }
    // Shows the state now (the timer does it otherwise).
    void Refresh();

protected:
    // Esc and the title bar's close ask the work to stop, as "Отмена" does.
    void reject() override { m_state->RequestCancel(); }

private:
    std::shared_ptr<CProgressState> m_state;
    QWidget* m_header;
    QLabel* m_message;
    QLabel* m_operation;
    QProgressBar* m_bar;
    QPushButton* m_cancel;
    QTimer* m_timer;
};
