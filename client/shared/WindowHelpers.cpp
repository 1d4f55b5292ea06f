/*
 * Builds window captions, appends typed XML attributes and passes texts to the desktop opener. The
 * one-argument MakeWindowCaption gathers the built-in version and the current client code, and the
 * three-argument one does the formatting. The installed client code callback is the only state
 * kept here, guarded by a mutex.
 */
#include "shared/WindowHelpers.h"

#include <mutex>

#include "kv_version.h"
#include "platform/DesktopOpen.h"
#include "shared/TextConv.h"

namespace {

std::mutex g_sourceMutex;
std::function<int64_t()> g_clientCodeSource;

int64_t CurrentClientCode()
{
    // The callback is copied under the lock and called after its release, so a callback that
    // itself reaches this mutex cannot deadlock.
    std::function<int64_t()> source;
    {
        std::lock_guard<std::mutex> lock(g_sourceMutex);
        source = g_clientCodeSource;
    }
    // Calling an empty std::function would throw, hence the test.
    return source ? source() : 0;
}

}  // namespace

void SetCaptionClientCodeSource(std::function<int64_t()> source)
{
    std::lock_guard<std::mutex> lock(g_sourceMutex);
    g_clientCodeSource = std::move(source);
}

std::wstring ProgramShortVersion()
{
    return std::to_wstring(static_cast<unsigned>(KV_VERSION_MAJOR)) + L"." +
           std::to_wstring(static_cast<unsigned>(KV_VERSION_MINOR)) + L"." +
           std::to_wstring(static_cast<unsigned>(KV_VERSION_BUILD));
}

std::wstring MakeWindowCaption(const std::wstring& title, const std::wstring& version, int64_t clientCode)
{
    // Title "A", version "3.62.0" and code 17 give "A - Колване [3.62.0] - [17]".
    std::wstring caption = L"Колване [" + version + L"]";
    if (clientCode != 0)
        caption += L" - [" + std::to_wstring(clientCode) + L"]";
    if (!title.empty())
        caption = title + L" - " + caption;
    return caption;
}

std::wstring MakeWindowCaption(std::wstring title)
{
    return MakeWindowCaption(title, ProgramShortVersion(), CurrentClientCode());
}

void XmlAddAttribute(pugi::xml_node& node, const std::wstring& name, const std::wstring& value)
{
    // pugixml copies both strings, so the temporaries may die with this statement.
    node.append_attribute(WideToUtf8(name).c_str()).set_value(WideToUtf8(value).c_str());
}

void XmlAddAttributeInt(pugi::xml_node& node, const std::wstring& name, int32_t value)
{
    XmlAddAttribute(node, name, std::to_wstring(value));
}

void XmlAddAttributeInt64(pugi::xml_node& node, const std::wstring& name, int64_t value)
{
    XmlAddAttribute(node, name, std::to_wstring(value));
}

void XmlAddAttributeBool(pugi::xml_node& node, const std::wstring& name, bool value)
{
    XmlAddAttribute(node, name, value ? L"true" : L"false");
}

void ShellOpen(std::wstring text)
{
    if (text.empty())
        return;
    kv::platform::GetDesktopOpener().Open(text);
}
