/*
 * Shows a PDF as a column of thumbnails beside a view of one page, both drawing from one
 * QPdfDocument owned by the dialog. The document is loaded on the first show; then the thumbnails
 * are built and page 1 is shown. A chosen thumbnail emits PageSelected, which makes the view show
 * that page; the view's PageShown moves the selection, and SelectPage stays silent, so the
 * exchange ends there. Page numbers are 1-based between the classes and become 0-based only for
 * Qt's document and list rows. The views must be destroyed before the document.
 */
#include "Dialogs/PdfViewer.h"

#include <QApplication>
#include <QBuffer>
#include <QFrame>
#include <QHBoxLayout>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPainter>
#include <QPdfDocument>
#include <QPushButton>
#include <QScrollBar>
#include <QToolBar>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <cmath>

#include "Dialogs/PdfPrint.h"
#include "platform/DesktopOpen.h"
#include "platform/FileDialogs.h"
#include "platform/MessageBox.h"
#include "platform/qt/WindowSize.h"
#include "shared/FileUtils.h"
#include "shared/TextConv.h"

namespace {

const QColor kGround(192, 192, 192);
const QString kCaption = QStringLiteral("Просмотр документа");

}  // namespace

// ---------------------------------------------------------------------------
// CPdfPageRenderer

int CPdfPageRenderer::PageCount() const
{
    return m_document ? m_document->pageCount() : 0;
}

QSizeF CPdfPageRenderer::PagePointSize(int page) const
{
    if (!m_document || page < 1 || page > m_document->pageCount())
        return {};
    return m_document->pagePointSize(page - 1);
}

QImage CPdfPageRenderer::GetPageImage(int page, double dpiX, double dpiY, int rotation) const
{
    if (!m_document || page < 1 || page > m_document->pageCount())
        return {};
    QSizeF points = m_document->pagePointSize(page - 1);
    // An odd number of quarter turns swaps width and height, so the target size has the shape of
    // the turned page.
    if (rotation % 2 != 0)
        points.transpose();
    // A point is 1/72 inch: a page of 595 x 842 points at 96 dpi becomes 793 x 1123 pixels. Each
    // side is at least one pixel.
    const QSize size(std::max(1, static_cast<int>(std::lround(points.width() * dpiX / 72.0))),
                     std::max(1, static_cast<int>(std::lround(points.height() * dpiY / 72.0))));
    // The point size is tested as well, because the minimum of one pixel would hide an empty page.
    // The limit of 20000 pixels a side bounds the memory one image can take.
    if (points.isEmpty() || size.width() > 20000 || size.height() > 20000)
        return {};
    QPdfDocumentRenderOptions options;
    // The remainder keeps its sign in C++, so 4 is added before the second one: -1 gives -1, then
    // 3, which is three quarter turns clockwise.
    options.setRotation(static_cast<QPdfDocumentRenderOptions::Rotation>(((rotation % 4) + 4) % 4));
    const QImage rendered = m_document->render(page - 1, size, options);
    if (rendered.isNull())
        return {};
    // Transparency is flattened onto white.
    QImage image(rendered.size(), QImage::Format_RGB32);
    // A new QImage has undefined pixels, so the fill must come before the page is drawn over it.
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.drawImage(0, 0, rendered);
    painter.end();
    return image;
}

// ---------------------------------------------------------------------------
// Thumbnails

CPdfThumbsModel::CPdfThumbsModel(QPdfDocument* document, QObject* parent)
    : QAbstractListModel(parent), m_renderer(document)
{
}

void CPdfThumbsModel::Rebuild(int boxSize, double devicePixelRatio)
{
    // The count and the cache change together between the reset calls, so an attached view drops
    // its old indexes and never meets a row without a cache slot.
    beginResetModel();
    m_box = boxSize;
    m_ratio = devicePixelRatio > 0 ? devicePixelRatio : 1;
    m_pageCount = m_renderer.PageCount();
    m_cache.assign(static_cast<size_t>(m_pageCount), QPixmap());
    m_rendered = 0;
    endResetModel();
}

