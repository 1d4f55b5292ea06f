/*
 * Does the PDF viewer's arithmetic and puts its files on disk. The page and wheel functions turn
 * plain numbers into a plan or rectangle, and the page turner alone among them keeps state, a lock
 * that the caller has to release. Both file writers fill a uniquely named private file, flush and
 * close it, and delete it if a step fails. One then renames it over the target; the other records
 * its path in a mutex-guarded list that is emptied on request or at normal program exit.
 */
#include "Dialogs/model/PdfViewRules.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "shared/ExactIo.h"
#include "shared/FileUtils.h"
#include "shared/TextConv.h"

namespace {

std::wstring ErrnoText(int code)
{
    return Utf8ToWide(std::strerror(code));
}

// Writes everything to an open descriptor and flushes it to the disk.
bool WriteAll(int fd, const void* data, size_t size, int& code)
{
    // errno is copied at the point of failure because the callers go on to close and unlink, which
    // may overwrite it.
    if (!WriteExact(fd, data, size)) {
        code = errno;
        return false;
    }
    // EINVAL and EROFS mean that the descriptor's file does not support syncing, so the data
    // counts as written; other errors, such as EIO, fail the write.
    if (::fsync(fd) != 0 && errno != EINVAL && errno != EROFS) {
        code = errno;
        return false;
    }
    return true;
}

}  // namespace

int CPdfPageTurner::Turn(int currentPage, int pageCount, bool down)
{
    if (pageCount < 2 || m_locked)
        return 0;
    const int target = down ? currentPage + 1 : currentPage - 1;
    // On page 3 of 3 a step down gives 4 and on page 1 a step up gives 0; both are refused before
    // the lock is set, so a step at either end of the document does not block the next one.
    if (target < 1 || target > pageCount)
        return 0;
    m_locked = true;
    return target;
}

PdfWheelPlan PlanPdfWheel(int wheelLines, int delta)
{
    PdfWheelPlan plan;
    plan.down = delta <= 0;
    if (wheelLines < 0) {
        plan.pageStep = true;
        return plan;
    }
    // A delta below one notch still counts as one: 30 / 120 is 0 and becomes 1. With 3 lines per
    // notch, a delta of -240 gives 2 notches, 6 lines and 2 steps; a delta of 120 gives 3 lines
    // and the minimum of 1 step.
    const int notches = std::abs(delta) / 120;
    const int lines = wheelLines * (notches > 0 ? notches : 1);
    plan.lineSteps = lines < 6 ? 1 : lines / 3;
    return plan;
}

PdfRect FitIntoBox(int width, int height, int boxWidth, int boxHeight)
{
    PdfRect rect;
    if (width <= 0 || height <= 0 || boxWidth <= 0 || boxHeight <= 0)
        return rect;
    // The smaller ratio keeps both sides inside the box: 400 x 200 in 100 x 100 scales by 0.25 to
    // 100 x 50, with left 0 and top 25.
    const double scale = std::min(static_cast<double>(boxWidth) / width, static_cast<double>(boxHeight) / height);
    // Truncation could bring a very thin picture to 0 pixels: 1000 x 1 in a box of 100 x 100 would
    // get height 0, so a side is kept at 1 or more.
    rect.width = std::max(1, static_cast<int>(width * scale));
    rect.height = std::max(1, static_cast<int>(height * scale));
    rect.left = (boxWidth - rect.width) / 2;
    rect.top = (boxHeight - rect.height) / 2;
    return rect;
}

int PdfPageLeft(int contentWidth, int visibleWidth, int scrollPosition)
{
    // A page of 400 in a view of 600 starts at 100 and ignores the scroll position; equal widths
    // take the scrolled branch.
    if (contentWidth < visibleWidth)
        return (visibleWidth - contentWidth) / 2;
    return -scrollPosition;
}

PdfRect PlacePrintedPage(int printableWidth, int printableHeight, int imageWidth, int imageHeight)
{
    PdfRect rect;
    if (imageWidth <= 0 || imageHeight <= 0)
        return rect;
    // Unlike FitIntoBox this also sets no minimum side. An image of 500 x 1000 on a 1000 x 1000
    // area has ratios 2 and 1, so it prints at 500 x 1000 with left 250.
    const double scale = std::min(static_cast<double>(printableWidth) / imageWidth,
                                  static_cast<double>(printableHeight) / imageHeight);
    rect.width = static_cast<int>(imageWidth * scale);
    rect.height = static_cast<int>(imageHeight * scale);
    rect.left = printableWidth / 2 - rect.width / 2;
    rect.top = 0;
    return rect;
}

