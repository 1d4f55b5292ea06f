// The PDF viewer: page thumbnails beside a scrolling view of one page, with
// save, open in the desktop's PDF program, print and close. Documents are
// read and rendered with Qt PDF on the UI thread. The page view is a widget
// of its own, so other windows can show a document page the same way.
#pragma once

#include <QAbstractListModel>
#include <QAbstractScrollArea>
#include <QImage>
#include <QListView>
#include <QPixmap>
#include <QStyledItemDelegate>
#include <QTimer>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Dialogs/ViewerFrame.h"
#include "Dialogs/model/PdfViewRules.h"

class QAction;
class QBuffer;
class QMenuBar;
class QPdfDocument;
class QToolBar;

// Renders pages of a document (not owned).
class CPdfPageRenderer {
public:
    explicit CPdfPageRenderer(QPdfDocument* document = nullptr) : m_document(document) {}
    void SetDocument(QPdfDocument* document) { m_document = document; }

    // Page `page` (1-based) at the resolution in dots per inch, opaque on
    // white; a null image without a document, for a page outside 1..page
    // count, or when the page cannot be rendered. Rotation is in quarter
    // turns clockwise.
    QImage GetPageImage(int page, double dpiX, double dpiY, int rotation = 0) const;
    int PageCount() const;
    // The page's size in points (empty outside the document).
    QSizeF PagePointSize(int page) const;

private:
    QPdfDocument* m_document;
};

// The pages as list items: "Страница N" with a thumbnail rendered the first
// time the view asks for it, that is when the item comes into view.
class CPdfThumbsModel : public QAbstractListModel {
public:
    CPdfThumbsModel(QPdfDocument* document, QObject* parent);
    // Builds the items anew for the document's pages (thumbnails are made
    // lazily); the box is the thumbnails' size in device pixels.
    void Rebuild(int boxSize, double devicePixelRatio);
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    int RenderedCount() const { return m_rendered; }
    bool IsRendered(int row) const;

private:
    QPixmap Thumbnail(int row) const;

    CPdfPageRenderer m_renderer;
    int m_pageCount = 0;
    int m_box = kPdfThumbBox;
    double m_ratio = 1;
    mutable std::vector<QPixmap> m_cache;
    mutable int m_rendered = 0;
};

// Draws a thumbnail with its text below; its size is fixed, so the list
// lays out every page without rendering one.
class CPdfThumbDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

// Control 1000: the column of thumbnails. Selecting an item reports its page;
// one item always stays selected.
class CPdfThumbsListCtrl : public QListView {
    Q_OBJECT
public:
    CPdfThumbsListCtrl(QPdfDocument* document, QWidget* parent);
    void Build();
    // Selects the page's item (1-based) without reporting it back.
    void SelectPage(int page);
    int SelectedItem() const { return m_selected; }
    CPdfThumbsModel* Thumbs() const { return m_model; }

Q_SIGNALS:
    void PageSelected(int page);

private:
    void OnSelectionChanged();

    CPdfThumbsModel* m_model;
    int m_selected = -1;
    bool m_selecting = false;
};

// The page view: one page at its natural size on a grey ground, scrolled
// with the scroll bars, keys and the wheel; stepping past the top or the
// bottom of a page turns to the previous or the next page. With the page
// width fitted, a page wider than the view is shown scaled down to the
// view's width (again whenever the view's size changes), so it never
// scrolls across.
class CPdfViewerhWnd : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit CPdfViewerhWnd(QWidget* parent = nullptr, QPdfDocument* document = nullptr);
    void SetDocument(QPdfDocument* document);
    // Fits the width of wider pages to the view (off by default); the page
    // shown is drawn again at once.
    void SetFitWidth(bool fit);
    bool FitsWidth() const { return m_fitWidth; }

    // Shows page n (1-based; ignored outside the document), scrolled to the
    // top or to the bottom when asked; reports the page with PageShown.
    void ShowPage(int page, bool toTop, bool toBottom);
    int CurrentPage() const { return m_page; }
    QSize PageSize() const { return m_imageSize; }
    // Where the page image is drawn in the viewport.
    QPoint PageOrigin() const;
    bool IsTurnLocked() const { return m_turner.IsLocked(); }
    // Releases the page-turn lock at once (what the 500 ms timer does).
    void ReleaseTurnLock();
    // With false the lock stays until ReleaseTurnLock (tests step without
    // depending on the clock).
    void SetTurnLockTimer(bool enabled) { m_lockTimerEnabled = enabled; }
    // One wheel turn with the desktop's lines per notch (tests give their own).
    void Wheel(int delta, int wheelLines);

Q_SIGNALS:
    void PageShown(int page);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    void UpdateScrollBars();
    // Draws the current page again at the scale the view's size asks for,
    // keeping the vertical position in proportion.
    void RenderPage();
    // The scale of the page on the screen: 1, or below it when the page is
    // fitted to a narrower view.
    double PageScale(int page) const;
    void OnVerticalAction(int action);
    void TurnPage(bool down);
    QSize ContentSize() const;

    QPdfDocument* m_document;
    CPdfPageRenderer m_renderer;
    int m_page = 0;
    QImage m_image;
    QSize m_imageSize;
    double m_scale = 1;
    bool m_fitWidth = false;
    CPdfPageTurner m_turner;
    QTimer m_lockTimer;
    bool m_lockTimerEnabled = true;
    int m_lastStep = 0;
};

// Dialog 281 "Просмотр документа". The caller sets the document name, the
// source kind and, for kind 1, the bytes, sets the caption and runs it.
class CPdfViewerDlg : public CKVViewerFrame {
    Q_OBJECT
public:
    enum eSource { FromFile = 0, FromBytes = 1, Nothing = 2 };

    explicit CPdfViewerDlg(QWidget* parent = nullptr);
    ~CPdfViewerDlg() override;

    // The path of the file (kind 0) and the base of the suggested name of a
    // save (every kind).
    std::wstring m_DocumentName;
    std::string m_Password;
    std::vector<uint8_t> m_DocumentBytes;
    int m_SourceKind = Nothing;

    // Loads the document and builds the thumbnails and page 1; done when the
    // window opens, once.
    void LoadDocument();
    int PageCount() const;

    void Save();
    void OpenInDesktop();
    void Print();

    QPdfDocument* Document() const { return m_document; }
    CPdfThumbsListCtrl* Thumbnails() const { return m_thumbs; }
    CPdfViewerhWnd* PageView() const { return m_view; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    // The document's bytes: read from the file for kind 0; false with a
    // message shown when the file cannot be read.
    bool DocumentBytes(std::vector<uint8_t>& bytes);
    void ShowError(const std::wstring& text);

    QPdfDocument* m_document;
    std::unique_ptr<QBuffer> m_buffer;
    QMenuBar* m_menu;
    QToolBar* m_toolbar;
    CPdfThumbsListCtrl* m_thumbs;
    CPdfViewerhWnd* m_view;
    bool m_loaded = false;
};