int CPdfThumbsModel::rowCount(const QModelIndex& parent) const
{
    // The list is flat: only the invisible root has rows, and an item reports no children.
    return parent.isValid() ? 0 : m_pageCount;
}

bool CPdfThumbsModel::IsRendered(int row) const
{
    return row >= 0 && row < m_pageCount && !m_cache[static_cast<size_t>(row)].isNull();
}

QVariant CPdfThumbsModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_pageCount)
        return {};
    if (role == Qt::DisplayRole)
        return QStringLiteral("Страница ") + QString::number(index.row() + 1);
    if (role == Qt::DecorationRole)
        return Thumbnail(index.row());
    return {};
}

QPixmap CPdfThumbsModel::Thumbnail(int row) const
{
    // The slot is filled on the first request, which is why the cache is mutable in a const
    // method. The row must be within the page count, as data() has checked. A page that fails to
    // render still leaves its framed grey box here, so it is not tried again.
    QPixmap& cached = m_cache[static_cast<size_t>(row)];
    if (!cached.isNull())
        return cached;
    // The picture is made in physical pixels: a box of 100 at a ratio of 1.5 gives 150 pixels a
    // side.
    const int box = static_cast<int>(std::lround(m_box * m_ratio));
    // The page fitted into the box on a grey canvas, over white, framed grey.
    QImage picture(box, box, QImage::Format_RGB32);
    picture.fill(Qt::white);
    QPainter painter(&picture);
    painter.fillRect(picture.rect(), kGround);
    const QSizeF points = m_renderer.PagePointSize(row + 1);
    if (!points.isEmpty()) {
        // Rendered straight at the size it is shown at.
        const QSizeF at72 = points;  // 72 dots per inch: one pixel a point
        const PdfRect fit = FitIntoBox(static_cast<int>(std::lround(at72.width())),
                                       static_cast<int>(std::lround(at72.height())), box, box);
        // The resolution shrinks with the page: 600 points fitted to 150 pixels is rendered at a
        // quarter of kPdfThumbDpi. The divisor is kept at 1 or more for very narrow pages, and
        // drawing into the fitted rectangle absorbs rounding differences.
        const double dpi = kPdfThumbDpi * fit.width / std::max(1.0, at72.width());
        const QImage page = m_renderer.GetPageImage(row + 1, dpi, dpi);
        if (!page.isNull())
            painter.drawImage(QRect(fit.left, fit.top, fit.width, fit.height), page);
    }
    painter.setPen(kGround);
    // A one-pixel outline reaches one pixel past the rectangle's width and height, so it is shrunk
    // by one to keep the right and bottom edges inside the picture.
    painter.drawRect(picture.rect().adjusted(0, 0, -1, -1));
    painter.end();
    cached = QPixmap::fromImage(picture);
    // With the ratio set, the 150 pixels of a 100 box at 1.5 count as 100 logical units again and
    // stay sharp on a scaled screen.
    cached.setDevicePixelRatio(m_ratio);
    ++m_rendered;
    return cached;
}

QSize CPdfThumbDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const
{
    // This must agree with paint(): the picture starts 4 pixels down and the text 5 pixels below
    // the box height, which leaves the text the font's height plus 6 pixels.
    return {kPdfThumbBox + 8, kPdfThumbBox + option.fontMetrics.height() + 12};
}

void CPdfThumbDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QStyleOptionViewItem plain = option;
    initStyleOption(&plain, index);
    const QRect area = option.rect;
    const bool selected = (option.state & QStyle::State_Selected) != 0;
    if (selected)
        painter->fillRect(area, option.palette.highlight());
    // Asking for the decoration is what makes the model render the thumbnail, so only items that
    // are really painted cost a rendering.
    const QPixmap picture = index.data(Qt::DecorationRole).value<QPixmap>();
    const QRect box(area.left() + (area.width() - kPdfThumbBox) / 2, area.top() + 4, kPdfThumbBox, kPdfThumbBox);
    if (!picture.isNull())
        painter->drawPixmap(box, picture);
    painter->setPen(selected ? option.palette.color(QPalette::HighlightedText) : option.palette.color(QPalette::Text));
    painter->drawText(QRect(area.left(), box.bottom() + 2, area.width(), area.bottom() - box.bottom() - 2),
                      Qt::AlignHCenter | Qt::AlignTop, index.data(Qt::DisplayRole).toString());
}

