// Printing a document of the PDF viewer: the printer and the page range are
// asked in the print dialog (platform/PrintDialog.h); each page is rendered
// at the printer's resolution, at most 300 dots per inch, and scaled to fit
// the printable area, centred horizontally at the top of the sheet.
#pragma once

#include <string>

class QPdfDocument;
class QPrinter;
class QWidget;

class CPdfPrint {
public:
    explicit CPdfPrint(QPdfDocument* document) : m_document(document) {}

    // The name of the print job.
    std::wstring m_DocumentName;

    // Asks and prints; nothing for a document without pages.
    void DoPrintDlg(QWidget* parent = nullptr);
    // Prints pages first..last (1-based) on the printer as one job; false
    // when the job could not be started or a page could not be ended (the
    // job is then cancelled).
    bool PrintPages(QPrinter& printer, int first, int last);

private:
    QPdfDocument* m_document;
};