std::wstring PdfSuggestedFileName(const std::wstring& documentName)
{
    std::wstring name = documentName;
    // The folder goes first, so that a dot in a folder name is not taken for the start of an
    // extension.
    const size_t slash = name.find_last_of(L"/\\");
    if (slash != std::wstring::npos)
        name.erase(0, slash + 1);
    const size_t dot = name.rfind(L'.');
    // Only the last extension is cut, and a leading dot is kept as part of the name: "a/b.tar.xml"
    // gives "b.tar.pdf" and ".notes" gives ".notes.pdf".
    if (dot != std::wstring::npos && dot > 0)
        name.erase(dot);
    return name + L".pdf";
}

bool WriteFileReplacing(const std::wstring& path, const void* data, size_t size, std::wstring& error)
{
    const std::string target = PathToNative(path);
    const std::filesystem::path targetPath(target);
    // The temporary file has to lie in the target's own folder, since rename cannot move a file
    // across file systems.
    std::string pattern = (targetPath.has_parent_path() ? targetPath.parent_path().string() + "/" : std::string()) +
                          "." + targetPath.filename().string() + ".XXXXXX";
    // mkstemp writes the unique name over the X's, so it needs a writable, zero-terminated buffer;
    // the later rename and unlink read the final name from it.
    std::vector<char> temp(pattern.begin(), pattern.end());
    temp.push_back('\0');
    const int fd = ::mkstemp(temp.data());  // mode 0600
    if (fd < 0) {
        error = ErrnoText(errno);
        return false;
    }
    int code = 0;
    bool ok = WriteAll(fd, data, size, code);
    // The descriptor is closed even after a failed write, but a close error counts only when the
    // write succeeded, so the first cause is the one reported.
    if (::close(fd) != 0 && ok) {
        ok = false;
        code = errno;
    }
    if (ok && ::rename(temp.data(), target.c_str()) != 0) {
        ok = false;
        code = errno;
    }
    if (!ok) {
        ::unlink(temp.data());
        error = ErrnoText(code);
    }
    return ok;
}

CTemporaryDocuments& CTemporaryDocuments::Instance()
{
    // Built on first use and destroyed at normal program exit, which is when the destructor
    // removes the remaining copies.
    static CTemporaryDocuments documents;
    return documents;
}

CTemporaryDocuments::~CTemporaryDocuments()
{
    RemoveAll();
}

std::wstring CTemporaryDocuments::Create(const void* data, size_t size, std::wstring& error, const std::wstring& folder)
{
    std::string base;
    if (!folder.empty()) {
        base = PathToNative(folder);
    } else {
        const char* tmp = std::getenv("TMPDIR");
        base = tmp && *tmp ? tmp : "/tmp";
    }
    if (base.empty() || base.back() != '/')
        base += '/';
    std::string pattern = base + "KolvaneXXXXXX.pdf";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    // The 4 is the length of ".pdf", which mkstemps leaves in place behind the X's; it must change
    // along with the suffix.
    const int fd = ::mkstemps(name.data(), 4);  // mode 0600
    if (fd < 0) {
        error = ErrnoText(errno);
        return {};
    }
    int code = 0;
    bool ok = WriteAll(fd, data, size, code);
    if (::close(fd) != 0 && ok) {
        ok = false;
        code = errno;
    }
    if (!ok) {
        ::unlink(name.data());
        error = ErrnoText(code);
        return {};
    }
    const std::wstring path = PathFromNative(name.data());
    // The lock covers only the list, not the slow disk work, and a path enters the list only once
    // its file is complete.
    std::lock_guard<std::mutex> guard(m_lock);
    m_paths.push_back(path);
    return path;
}

void CTemporaryDocuments::RemoveAll()
{
    std::lock_guard<std::mutex> guard(m_lock);
    // The result of unlink is ignored, so a copy that is already gone does not stop the rest; the
    // list is emptied either way.
    for (const std::wstring& path : m_paths)
        ::unlink(PathToNative(path).c_str());
    m_paths.clear();
}

std::vector<std::wstring> CTemporaryDocuments::Paths() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_paths;
}
