#include "update/KVUpdateProgram.h"

#include <easylogging++.h>

#include "AppPaths.h"
#include "Logger.h"
#include "rest/KVWebService.h"
#include "shared/ResString.h"
#include "shared/TextConv.h"
#include "update/KVUpdate.h"

namespace {

// The company name shown where an update fails.
constexpr unsigned kResCompanyName = 267;

std::string FirstExchangeServer(const CKVUpdateJobHost& host)
{
    return host.exchangeServer ? host.exchangeServer() : std::string();
}

}  // namespace

CKVUpdateProgram::CKVUpdateProgram(const CKVUpdateJobHost& host) : m_Host(host) {}

CKVUpdateProgram::~CKVUpdateProgram() = default;

void CKVUpdateProgram::Post(uint32_t message)
{
    if (window)
        window->PostMessage(message);
}

CKVUpdateProgram::eUpdateResult CKVUpdateProgram::Fail(const std::wstring& text)
{
    m_ErrorText = text;
    CLogger::Error(text);
    return Failed;
}

bool CKVUpdateProgram::SaveDescription()
{
    CKVUpdate* update = m_Host.webService->GetUpdate();
    const std::wstring& path = update->GetAppPaths()->GetUpdateInfoFile();
    if (update->SaveUpdateInfoToXmlFile(path))
        return true;
    CLogger::Error(Utf8ToAnsi("Не удалось записать описание обновления: ") + WideToAnsi(path));
    return false;
}

CKVUpdateProgram::eUpdateResult CKVUpdateProgram::Update()
{
    CLOG(TRACE, "default") << "Start";
    CKVWebService* service = m_Host.webService;
    if (!service || !service->GetUpdate()->GetAppPaths())
        return Fail(L"Обновление программы невозможно: не заданы клиент портала или пути программы.");

    service->ApplyProxySettings();
    service->SetExchangeServerUrl(FirstExchangeServer(m_Host));
    const bool lan = service->IsNetClientMode();
    if (!lan) {
        if (service->IsLoggedIn())
            service->LogOut();
        service->SetBaseSelector(0);
    }
    service->LogInIfNeeded();

    eUpdateResult result = NotUpdated;
    bool addressRefused = false;
    if (!lan && service->IsLoggedIn()) {
        const std::string url = service->GetExchangeProgramUpdateUrlFromServer();
        const bool failed = service->IsFailed();
        const std::wstring error = service->GetLastErrorText();
        service->LogOut();
        if (failed) {
            result = Fail(L"Не удалось получить адрес сервера обновлений. \n" + error);
            addressRefused = true;
        } else if (!url.empty() && !IsHttpsUrl(url)) {
            // The session and the program files must not travel in clear.
            result = Fail(L"Адрес сервера обновлений не защищён (нужен адрес https): " + AnsiToWide(url));
            addressRefused = true;
        } else if (!url.empty()) {
            service->SetUpdateServiceUrl(url);
        }
    }
    if (!lan && !addressRefused) {
        if (service->IsLoggedIn())
            service->LogOut();
        service->SetBaseSelector(1);
        const std::string& url = service->GetUpdateServiceUrl();
        if (!url.empty() && !IsHttpsUrl(url)) {
            result = Fail(L"Адрес сервера обновлений не защищён (нужен адрес https): " + AnsiToWide(url));
            addressRefused = true;
        }
    }
    if (addressRefused) {
        if (service->IsLoggedIn())
            service->LogOut();
        service->SetBaseSelector(1);
        service->GetUpdate()->ResetAfterUpdate();
        return result;
    }

    service->LogInIfNeeded();
    if (!service->IsLoggedIn()) {
        const std::wstring text =
            std::wstring(L"При подключении к серверу обновлений произошла ошибка. \n") + service->GetLastErrorText();
        m_ErrorText = text;
        CLogger::Error(text);
        service->f_LastError = WideToAnsi(text);
        return Failed;
    }

    result = Run();
    if (service->IsLoggedIn())
        service->LogOut();
    service->GetUpdate()->ResetAfterUpdate();
    return result;
}

CKVUpdateProgram::eUpdateResult CKVUpdateProgram::Run()
{
    CKVWebService* service = m_Host.webService;
    CKVUpdate* update = service->GetUpdate();

    SigMessage.emit(L"Получение информации об обновлении...");
    if (update->LoadUpdateInfoFromXmlFile(update->GetAppPaths()->GetUpdateInfoFile()))
        service->PublishUpdateKey();
    update->SetFoldersFromAppPaths();

    if (!service->UpdateSettings())
        return Fail(L"При получении настроек обновления произошла ошибка. \n" + service->GetLastErrorText());
    const bool listed = service->FileList();
    SaveDescription();
    if (!listed)
        return Fail(L"При получении списка файлов обновления произошла ошибка. \n" + service->GetLastErrorText());

    if (!update->IsNewVersionAssigned() && !force)
        return NotUpdated;

    SigMessage.emit(L"Получнение файлов обновлнения...");
    service->DownloadFiles();
    service->LogOut();
    SigMessage.emit(L"Обновлнение получено...");
    SigProgress.emit(0, 0, std::string());
    SaveDescription();

    bool anyUpdate = false;
    for (const auto& item : update->FilesInfo.Items())
        anyUpdate = anyUpdate || item->isUpdate;
    if (!anyUpdate)
        return NothingToUpdate;

    if (!update->CheckUpdate()) {
        SaveDescription();
        return NotUpdated;
    }

    update->SetParams(autorun ? "-update -autorun" : "-update");
    if (m_Host.importRun)
        update->AddParam("-imp");
    // Ravolt32 works from the written description only.
    if (!SaveDescription())
        return Fail(L"При выполнении обновления программы произошла ошибка.\n Не удалось записать описание обновления.");

    Post(kMsgBeforeUpdater);
    if (!update->DoKolvaneUpdate())
        return Fail(L"При выполнении обновления программы произошла ошибка.\n Повторите попытку позже или обратитесь к "
                    L"специалистам " +
                    LoadResString(kResCompanyName));
    Post(kMsgUpdaterStarted);
    CLOG(TRACE, "default") << "Выход из приложения для обновления.";
    return UpdaterStarted;
}

// ---------------------------------------------------------------------------

CKVUpdateData::CKVUpdateData(const CKVUpdateJobHost& host) : m_Host(host) {}

CKVUpdateData::~CKVUpdateData() = default;

void CKVUpdateData::Update()
{
    CLOG(TRACE, "default") << "Start";
    CKVWebService* service = m_Host.webService;
    if (!service) {
        SigFailed.emit();
        return;
    }
    service->ApplyProxySettings();
    service->SetExchangeServerUrl(FirstExchangeServer(m_Host));
    if (!service->IsNetClientMode()) {
        if (service->IsLoggedIn())
            service->LogOut();
        service->SetBaseSelector(0);
    }
    service->LogInIfNeeded();
    if (!service->IsLoggedIn()) {
        SigFailed.emit();
        return;
    }
    const int failedSteps = service->PlanUpdateInfoAndUpdate();
    service->LogOut();
    if (failedSteps == 0)
        SigFinished.emit();
    else
        SigFailed.emit();
}
