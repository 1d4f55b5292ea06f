// The icon of the notification area, as a seam: the main window shows its
// icon, tip and menu through it. The Qt implementation is QSystemTrayIcon;
// tests record what would be shown.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kv::platform {

struct TrayMenuItem {
    int id = 0;  // command id, also the action's object name
    std::wstring text;
};

enum class eTrayActivation { Click, DoubleClick, ContextMenu };

class ITrayIcon {
public:
    virtual ~ITrayIcon() = default;
    // Whether the desktop has a notification area at all.
    virtual bool IsAvailable() const = 0;
    // The icon from the bytes of an image file (ICO, PNG); false when they
    // do not decode, and nothing changes then.
    virtual bool SetIcon(const std::vector<uint8_t>& imageBytes) = 0;
    virtual void SetToolTip(const std::wstring& text) = 0;
    // The context menu; a chosen item calls the command callback with its id.
    virtual void SetMenu(const std::vector<TrayMenuItem>& items) = 0;
    virtual void Show() = 0;
    virtual void Hide() = 0;
    virtual bool IsVisible() const = 0;
    // A short message beside the icon.
    virtual void ShowMessage(const std::wstring& title, const std::wstring& text, int timeoutMs) = 0;

    std::function<void(eTrayActivation)> OnActivated;
    std::function<void(int)> OnCommand;
};

}  // namespace kv::platform

namespace kv::platform {

// Makes the tray icon of the main window. Without a factory installed the
// icon is a silent one that is never available.
std::unique_ptr<ITrayIcon> CreateTrayIcon();
void SetTrayIconFactory(std::function<std::unique_ptr<ITrayIcon>()> factory);

}  // namespace kv::platform
