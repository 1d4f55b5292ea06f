/*
 * Plays the person at the desktop: a request is recorded first, then answered with the oldest
 * queued answer, which is used up. The message box and the opener guard their records with a mutex
 * and hand out copies, while the file and print dialogs have no lock and expose their records
 * directly. FakeDesktop registers its members as the process-wide seams, so it must outlive the
 * code that uses them.
 */
#include "fakes/FakeDesktop.h"

using namespace kv::platform;

namespace kv::test {

eMessageAnswer FakeMessageBox::Show(const MessageBoxRequest& request)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_shown.push_back(request);
    if (m_answers.empty())
        return UnansweredResult(request.buttons);
    const eMessageAnswer answer = m_answers.front();
    m_answers.pop_front();
    return answer;
}

// Goes through Show and so uses up a queued answer like any other box. The lock is left to Show,
// since taking it here as well would deadlock.
void FakeMessageBox::ShowError(const std::wstring& text, const std::wstring& caption)
{
    MessageBoxRequest request;
    request.text = text;
    request.caption = caption;
    request.icon = eMessageIcon::Error;
    Show(request);
}

std::vector<MessageBoxRequest> FakeMessageBox::Shown() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_shown;
}

std::vector<std::wstring> FakeMessageBox::Texts() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    std::vector<std::wstring> texts;
    for (const auto& request : m_shown)
        texts.push_back(request.text);
    return texts;
}

void FakeMessageBox::Answer(eMessageAnswer answer)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_answers.push_back(answer);
}

FileDialogAnswer FakeFileDialogs::Ask(const FileDialogRequest& request)
{
    asked.push_back(request);
    if (m_answers.empty())
        return FileDialogAnswer{IDCANCEL, {}, 0};
    FileDialogAnswer answer = m_answers.front();
    m_answers.pop_front();
    return answer;
}

PrintDialogAnswer FakePrintDialog::Ask(const PrintDialogRequest& request)
{
    asked.push_back(request);
    if (m_answers.empty())
        return PrintDialogAnswer{};
    PrintDialogAnswer answer = m_answers.front();
    m_answers.pop_front();
    return answer;
}

bool FakeDesktopOpener::Open(const std::wstring& text)
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (ClassifyOpenTarget(text) == eOpenTarget::Refused) {
        m_refused.push_back(text);
        return false;
    }
    m_opened.push_back(text);
    return true;
}

std::vector<std::wstring> FakeDesktopOpener::Opened() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_opened;
}

std::vector<std::wstring> FakeDesktopOpener::Refused() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_refused;
}

bool FakeTrayIcon::SetIcon(const std::vector<uint8_t>& imageBytes)
{
    // An empty image is turned down and the previous icon stays.
    if (imageBytes.empty())
        return false;
    icon = imageBytes;
    return true;
}

FakeDesktop::FakeDesktop()
{
    SetMessageBox(&messages);
    // The same object serves both seams, so boxes and prompts share one record and one answer
    // queue.
    SetMessagePrompt(&messages);
    SetFileDialogs(&files);
    SetPrintDialog(&print);
    SetDesktopOpener(&opener);
    SetTrayIconFactory([this] {
        auto icon = std::make_unique<FakeTrayIcon>();
        // Only a plain pointer is kept, as ownership passes to the caller; it dangles once the
        // program destroys its icon.
        trayIcons.push_back(icon.get());
        return std::unique_ptr<ITrayIcon>(std::move(icon));
    });
}

FakeDesktop::~FakeDesktop()
{
    // The factory captures this and the seams point at members, so they are all unhooked before
    // the members are destroyed.
    SetTrayIconFactory({});
    SetDesktopOpener(nullptr);
    SetPrintDialog(nullptr);
    SetFileDialogs(nullptr);
    SetMessagePrompt(nullptr);
    SetMessageBox(nullptr);
}

}  // namespace kv::test
