#include "Dialogs/CompanyDlgSupport.h"

#include <QDialog>
#include <QUrl>

#include "rest/KVWebService.h"
#include "shared/TextConv.h"

bool CKVCompanyServices::NetClientMode() const
{
    return web && web->IsNetClientMode();
}

CKVCompanyEnvironment CKVCompanyServices::Environment() const
{
    CKVCompanyEnvironment environment;
    environment.db = db;
    environment.resources = resources;
    environment.tables = tables;
    CKVWebService* portal = web;
    environment.netClientMode = [portal] { return portal && portal->IsNetClientMode(); };
    return environment;
}

int CKVCompanyServices::Run(QDialog& dialog) const
{
    return runDialog ? runDialog(dialog) : dialog.exec();
}

std::wstring MakeMapUrl(const std::string& urlTemplate, const std::wstring& address)
{
    if (address.empty())
        return {};
    const QByteArray encoded =
        QUrl::toPercentEncoding(QStringLiteral("{") + QString::fromStdWString(address) + QStringLiteral("}"));
    std::string url = urlTemplate;
    const std::string mark = "{address}";
    const size_t at = url.find(mark);
    if (at == std::string::npos)
        url += encoded.toStdString();
    else
        url.replace(at, mark.size(), encoded.toStdString());
    return Utf8ToWide(url);
}
