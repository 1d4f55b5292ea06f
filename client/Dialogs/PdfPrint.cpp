/*
 * Asks for a printer and a page range, then paints the chosen pages as one print job. DoPrintDlg
 * turns the dialog's answer into a 1-based inclusive range and hands it to PrintPages, which
 * renders each page through CPdfPageRenderer and places it on its own sheet. The document is
 * borrowed from the caller and has to stay loaded until printing returns.
 */
#include "Dialogs/PdfPrint.h"

#include <QPainter>
#include <QPdfDocument>
#include <QPrinter>

#include <easylogging++.h>

#include "Dialogs/PdfViewer.h"
#include "Dialogs/model/PdfViewRules.h"
#include "platform/MessageBox.h"
#include "platform/PrintDialog.h"

void CPdfPrint::DoPrintDlg(QWidget* parent)
{
    // A null document and one that is not loaded both count as zero pages, so the dialog is not
    // opened for them.
    const int pageCount = m_document && m_document->status() == QPdfDocument::Status::Ready ? m_document->pageCount() : 0;
    if (pageCount <= 0)
        return;
    kv::platform::PrintDialogRequest request;
    request.pageCount = pageCount;
    request.fromPage = 1;
    request.toPage = pageCount;
    request.parent = parent;
    const kv::platform::PrintDialogAnswer answer = kv::platform::GetPrintDialog().Ask(request);
    if (answer.result != 1)
        return;
    if (!answer.printer) {
        kv::platform::ShowMessage(L"No printer found!", L"", kv::platform::eMessageIcon::Information, parent);
        return;
    }
    int first = 1;
    int last = pageCount;
    if (!answer.allPages) {
        first = answer.fromPage;
        last = answer.toPage;
    }
    CLOG(TRACE, "default") << "Print from " << first << " to " << last;
    PrintPages(*answer.printer, first, last);
}

bool CPdfPrint::PrintPages(QPrinter& printer, int first, int last)
{
    printer.setDocName(QString::fromStdWString(m_DocumentName));
    // With full page off, the painter's origin and the device's width and height refer to the
    // printable area, which the placement below relies on.
    printer.setFullPage(false);
    QPainter painter;
    if (!painter.begin(&printer))
        return false;
    const int printableWidth = painter.device()->width();
    const int printableHeight = painter.device()->height();
    const int dpiX = PdfPrintDpi(painter.device()->logicalDpiX());
    const int dpiY = PdfPrintDpi(painter.device()->logicalDpiY());
    CPdfPageRenderer renderer(m_document);
    bool inOrder = true;
    for (int page = first; page <= last && inOrder; ++page) {
        // begin() has already opened the first sheet, so newPage() is called only from the second
        // page on.
        if (page != first && !printer.newPage()) {
            inOrder = false;
            break;
        }
        const QImage image = renderer.GetPageImage(page, dpiX, dpiY, 0);
        if (image.isNull())
            continue;  // an empty sheet
        const PdfRect place = PlacePrintedPage(printableWidth, printableHeight, image.width(), image.height());
        painter.drawImage(QRect(place.left, place.top, place.width, place.height), image);
    }
    if (!inOrder) {
        // The job is aborted before the painter ends, because ending it normally would finish the
        // job with the pages drawn so far.
        printer.abort();
        painter.end();
        return false;
    }
    return painter.end();
}