CPdfThumbsListCtrl::CPdfThumbsListCtrl(QPdfDocument* document, QWidget* parent)
    : QListView(parent), m_model(new CPdfThumbsModel(document, this))
{
    setObjectName(QStringLiteral("1000"));
    setViewMode(QListView::ListMode);
    setFlow(QListView::TopToBottom);
    setWrapping(false);
    setMovement(QListView::Static);
    // The delegate gives the same size for every row, so the view can lay out a long document from
    // a single size hint.
    setUniformItemSizes(true);
    setItemDelegate(new CPdfThumbDelegate(this));
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setIconSize(QSize(kPdfThumbBox, kPdfThumbBox));
    setSpacing(4);
    setModel(m_model);
    // The connection has to follow setModel(), which gives the view a new selection model.
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { OnSelectionChanged(); });
    // The width is fixed with room for the scroll bar, so the column does not change when the bar
    // appears.
    const int width = kPdfThumbBox + 2 * frameWidth() + style()->pixelMetric(QStyle::PM_ScrollBarExtent) + 24;
    setMinimumWidth(width);
    setMaximumWidth(width);
}

void CPdfThumbsListCtrl::Build()
{
    // While this flag is set, OnSelectionChanged ignores the changes made here, so building the
    // list does not report a page.
    m_selecting = true;
    m_model->Rebuild(kPdfThumbBox, devicePixelRatioF());
    // Without pages the recorded item stays -1, meaning that nothing is selected.
    m_selected = -1;
    if (m_model->rowCount() > 0) {
        const QModelIndex first = m_model->index(0);
        selectionModel()->setCurrentIndex(first, QItemSelectionModel::ClearAndSelect);
        scrollTo(first);
        m_selected = 0;
    }
    m_selecting = false;
}

void CPdfThumbsListCtrl::SelectPage(int page)
{
    const int item = page - 1;
    // An item already selected is left alone; this is where the echo of the user's own choice,
    // coming back from the page view, stops.
    if (item < 0 || item >= m_model->rowCount() || item == m_selected)
        return;
    m_selecting = true;
    const QModelIndex index = m_model->index(item);
    selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
    scrollTo(index);
    m_selected = item;
    m_selecting = false;
}

void CPdfThumbsListCtrl::OnSelectionChanged()
{
    if (m_selecting)
        return;
    const QModelIndexList chosen = selectionModel()->selectedIndexes();
    if (chosen.isEmpty()) {
        // A click on empty space: the recorded item stays selected.
        if (m_selected >= 0) {
            // Restoring the selection raises the same signal again; the flag keeps this handler
            // from acting on its own change.
            m_selecting = true;
            selectionModel()->setCurrentIndex(m_model->index(m_selected), QItemSelectionModel::ClearAndSelect);
            m_selecting = false;
        }
        return;
    }
    const int item = chosen.first().row();
    if (item == m_selected)
        return;
    // Recorded before the signal, so that the page view's answer through SelectPage finds the item
    // already current.
    m_selected = item;
    Q_EMIT PageSelected(item + 1);
}

// ---------------------------------------------------------------------------
// CPdfViewerhWnd

