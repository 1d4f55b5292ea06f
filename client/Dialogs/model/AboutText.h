// The texts of the about box: the version with the build date, and the
// portal's site and support address (settings with defaults).
#pragma once

#include <cstdint>
#include <string>

// "<version> (дата сборки: <link time as %d.%m.%Y %H:%M:%S, local time>)";
// the version alone when the link time is unknown (0).
std::wstring AboutVersionText(const std::wstring& version, int64_t linkTime);

struct CKVAboutLinks {
    std::wstring siteName = L"kolvane.ru";
    std::wstring siteUrl = L"https://kolvane.ru";
    std::wstring email = L"support@kolvane.ru";
};

// "PortalSiteName", "PortalSiteUrl" and "SupportEmail" of the section
// "Settings" of the INI file; the defaults for missing or empty keys. A site
// address that is not http or https keeps the default.
CKVAboutLinks LoadAboutLinks(const std::wstring& iniPath);
