// The rules of the PDF viewer that need no window: page turning at the ends
// of a page, the mouse wheel, the thumbnails' box, the placement of a printed
// page, and the private copies of documents handed to other programs.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

// Turning pages from the page view: a vertical step that moved nothing (the
// top or the bottom of the page was reached) shows the neighbour page. A turn
// needs at least two pages, a neighbour in that direction and the lock off;
// it sets the lock, which the view's one-shot timer releases.
class CPdfPageTurner {
public:
    static constexpr int kLockMs = 500;

    // The page to show (1-based) for a step down (the next page, at its top)
    // or up (the previous page, at its bottom); 0 when the page stays.
    int Turn(int currentPage, int pageCount, bool down);
    void Unlock() { m_locked = false; }
    bool IsLocked() const { return m_locked; }

private:
    bool m_locked = false;
};

// What one turn of the mouse wheel does to a vertically scrollable page.
struct PdfWheelPlan {
    bool pageStep = false;  // one page step
    int lineSteps = 0;      // else this many line steps
    bool down = true;
};
// wheelLines: the desktop's lines per notch (-1: whole pages); delta in
// eighths of a degree (120 a notch, negative or zero down).
PdfWheelPlan PlanPdfWheel(int wheelLines, int delta);

inline constexpr int kPdfLineStep = 60;  // pixels of one line step
inline constexpr int kPdfThumbBox = 145; // the thumbnails' box, unscaled
inline constexpr double kPdfViewDpi = 96;
inline constexpr double kPdfThumbDpi = 72;
inline constexpr int kPdfPrintMaxDpi = 300;

// A picture of w x h fitted into a box keeping its proportions, centred.
struct PdfRect {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
};
PdfRect FitIntoBox(int width, int height, int boxWidth, int boxHeight);

// The horizontal position of a page in the view: centred when narrower than
// the view, else at the left edge shifted by the scroll position.
int PdfPageLeft(int contentWidth, int visibleWidth, int scrollPosition);

// A printed page: as large as fits the printable area, centred horizontally,
// at the top.
PdfRect PlacePrintedPage(int printableWidth, int printableHeight, int imageWidth, int imageHeight);
inline int PdfPrintDpi(int printerDpi)
{
    return printerDpi < kPdfPrintMaxDpi ? printerDpi : kPdfPrintMaxDpi;
}

// The suggested file name of a save: the file name part of the document
// name with the extension ".pdf".
std::wstring PdfSuggestedFileName(const std::wstring& documentName);

// Writes the bytes to the path, replacing what is there only once the whole
// new file is written (a private file beside it, renamed over). False with a
// text in `error` when it could not be written.
bool WriteFileReplacing(const std::wstring& path, const void* data, size_t size, std::wstring& error);

// Private copies of documents handed to the desktop's programs: made with
// mode 0600 in the user's temporary folder, removed when the program ends at
// the latest.
class CTemporaryDocuments {
public:
    static CTemporaryDocuments& Instance();
    ~CTemporaryDocuments();

    // A new private file "<temp>/Kolvane<unique>.pdf" holding the bytes; its
    // path, or empty with a text in `error`.
    std::wstring Create(const void* data, size_t size, std::wstring& error, const std::wstring& folder = {});
    // Removes every copy made so far.
    void RemoveAll();
    std::vector<std::wstring> Paths() const;

private:
    mutable std::mutex m_lock;
    std::vector<std::wstring> m_paths;
};