CPdfViewerhWnd::CPdfViewerhWnd(QWidget* parent, QPdfDocument* document)
    : QAbstractScrollArea(parent), m_document(document), m_renderer(document)
{
    setObjectName(QStringLiteral("CPdfViewerhWnd"));
    setFocusPolicy(Qt::StrongFocus);
    // paintEvent covers the whole viewport itself, so Qt need not clear it first.
    viewport()->setAutoFillBackground(false);
    // TurnPage starts this timer after a turn; when it fires once, the next turn is allowed.
    m_lockTimer.setSingleShot(true);
    m_lockTimer.setInterval(CPdfPageTurner::kLockMs);
    connect(&m_lockTimer, &QTimer::timeout, this, [this] { m_turner.Unlock(); });
    verticalScrollBar()->setSingleStep(kPdfLineStep);
    horizontalScrollBar()->setSingleStep(kPdfLineStep);
    connect(verticalScrollBar(), &QScrollBar::actionTriggered, this, [this](int action) { OnVerticalAction(action); });
}

void CPdfViewerhWnd::SetDocument(QPdfDocument* document)
{
    m_document = document;
    m_renderer.SetDocument(document);
    // Page 0 means that no page is shown. The image is dropped before the scroll bars are updated,
    // so they see empty content and collapse to zero.
    m_page = 0;
    m_image = QImage();
    m_imageSize = QSize();
    UpdateScrollBars();
    viewport()->update();
}

QSize CPdfViewerhWnd::ContentSize() const
{
    return m_image.isNull() ? QSize(0, 0) : m_imageSize;
}

void CPdfViewerhWnd::SetFitWidth(bool fit)
{
    if (fit == m_fitWidth)
        return;
    m_fitWidth = fit;
    // Before the first page only the setting is kept; ShowPage applies it later.
    if (m_page > 0) {
        RenderPage();
        viewport()->update();
    }
}

double CPdfViewerhWnd::PageScale(int page) const
{
    if (!m_fitWidth)
        return 1;
    const QSizeF points = m_renderer.PagePointSize(page);
    if (points.isEmpty())
        return 1;
    const double width = points.width() * kPdfViewDpi / 72.0;
    const double height = points.height() * kPdfViewDpi / 72.0;
    // The room without scroll bars; a page taller than the view leaves it
    // less the vertical bar.
    const QSize room = maximumViewportSize();
    double scale = std::min(1.0, room.width() / width);
    if (height * scale > room.height())
        scale = std::min(1.0, (room.width() - verticalScrollBar()->sizeHint().width()) / width);
    constexpr double kSmallest = 0.05;  // a view squeezed to almost nothing
    // The room less the bar can be zero or negative in a tiny window; the floor keeps the
    // resolution positive.
    return std::max(scale, kSmallest);
}

void CPdfViewerhWnd::RenderPage()
{
    const double ratio = devicePixelRatioF() > 0 ? devicePixelRatioF() : 1;
    m_scale = PageScale(m_page);
    // The page is rendered at the screen's physical resolution instead of being stretched while
    // painting.
    const double dpi = kPdfViewDpi * m_scale * ratio;
    m_image = m_renderer.GetPageImage(m_page, dpi, dpi);
    m_image.setDevicePixelRatio(ratio);
    // Scrolling and placing work in logical pixels: an image of 1200 x 1800 at a ratio of 1.5
    // counts as 800 x 1200.
    m_imageSize = m_image.isNull() ? QSize() : (QSizeF(m_image.size()) / ratio).toSize();
    UpdateScrollBars();
}

void CPdfViewerhWnd::ShowPage(int page, bool toTop, bool toBottom)
{
    if (page < 1 || page > m_renderer.PageCount())
        return;
    m_page = page;
    // Rendering comes before scrolling because it sets the scroll range; the maximum used below
    // must be that of the new page.
    RenderPage();
    if (toTop && verticalScrollBar()->value() > 0)
        verticalScrollBar()->setValue(0);
    if (toBottom)
        verticalScrollBar()->setValue(verticalScrollBar()->maximum());
    viewport()->update();
    Q_EMIT PageShown(page);
}

