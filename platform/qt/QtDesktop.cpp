/*
 * Shows message boxes, file and print dialogs and the tray icon through Qt widgets. A CQtDesktop
 * object registers its members as the implementations for as long as it lives. Each dialog call
 * first asks HasDisplay and answers without a window when there is none; otherwise OnUi carries
 * the call to the UI thread, runs the modal dialog there and hands the answer back to the calling
 * thread. A message box is fully prepared before it is shown: its text gets break characters,
 * which are taken out again on copying, and a text too tall for the screen is moved into a
 * scrolling area.
 */
#include "platform/qt/QtDesktop.h"

#include <algorithm>

#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPixmap>
#include <QPointer>
#include <QPrintDialog>
#include <QPrinter>
#include <QScreen>
#include <QScrollArea>
#include <QSystemTrayIcon>
#include <QThread>

#include "platform/Utf8.h"
#include "platform/qt/ThreadPost.h"

namespace kv::platform {

namespace {

QString ToQ(const std::wstring& text)
{
    return QString::fromStdWString(text);
}

// Needs the application object; the public calls make sure of it through HasDisplay before they
// come here.
bool OnUiThread()
{
    return QThread::currentThread() == qApp->thread();
}

// Runs the function on the UI thread and waits for it.
template <typename F>
auto OnUi(F&& function) -> decltype(function())
{
    if (OnUiThread())
        return function();
    // The result is made first and assigned from the UI thread, so the function's return type must
    // be default-constructible and assignable, and not void. The reference captures hold because
    // this frame waits.
    decltype(function()) result{};
    RunOnThreadOfAndWait(qApp, [&] { result = function(); });
    return result;
}

eMessageAnswer ShowOnUi(const MessageBoxRequest& request)
{
    QMessageBox box(request.parent ? request.parent : QApplication::activeWindow());
    PrepareMessageBox(box, request);
    switch (box.exec()) {
    case QMessageBox::Ok:
        return eMessageAnswer::Ok;
    case QMessageBox::Yes:
        return eMessageAnswer::Yes;
    case QMessageBox::No:
        return eMessageAnswer::No;
    // Cancel has no case of its own: it ends here too, and the answer then depends on which
    // buttons were offered.
    default:
        return UnansweredResult(request.buttons);
    }
}

}  // namespace

namespace {

// The break characters the box added are only drawn: whatever the box puts
// on a clipboard (its text selected in the label, which X11 also puts into
// the selection that a middle click pastes, or the whole box with Ctrl+C)
// goes there without them; a U+200B of the caller's own text stays. A copy
// of anything else is left as it is.
void CopyWithoutBreaks(QMessageBox& box, const std::wstring& text)
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    // When no breaks were added there is nothing to take out, and the clipboard is not watched.
    if (!clipboard || WithBreakOpportunities(text) == text)
        return;
    // The lambda keeps this pointer by value; it turns null if the label is destroyed first.
    const QPointer<QLabel> label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    const auto mend = [clipboard, text, label](QClipboard::Mode mode) {
        const QString copiedText = clipboard->text(mode);
        const std::wstring copied = copiedText.toStdWString();
        // The label's own selection tells where the part copied stands.
        size_t shownAt = std::wstring::npos;
        // Converting the text before the selection counts its length in wide units. QString counts
        // a character above FFFF as two, so a selection behind one such character starts at 2
        // there but at 1 in the wide text. If the copy is not the label's selection, the position
        // stays npos.
        if (label && label->hasSelectedText() && label->selectedText() == copiedText)
            shownAt = label->text().left(label->selectionStart()).toStdWString().size();
        const std::wstring kept = WithoutAddedBreaks(text, copied, kLongestUnbrokenRun, shownAt);
        // setText raises the change signal again; writing only on a difference lets that second
        // call end without another write.
        if (kept != copied)
            clipboard->setText(ToQ(kept), mode);
    };
    // With the box as context object, both connections end when the box is destroyed.
    QObject::connect(clipboard, &QClipboard::dataChanged, &box, [mend] { mend(QClipboard::Clipboard); });
    QObject::connect(clipboard, &QClipboard::selectionChanged, &box, [mend] { mend(QClipboard::Selection); });
}

// The label's width when the box is shown, as QMessageBox sizes itself: the
// text unwrapped while the box stays within half the screen (at most 500
// px), else wrapped in a box of that width; the icon, its indent and the
// margins take their part of it.
int ShownLabelWidth(QLabel& label, QGridLayout& grid, const QRect& area)
{
    const int bound = std::min(area.width() / 2, 500);
    // An area 1280 wide gives a bound of 500 and a widest of min(800, 1000) = 800; one 800 wide
    // gives 400 and 800.
    const int widest = area.width() <= 1024 ? area.width() : std::min(area.width() - 480, 1000);
    label.setWordWrap(false);
    // The layout caches its sizes, so it has to be invalidated after each change of wrapping or
    // the old minimum would be read.
    grid.invalidate();
    grid.activate();
    int width = grid.totalMinimumSize().width();
    if (width > bound) {
        label.setWordWrap(true);
        grid.invalidate();
        grid.activate();
        width = std::min(std::max(bound, grid.totalMinimumSize().width()), widest);
    }
    // Laying the grid out by hand gives the label its real width although the box has not been
    // shown yet.
    grid.setGeometry(QRect(0, 0, width, area.height()));
    return label.width();
}

// A text taller than the screen allows is shown in a scrolling area, so that
// the box and its buttons stay on the screen. The area has the keyboard
// first: the arrows, Page Up and Page Down scroll the text;
// Enter and Esc answer the box as ever, Tab reaches its buttons.
void FitToScreen(QMessageBox& box)
{
    auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    auto* grid = qobject_cast<QGridLayout*>(box.layout());
    QScreen* screen = box.screen() ? box.screen() : QGuiApplication::primaryScreen();
    if (!label || !grid || !screen)
        return;
    const QRect area = screen->availableGeometry();
    const int labelWidth = ShownLabelWidth(*label, *grid, area);
    // The box's own width bound for a wrapping text (Qt's: half the
    // screen, at most 500).
    const int width = std::min(area.width() / 2, 500);
    // Must come before heightForWidth: ShownLabelWidth may leave wrapping off, and the height
    // wanted is that of the wrapped text.
    label->setWordWrap(true);
    // On an area 1000 high the limit is 500: a label needing 500 stays as it is, one needing 600
    // gets the scrolling area.
    const int tallest = area.height() / 2;
    if (label->heightForWidth(labelWidth) <= tallest)
        return;
    const int index = grid->indexOf(label);
    if (index < 0)
        return;
    int row = 0, column = 0, rows = 0, columns = 0;
    // The cell is read before the label leaves the grid, so that the scrolling area can take
    // exactly its place and span.
    grid->getItemPosition(index, &row, &column, &rows, &columns);
    grid->removeWidget(label);
    auto* scroll = new QScrollArea(&box);
    scroll->setObjectName(QStringLiteral("message-scroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setFocusPolicy(Qt::StrongFocus);
    // The scrolling area becomes the label's parent. The label is still inside the box, so the
    // pointer held by CopyWithoutBreaks stays valid.
    scroll->setWidget(label);
    // The minimum and maximum height are equal, which fixes the area at the limit; the width may
    // still grow.
    scroll->setMinimumSize(width, tallest);
    scroll->setMaximumHeight(tallest);
    grid->addWidget(scroll, row, column, rows, columns);
    scroll->setFocus();
}

}  // namespace

void PrepareMessageBox(QMessageBox& box, const MessageBoxRequest& request)
{
    // Plain text keeps markup in a request from being interpreted, and keeps positions in the
    // label equal to positions in the text set.
    box.setTextFormat(Qt::PlainText);
    box.setText(ToQ(WithBreakOpportunities(request.text)));
    // Gets the text without breaks, since that is what a copy is compared with and restored to.
    CopyWithoutBreaks(box, request.text);
    box.setWindowTitle(ToQ(request.caption));
    switch (request.icon) {
    case eMessageIcon::None:
        box.setIcon(QMessageBox::NoIcon);
        break;
    case eMessageIcon::Information:
        box.setIcon(QMessageBox::Information);
        break;
    case eMessageIcon::Warning:
        box.setIcon(QMessageBox::Warning);
        break;
    case eMessageIcon::Error:
        box.setIcon(QMessageBox::Critical);
        break;
    case eMessageIcon::Question:
        box.setIcon(QMessageBox::Question);
        break;
    }
    switch (request.buttons) {
    case eMessageButtons::Ok:
        box.setStandardButtons(QMessageBox::Ok);
        break;
    case eMessageButtons::OkCancel:
        box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
        break;
    case eMessageButtons::YesNo:
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        break;
    case eMessageButtons::YesNoCancel:
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        break;
    }
    // Comes last because it measures the layout with the text, icon and buttons already in place.
    FitToScreen(box);
}

namespace {

// Passes Qt's tray signals on to the callbacks of ITrayIcon. The callbacks are looked up when a
// signal arrives, so they may be set or replaced after construction.
class QtTrayIcon : public ITrayIcon {
public:
    QtTrayIcon()
    {
        QObject::connect(&m_icon, &QSystemTrayIcon::activated, [this](QSystemTrayIcon::ActivationReason reason) {
            if (!OnActivated)
                return;
            // Other reasons, such as a middle click, have no counterpart in eTrayActivation and
            // are dropped.
            if (reason == QSystemTrayIcon::DoubleClick)
                OnActivated(eTrayActivation::DoubleClick);
            else if (reason == QSystemTrayIcon::Trigger)
                OnActivated(eTrayActivation::Click);
            else if (reason == QSystemTrayIcon::Context)
                OnActivated(eTrayActivation::ContextMenu);
        });
    }

    bool IsAvailable() const override { return QSystemTrayIcon::isSystemTrayAvailable(); }

    bool SetIcon(const std::vector<uint8_t>& imageBytes) override
    {
        QPixmap pixmap;
        // Decoding goes into a local pixmap, so bytes that fail to decode leave the current icon
        // in place.
        if (imageBytes.empty() ||
            !pixmap.loadFromData(imageBytes.data(), static_cast<uint>(imageBytes.size())))
            return false;
        m_icon.setIcon(QIcon(pixmap));
        return true;
    }

    void SetToolTip(const std::wstring& text) override { m_icon.setToolTip(ToQ(text)); }

    void SetMenu(const std::vector<TrayMenuItem>& items) override
    {
        // Clearing deletes the old actions, which the menu owns, and their connections with them.
        m_menu.clear();
        for (const TrayMenuItem& item : items) {
            QAction* action = m_menu.addAction(ToQ(item.text));
            action->setObjectName(QString::number(item.id));
            // Copied for the lambda, which runs long after the loop's reference to the item is
            // gone.
            const int id = item.id;
            QObject::connect(action, &QAction::triggered, [this, id] {
                if (OnCommand)
                    OnCommand(id);
            });
        }
        m_icon.setContextMenu(&m_menu);
    }

    void Show() override { m_icon.show(); }
    void Hide() override { m_icon.hide(); }
    bool IsVisible() const override { return m_icon.isVisible(); }

    void ShowMessage(const std::wstring& title, const std::wstring& text, int timeoutMs) override
    {
        m_icon.showMessage(ToQ(title), ToQ(text), QSystemTrayIcon::Information, timeoutMs);
    }

private:
    // Declared before the icon and so destroyed after it: setContextMenu does not take ownership,
    // and the icon must not outlive its menu.
    QMenu m_menu;
    QSystemTrayIcon m_icon;
};

}  // namespace

bool HasDisplay()
{
    // The cast also fails for a null instance and for an application without widgets, so a yes
    // means that a QApplication exists.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return false;
    const QString platform = QGuiApplication::platformName();
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

eMessageAnswer CQtMessageBox::Show(const MessageBoxRequest& request)
{
    if (!HasDisplay())
        return ShowOnStandardError(request);
    return OnUi([&] { return ShowOnUi(request); });
}

void CQtMessageBox::ShowError(const std::wstring& text, const std::wstring& caption)
{
    MessageBoxRequest request;
    request.text = text;
    request.caption = caption;
    request.icon = eMessageIcon::Error;
    Show(request);
}

// Turns a semicolon list into Qt's form: "Texts" with "*.txt;*.*" becomes "Texts (*.txt *)". "*.*"
// is replaced because Qt would take the dot literally and hide names without one.
std::wstring QtNameFilter(const std::wstring& description, const std::wstring& pattern)
{
    std::wstring patterns;
    size_t start = 0;
    while (start <= pattern.size()) {
        size_t end = pattern.find(L';', start);
        if (end == std::wstring::npos)
            end = pattern.size();
        std::wstring one = pattern.substr(start, end - start);
        if (one == L"*.*")
            one = L"*";
        // Empty pieces, as after a trailing semicolon, are skipped.
        if (!one.empty())
            patterns += (patterns.empty() ? L"" : L" ") + one;
        // At the last piece end is the pattern's size, so start passes it and the loop stops.
        start = end + 1;
    }
    return description + L" (" + patterns + L")";
}

FileDialogAnswer CQtFileDialogs::Ask(const FileDialogRequest& request)
{
    // -1 means that no dialog could be run, as distinct from IDCANCEL, the user's refusal.
    if (!HasDisplay())
        return FileDialogAnswer{-1, {}, 0};
    return OnUi([&]() -> FileDialogAnswer {
        try {
            QFileDialog dialog(request.parent);
            dialog.setAcceptMode(request.save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
            dialog.setFileMode(request.save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
            // Qt asks before overwriting by default, so the option is set when the flag is absent.
            if (request.save && !(request.flags & OFN_OVERWRITEPROMPT))
                dialog.setOption(QFileDialog::DontConfirmOverwrite);
            QStringList filters;
            for (const auto& [description, pattern] : request.filters)
                filters << ToQ(QtNameFilter(description, pattern));
            if (!filters.isEmpty())
                dialog.setNameFilters(filters);
            QString suffix = ToQ(request.defaultExtension);
            if (suffix.startsWith(QLatin1Char('.')))
                suffix.remove(0, 1);
            dialog.setDefaultSuffix(suffix);
            const QString initial = ToQ(request.initialFileName);
            // A name with wildcards is a pattern and not a file, so it is not preselected.
            if (!initial.isEmpty() && !initial.contains(QLatin1Char('*')) && !initial.contains(QLatin1Char('?')))
                dialog.selectFile(initial);
            // An accepted dialog without a file counts as cancelled, which also keeps front()
            // below from reading an empty list.
            if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
                return FileDialogAnswer{IDCANCEL, {}, 0};
            FileDialogAnswer answer;
            answer.result = IDOK;
            answer.path = dialog.selectedFiles().front().toStdWString();
            // Counts from 1: the second filter gives 2, and a filter not found gives -1 + 1 = 0.
            // Identical filters all give the index of the first.
            answer.filterIndex = static_cast<int>(filters.indexOf(dialog.selectedNameFilter())) + 1;
            return answer;
        } catch (...) {
            return FileDialogAnswer{-1, {}, 0};
        }
    });
}

PrintDialogAnswer CQtPrintDialog::Ask(const PrintDialogRequest& request)
{
    PrintDialogAnswer unavailable;
    unavailable.result = -1;
    if (!HasDisplay())
        return unavailable;
    return OnUi([&]() -> PrintDialogAnswer {
        // Shared so that the printer can outlive this call in the answer. It is declared before
        // the dialog, which uses it by plain pointer and is destroyed first.
        auto printer = std::make_shared<QPrinter>(QPrinter::HighResolution);
        QPrintDialog dialog(printer.get(), request.parent);
        dialog.setOption(QAbstractPrintDialog::PrintSelection, false);
        dialog.setOption(QAbstractPrintDialog::PrintCurrentPage, false);
        dialog.setOption(QAbstractPrintDialog::PrintPageRange, true);
        // A page count of 0 still gives the valid range 1 to 1.
        dialog.setMinMax(1, std::max(1, request.pageCount));
        dialog.setFromTo(request.fromPage, request.toPage);
        dialog.setPrintRange(QAbstractPrintDialog::PageRange);
        PrintDialogAnswer answer;
        if (dialog.exec() != QDialog::Accepted) {
            answer.result = IDCANCEL;
            return answer;
        }
        answer.result = IDOK;
        answer.allPages = dialog.printRange() == QAbstractPrintDialog::AllPages;
        // The page numbers are copied whichever range was chosen, so allPages has to be read with
        // them.
        answer.fromPage = dialog.fromPage();
        answer.toPage = dialog.toPage();
        // IDOK can therefore come with the printer field left unset.
        if (printer->isValid())
            answer.printer = printer;
        return answer;
    });
}

CQtDesktop::CQtDesktop()
{
    // The registered pointers refer to members, so this object has to live as long as the dialogs
    // are in use. One message box object serves both as box and as prompt.
    SetMessageBox(&m_messageBox);
    SetMessagePrompt(&m_messageBox);
    SetFileDialogs(&m_fileDialogs);
    SetPrintDialog(&m_printDialog);
    SetTrayIconFactory([] { return std::unique_ptr<ITrayIcon>(new QtTrayIcon); });
}

// The body runs before the members are destroyed, so the registrations are withdrawn while their
// targets still exist.
CQtDesktop::~CQtDesktop()
{
    SetTrayIconFactory({});
    SetPrintDialog(nullptr);
    SetFileDialogs(nullptr);
    SetMessagePrompt(nullptr);
    SetMessageBox(nullptr);
}

}  // namespace kv::platform
