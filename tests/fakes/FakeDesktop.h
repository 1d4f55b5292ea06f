// Scripted stand-ins for the desktop seams: message boxes, file and print
// dialogs, the desktop opener and the tray icon. Each records what it was
// asked and answers from a queue the test fills; an empty queue gives the
// answer of a person who closed the window (cancel). FakeDesktop installs
// them all for the life of a test and puts the defaults back.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/DesktopOpen.h"
#include "platform/FileDialogs.h"
#include "platform/MessageBox.h"
#include "platform/MessagePrompt.h"
#include "platform/PrintDialog.h"
#include "platform/TrayIcon.h"

namespace kv::test {

class FakeMessageBox : public kv::platform::IMessageBox, public kv::platform::IMessagePrompt {
public:
    kv::platform::eMessageAnswer Show(const kv::platform::MessageBoxRequest& request) override;
    void ShowError(const std::wstring& text, const std::wstring& caption) override;

    std::vector<kv::platform::MessageBoxRequest> Shown() const;
    std::vector<std::wstring> Texts() const;
    void Answer(kv::platform::eMessageAnswer answer);

private:
    mutable std::mutex m_lock;
    std::vector<kv::platform::MessageBoxRequest> m_shown;
    std::deque<kv::platform::eMessageAnswer> m_answers;
};

class FakeFileDialogs : public kv::platform::IFileDialogs {
public:
    kv::platform::FileDialogAnswer Ask(const kv::platform::FileDialogRequest& request) override;
    void Answer(kv::platform::FileDialogAnswer answer) { m_answers.push_back(std::move(answer)); }
    void AnswerPath(const std::wstring& path, int filterIndex = 1)
    {
        Answer({kv::platform::IDOK, path, filterIndex});
    }

    std::vector<kv::platform::FileDialogRequest> asked;

private:
    std::deque<kv::platform::FileDialogAnswer> m_answers;
};

class FakePrintDialog : public kv::platform::IPrintDialog {
public:
    kv::platform::PrintDialogAnswer Ask(const kv::platform::PrintDialogRequest& request) override;
    void Answer(kv::platform::PrintDialogAnswer answer) { m_answers.push_back(std::move(answer)); }

    std::vector<kv::platform::PrintDialogRequest> asked;

private:
    std::deque<kv::platform::PrintDialogAnswer> m_answers;
};

// Records what would be opened; accepts and refuses as the real opener does.
class FakeDesktopOpener : public kv::platform::IDesktopOpener {
public:
    bool Open(const std::wstring& text) override;
    std::vector<std::wstring> Opened() const;
    std::vector<std::wstring> Refused() const;

private:
    mutable std::mutex m_lock;
    std::vector<std::wstring> m_opened;
    std::vector<std::wstring> m_refused;
};

class FakeTrayIcon : public kv::platform::ITrayIcon {
public:
    bool IsAvailable() const override { return available; }
    bool SetIcon(const std::vector<uint8_t>& imageBytes) override;
    void SetToolTip(const std::wstring& text) override { toolTip = text; }
    void SetMenu(const std::vector<kv::platform::TrayMenuItem>& items) override { menu = items; }
    void Show() override { visible = true; }
    void Hide() override { visible = false; }
    bool IsVisible() const override { return visible; }
    void ShowMessage(const std::wstring& title, const std::wstring& text, int) override
    {
        messages.push_back(title + L": " + text);
    }

    // What a person would do.
    void Activate(kv::platform::eTrayActivation how)
    {
        if (OnActivated)
            OnActivated(how);
    }
    void Choose(int id)
    {
        if (OnCommand)
            OnCommand(id);
    }

    bool available = false;
    bool visible = false;
    std::vector<uint8_t> icon;
    std::wstring toolTip;
    std::vector<kv::platform::TrayMenuItem> menu;
    std::vector<std::wstring> messages;
};

class FakeDesktop {
public:
    FakeDesktop();
    ~FakeDesktop();
    FakeDesktop(const FakeDesktop&) = delete;
    FakeDesktop& operator=(const FakeDesktop&) = delete;

    FakeMessageBox messages;
    FakeFileDialogs files;
    FakePrintDialog print;
    FakeDesktopOpener opener;
    // The tray icons the program made, in order (owned by the program).
    std::vector<FakeTrayIcon*> trayIcons;
};

}  // namespace kv::test