void CPdfViewerhWnd::UpdateScrollBars()
{
    const QSize content = ContentSize();
    const QSize visible = viewport()->size();
    const auto apply = [](QScrollBar* bar, int contentLength, int visibleLength) {
        if (visibleLength < contentLength) {
            const int oldPage = bar->pageStep();
            int position = bar->value();
            // The position follows the visible length: 300 with an old step of 600 becomes 200
            // when 400 pixels are visible. The product is taken in 64 bits so that it cannot
            // overflow.
            if (position > 0 && oldPage > 0 && oldPage != visibleLength)
                position = static_cast<int>(static_cast<int64_t>(position) * visibleLength / oldPage);
            // The range is set before the value, which Qt clamps to it. Content of 1200 with 500
            // visible scrolls up to 700, where the bottom edges meet.
            bar->setRange(0, contentLength - visibleLength);
            bar->setPageStep(visibleLength);
            bar->setValue(std::min(position, contentLength - visibleLength));
        } else {
            bar->setRange(0, 0);
            bar->setPageStep(std::max(visibleLength, 1));
            bar->setValue(0);
        }
    };
    apply(horizontalScrollBar(), content.width(), visible.width());
    apply(verticalScrollBar(), content.height(), visible.height());
}

QPoint CPdfViewerhWnd::PageOrigin() const
{
    const QSize content = ContentSize();
    // Scrolling down moves the image up, hence the negative offset. No vertical centring takes
    // place: a short page stays at the top.
    return {PdfPageLeft(content.width(), viewport()->width(), horizontalScrollBar()->value()),
            -verticalScrollBar()->value()};
}

void CPdfViewerhWnd::paintEvent(QPaintEvent*)
{
    QPainter painter(viewport());
    painter.fillRect(viewport()->rect(), kGround);
    if (!m_image.isNull())
        painter.drawImage(PageOrigin(), m_image);
}

void CPdfViewerhWnd::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    // Rendering again is needed only when the scale really changes. The exact comparison works
    // because both values come from PageScale; otherwise adjusting the scroll bars is enough.
    if (m_fitWidth && m_page > 0 && PageScale(m_page) != m_scale) {
        // The page follows the view's width, at the same place of the page.
        QScrollBar* bar = verticalScrollBar();
        // Height and position are read first, since RenderPage overwrites both. A position of 400
        // on a page 1000 high becomes 300 when the page shrinks to 750.
        const int oldHeight = m_imageSize.height();
        const int oldValue = bar->value();
        RenderPage();
        if (oldHeight > 0 && oldValue > 0)
            bar->setValue(static_cast<int>(static_cast<int64_t>(oldValue) * m_imageSize.height() / oldHeight));
        viewport()->update();
        return;
    }
    UpdateScrollBars();
}

void CPdfViewerhWnd::scrollContentsBy(int, int)
{
    // The image is drawn at PageOrigin, which reads the scroll bars, so a full repaint replaces
    // moving the viewport's pixels.
    viewport()->update();
}

void CPdfViewerhWnd::OnVerticalAction(int action)
{
    QScrollBar* bar = verticalScrollBar();
    // When this signal arrives, the slider position has already moved but the value has not, so
    // the difference is the distance of this step. Zero means the bar is at its end: at 700 of 700
    // a step down turns the page, while at 690 it first scrolls the last 10.
    const int step = bar->sliderPosition() - bar->value();
    switch (action) {
    case QAbstractSlider::SliderSingleStepAdd:
    case QAbstractSlider::SliderPageStepAdd:
    case QAbstractSlider::SliderSingleStepSub:
    case QAbstractSlider::SliderPageStepSub:
        m_lastStep = step;
        if (step == 0) {
            const bool down =
                action == QAbstractSlider::SliderSingleStepAdd || action == QAbstractSlider::SliderPageStepAdd;
            // After the scroll bar has finished its step.
            QMetaObject::invokeMethod(this, [this, down] { TurnPage(down); }, Qt::QueuedConnection);
        }
        break;
    default:
        m_lastStep = step;
        break;
    }
}

