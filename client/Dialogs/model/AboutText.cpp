/*
 * Builds the about box's texts so that a failure costs only detail: an unformattable date leaves
 * the bare version, an unreadable INI file the default links.
 */
#include "Dialogs/model/AboutText.h"

#include <SimpleIni.h>

#include <exception>

#include "Logger.h"
#include "platform/DesktopOpen.h"
#include "shared/DateTime.h"
#include "shared/TextConv.h"

std::wstring AboutVersionText(const std::wstring& version, int64_t linkTime)
{
    std::wstring text = version;
    if (linkTime == 0)
        return text;
    try {
        // Formatted before anything is appended, so an exception leaves no half-written bracket
        // behind the version.
        const std::wstring date = FormatTime(&linkTime, std::wstring(), true);
        text += L" (дата сборки: ";
        text += date;
        text += L")";
    } catch (const std::exception& error) {
        CLogger::Error(std::string("Dialogs\\KVAboutDlg: AboutVersionText(): ") + error.what());
    }
    return text;
}

CKVAboutLinks LoadAboutLinks(const std::wstring& iniPath)
{
    CKVAboutLinks links;
    if (iniPath.empty())
        return links;
    CSimpleIniA ini(true, true, true);
    if (ini.LoadFile(WideToUtf8(iniPath).c_str()) < 0)
        return links;
    // Writes only on a non-empty setting; otherwise the default already in value stays.
    const auto read = [&ini](const char* key, std::wstring& value) {
        const char* text = ini.GetValue("Settings", key, "");
        if (text && *text)
            value = Utf8ToWide(text);
    };
    read("PortalSiteName", links.siteName);
    std::wstring url = links.siteUrl;
    read("PortalSiteUrl", url);
    if (kv::platform::ClassifyOpenTarget(url) == kv::platform::eOpenTarget::WebAddress)
        links.siteUrl = url;
    read("SupportEmail", links.email);
    return links;
}