void CPdfViewerhWnd::TurnPage(bool down)
{
    // The turner answers with the page to show, or 0 to stay on the current one.
    const int target = m_turner.Turn(m_page, m_renderer.PageCount(), down);
    if (target == 0)
        return;
    if (m_lockTimerEnabled)
        m_lockTimer.start();
    // A turn down lands at the top of the new page and a turn up at its bottom, so reading goes on
    // where it left off.
    ShowPage(target, down, !down);
}

void CPdfViewerhWnd::ReleaseTurnLock()
{
    // The timer is stopped first, or its old timeout could release the lock of a later turn too
    // early.
    m_lockTimer.stop();
    m_turner.Unlock();
}

void CPdfViewerhWnd::Wheel(int delta, int wheelLines)
{
    QScrollBar* bar = verticalScrollBar();
    // A page that scrolls is moved through scroll bar actions, so OnVerticalAction notices its
    // ends just as it does for keys and arrow buttons. A page that fits has nothing to scroll, and
    // the wheel turns it directly.
    if (bar->maximum() > 0) {
        const PdfWheelPlan plan = PlanPdfWheel(wheelLines, delta);
        if (plan.pageStep) {
            bar->triggerAction(plan.down ? QAbstractSlider::SliderPageStepAdd : QAbstractSlider::SliderPageStepSub);
        } else {
            // Steps left over at the end each queue a turn: with one line left, the first of three
            // steps scrolls and the other two call TurnPage, where the turner decides on each.
            for (int i = 0; i < plan.lineSteps; ++i)
                bar->triggerAction(plan.down ? QAbstractSlider::SliderSingleStepAdd
                                             : QAbstractSlider::SliderSingleStepSub);
        }
        return;
    }
    TurnPage(delta <= 0);
}

void CPdfViewerhWnd::wheelEvent(QWheelEvent* event)
{
    const int delta = event->angleDelta().y();
    // A purely horizontal movement has no vertical delta and is left to the base class; treated as
    // a turn, it would count as down.
    if (delta == 0) {
        QAbstractScrollArea::wheelEvent(event);
        return;
    }
    Wheel(delta, QApplication::wheelScrollLines());
    event->accept();
}

void CPdfViewerhWnd::mousePressEvent(QMouseEvent* event)
{
    setFocus(Qt::MouseFocusReason);
    QAbstractScrollArea::mousePressEvent(event);
}

// ---------------------------------------------------------------------------
// CPdfViewerDlg

CPdfViewerDlg::CPdfViewerDlg(QWidget* parent)
    : CKVViewerFrame(parent, 1283), m_document(new QPdfDocument(this))
{
    setObjectName(QStringLiteral("281"));
    m_Caption = kCaption.toStdWString();

    auto* main = new QWidget(this);
    auto* layout = new QVBoxLayout(main);
    layout->setContentsMargins(0, 0, 4, 2);
    layout->setSpacing(2);

    auto* top = new QHBoxLayout;
    top->setSpacing(0);
    m_menu = new QMenuBar(main);
    m_menu->setObjectName(QStringLiteral("285"));
    // Keeps the menu inside the window, beside the toolbar, on desktops that have a global menu
    // bar.
    m_menu->setNativeMenuBar(false);
    QMenu* actions = m_menu->addMenu(QStringLiteral("Действия"));
    // Each command is one QAction shared by the menu, the shortcut and, where it is added below,
    // the toolbar, so every route ends in the same handler.
    const auto command = [this, actions](int id, const QString& text, const QString& button, const QKeySequence& key,
                                         void (CPdfViewerDlg::*handler)()) {
        QAction* action = actions->addAction(text);
        action->setObjectName(QString::number(id));
        action->setShortcut(key);
        action->setShortcutContext(Qt::WindowShortcut);
        // The toolbar shows the icon text and the menu the full text, so the button can go without
        // the dots.
        if (!button.isEmpty())
            action->setIconText(button);
        connect(action, &QAction::triggered, this, handler);
        addAction(action);
        return action;
    };
    QAction* save = command(32869, QStringLiteral("Сохранить..."), QStringLiteral("Сохранить"),
                            QKeySequence(Qt::CTRL | Qt::Key_S), &CPdfViewerDlg::Save);
    QAction* open = command(32870, QStringLiteral("Открыть в..."), QStringLiteral("Открыть"),
                            QKeySequence(Qt::CTRL | Qt::Key_O), &CPdfViewerDlg::OpenInDesktop);
    QAction* print = command(32871, QStringLiteral("Печать"), QStringLiteral("Печать"),
                             QKeySequence(Qt::CTRL | Qt::Key_P), &CPdfViewerDlg::Print);
    command(32872, QStringLiteral("Закрыть"), QString(), QKeySequence(Qt::Key_Escape), &CPdfViewerDlg::reject);
    top->addWidget(m_menu);
    m_toolbar = new QToolBar(main);
    m_toolbar->setObjectName(QStringLiteral("288"));
    m_toolbar->setToolButtonStyle(Qt::ToolButtonTextOnly);
    m_toolbar->setFloatable(false);
    m_toolbar->setMovable(false);
    m_toolbar->addAction(save);
    m_toolbar->addAction(open);
    m_toolbar->addAction(print);
    top->addWidget(m_toolbar, 1);
    layout->addLayout(top);

    auto* pages = new QHBoxLayout;
    pages->setSpacing(4);
    m_thumbs = new CPdfThumbsListCtrl(m_document, main);
    m_view = new CPdfViewerhWnd(main, m_document);
    pages->addWidget(m_thumbs);
    pages->addWidget(m_view, 1);
    // A page opens as wide as the view, not wider.
    m_view->SetFitWidth(true);
    layout->addLayout(pages, 1);
    SetMainWidget(main);

    QPushButton* close = AddButton(1282, QStringLiteral("Закрыть"));
    connect(close, &QPushButton::clicked, this, &QDialog::reject);

    // The two halves tell each other what the user chose.
    connect(m_thumbs, &CPdfThumbsListCtrl::PageSelected, this,
            [this](int page) {
                // The queued signal may arrive when the view is already on that page; showing it
                // again would throw the reader back to its top.
                if (page != m_view->CurrentPage())
                    m_view->ShowPage(page, true, false);
            },
            Qt::QueuedConnection);
    connect(m_view, &CPdfViewerhWnd::PageShown, this, [this](int page) { m_thumbs->SelectPage(page); },
            Qt::QueuedConnection);
    kv::platform::ResizeWithinScreen(this, 900, 700);
}

CPdfViewerDlg::~CPdfViewerDlg()
{
    // The views go before the document they draw.
    delete m_thumbs;
    delete m_view;
    // Closing lets go of m_buffer, which is destroyed with the members, while the document itself
    // lives until its parent deletes its children.
    m_document->close();
}

void CPdfViewerDlg::showEvent(QShowEvent* event)
{
    CKVViewerFrame::showEvent(event);
    if (!m_loaded)
        LoadDocument();
}

int CPdfViewerDlg::PageCount() const
{
    return m_document->status() == QPdfDocument::Status::Ready ? m_document->pageCount() : 0;
}

void CPdfViewerDlg::LoadDocument()
{
    if (m_loaded)
        return;
    // Set before anything can fail, so a document that did not open is not tried again when the
    // window is next shown.
    m_loaded = true;
    if (!m_Password.empty())
        m_document->setPassword(QString::fromStdString(m_Password));
    QPdfDocument::Error error = QPdfDocument::Error::None;
    // Stays false when no load was started, so a missing file gets its own message and not the
    // general one as well.
    bool tried = false;
    if (m_SourceKind == FromFile) {
        const std::wstring& path = m_DocumentName;
        if (!path.empty() && FileExists(path) && !IsDirectory(path)) {
            tried = true;
            error = m_document->load(QString::fromStdWString(path));
        } else if (!path.empty()) {
            ShowError(L"Файл не найден: " + path);
        }
    } else if (m_SourceKind == FromBytes && !m_DocumentBytes.empty()) {
        tried = true;
        // The document reads from the buffer after loading too, so the buffer is a member and not
        // a local. It holds its own copy; m_DocumentBytes stays as it is for saving.
        m_buffer = std::make_unique<QBuffer>();
        m_buffer->setData(reinterpret_cast<const char*>(m_DocumentBytes.data()),
                          static_cast<qsizetype>(m_DocumentBytes.size()));
        m_buffer->open(QIODevice::ReadOnly);
        m_document->load(m_buffer.get());
        // Loading from a device returns nothing, so the result is asked for separately.
        error = m_document->error();
    }
    if (tried && (error != QPdfDocument::Error::None || m_document->pageCount() <= 0))
        ShowError(L"Не удалось открыть документ.");
    if (m_SourceKind != Nothing && PageCount() > 0) {
        // The thumbnails come first, so the list has its rows when the queued PageShown of page 1
        // reaches SelectPage.
        m_thumbs->Build();
        m_view->ShowPage(1, true, false);
    }
}

void CPdfViewerDlg::ShowError(const std::wstring& text)
{
    kv::platform::ShowMessage(text, kCaption.toStdWString(), kv::platform::eMessageIcon::Error, this);
}

bool CPdfViewerDlg::DocumentBytes(std::vector<uint8_t>& bytes)
{
    // Bytes in memory are copied out, while a file is read again on every call, so saving takes
    // what is on disk at that moment. With no source the answer is false without a message.
    if (m_SourceKind == FromBytes) {
        bytes = m_DocumentBytes;
        return true;
    }
    if (m_SourceKind == FromFile) {
        if (ReadFileToBuffer(m_DocumentName, bytes))
            return true;
        ShowError(L"Не удалось прочитать файл: " + m_DocumentName);
    }
    return false;
}

void CPdfViewerDlg::Save()
{
    kv::platform::FileDialogRequest request;
    request.save = true;
    request.defaultExtension = L".pdf";
    request.initialFileName = PdfSuggestedFileName(m_DocumentName);
    request.flags = kv::platform::OFN_HIDEREADONLY | kv::platform::OFN_OVERWRITEPROMPT;
    request.filters = {{L"Pdf файл", L"*.pdf"}};
    request.parent = this;
    const kv::platform::FileDialogAnswer answer = kv::platform::GetFileDialogs().Ask(request);
    // A cancelled dialog, an empty path or a viewer without a source ends quietly.
    if (answer.result != kv::platform::IDOK || answer.path.empty() || m_SourceKind == Nothing)
        return;
    std::vector<uint8_t> bytes;
    if (!DocumentBytes(bytes))
        return;
    std::wstring error;
    if (!WriteFileReplacing(answer.path, bytes.data(), bytes.size(), error))
        ShowError(L"Не удалось сохранить файл " + answer.path + L": " + error);
}

void CPdfViewerDlg::OpenInDesktop()
{
    if (m_SourceKind == Nothing)
        return;
    std::vector<uint8_t> bytes;
    if (!DocumentBytes(bytes))
        return;
    std::wstring error;
    // The other program is given a temporary copy, for a file source too, so it does not work on
    // the original. An empty path means the copy could not be made.
    const std::wstring path = CTemporaryDocuments::Instance().Create(bytes.data(), bytes.size(), error);
    if (path.empty()) {
        ShowError(L"Не удалось создать временный файл: " + error);
        return;
    }
    kv::platform::GetDesktopOpener().Open(path);
}

void CPdfViewerDlg::Print()
{
    CPdfPrint print(m_document);
    std::wstring name = m_DocumentName;
    // Only the file name becomes the job's name; both separators are accepted, so "docs/a.pdf" and
    // "docs\a.pdf" each give "a.pdf".
    const size_t slash = name.find_last_of(L"/\\");
    if (slash != std::wstring::npos)
        name.erase(0, slash + 1);
    print.m_DocumentName = name;
    print.DoPrintDlg(this);
}
