#include "update/KVUpdateProgram.h"

#include <easylogging++.h>

#include <SimpleIni.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "AppPaths.h"
#include "KVStoreHelpers.h"
#include "Logger.h"
#include "rest/KVWebService.h"
#include "shared/FileUtils.h"
#include "shared/PrivateFiles.h"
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

// A whole number of seconds (1 to 30 days) of the section "Network", or the
// default.
int64_t ReadSeconds(const CSimpleIniA& ini, const char* key, int64_t fallback)
{
    const char* text = ini.GetValue("Network", key, nullptr);
    if (!text)
        return fallback;
    char* end = nullptr;
    errno = 0;
    const long long value = std::strtoll(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || value < 1 || value > 30LL * 24 * 3600)
        return fallback;
    return value;
}

// The record of a hand-over: the version given to Ravolt32, in the data
// folder. The next run of the job takes it: a client that still runs an
// older version then knows that the replacement failed.
std::wstring HandOverRecordPath(const CAppPaths* paths)
{
    return AddTrailingBackslash(paths->GetDataFolder()) + L"Kolvane-Update.handover";
}

constexpr uint64_t kMaxHandOverRecord = 64;

std::string TakeHandOverRecord(const CAppPaths* paths)
{
    const std::wstring path = HandOverRecordPath(paths);
    if (!FileExists(path))
        return {};
    std::string text;
    if (FindFileSize(path) > kMaxHandOverRecord || !ReadFileToString(path, text))
        text.clear();
    if (std::remove(PathToNative(path).c_str()) != 0)
        CLogger::Error(Utf8ToAnsi("Не удалось удалить запись о передаче обновления: ") + WideToAnsi(path));
    return text;
}

}  // namespace

std::wstring ExchangeFailureText(const ExchangeFailure& failure)
{
    if (failure.updateError.empty() && !failure.refreshFailed)
        return {};
    if (failure.noServer)
        return L"Не задан адрес сервера обмена данными. Укажите его в настройке программы (кнопка «Настройка»).";
    std::wstring text;
    if (failure.refreshFailed)
        text = failure.refreshError.empty() ? std::wstring(L"Обмен данными не выполнен.") : failure.refreshError;
    if (!failure.updateError.empty()) {
        if (!text.empty())
            text += L"\n\n";
        text += failure.updateError;
    }
    return text;
}

UpdateTimeLimits LoadUpdateTimeLimits(const std::wstring& iniPath)
{
    UpdateTimeLimits limits;
    CSimpleIniA ini;
    ini.SetUnicode(true);
    if (iniPath.empty() || ini.LoadFile(PathToNative(iniPath).c_str()) < 0)
        return limits;
    limits.fileSeconds = ReadSeconds(ini, "UpdateFileSeconds", limits.fileSeconds);
    limits.stepSeconds = ReadSeconds(ini, "UpdateStepSeconds", limits.stepSeconds);
    return limits;
}

CKVUpdateProgram::CKVUpdateProgram(const CKVUpdateJobHost& host) : m_Host(host) {}

CKVUpdateProgram::~CKVUpdateProgram() = default;

void CKVUpdateProgram::Post(uint32_t message)
{
    if (window)
        window->PostMessage(message);
}

CKVUpdateProgram::eUpdateResult CKVUpdateProgram::Fail(const std::wstring& text, const std::wstring& details)
{
    if (details.empty()) {
        m_ErrorText = text;
        CLogger::Error(text);
    } else {
        m_ErrorText = text + L" " + kDetailsInLog;
        CLogger::Error(text + L"\n" + details);
    }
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

    const CAppPaths* paths = service->GetUpdate()->GetAppPaths();
    // The hand-over of the last run is judged by this one, whatever it does.
    m_LastHandOver = TakeHandOverRecord(paths);
    const UpdateTimeLimits limits =
        paths->GetIniSettings() ? LoadUpdateTimeLimits(paths->GetIniSettings()->GetIniPath()) : UpdateTimeLimits();
    service->m_UpdateFileSeconds = limits.fileSeconds;
    service->m_UpdateStepDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(limits.stepSeconds);
    struct LimitsOff {
        CKVWebService* service;
        ~LimitsOff() { service->m_UpdateStepDeadline = std::chrono::steady_clock::time_point::max(); }
    } limitsOff{service};
    // The update service is this job's choice: whichever way the job ends,
    // its session there is closed and the client is back at the exchange
    // server, where every other run (the refresh, the uploads, a window's
    // request) goes.
    struct BackToExchangeServer {
        CKVWebService* service;
        ~BackToExchangeServer()
        {
            if (service->IsNetClientMode())
                return;
            if (service->GetBaseSelector() != 0 && service->IsLoggedIn())
                service->LogOutKeepingError();
            service->SetBaseSelector(0);
        }
    } backToExchangeServer{service};

    service->ApplyProxySettings();
    service->SetExchangeServerUrl(FirstExchangeServer(m_Host));
    const bool lan = service->IsNetClientMode();
    if (!lan) {
        if (service->IsLoggedIn())
            service->LogOut();
        service->SetBaseSelector(0);
    }
    service->LogInIfNeeded();
    const bool exchangeLoggedIn = service->IsLoggedIn();
    if (!lan && !service->IsLoggedIn() && service->LastNoAnswer() != CKVWebService::eNoAnswer::kNone) {
        // A server that did not answer is not asked again in this run, and
        // the update service's address would have come from it.
        exchangeServerSilent = true;
        const std::wstring details = service->GetLastErrorText();
        service->GetUpdate()->ResetAfterUpdate();
        return Fail(PortalFailureText(service->LastFailure()), details);
    }

    eUpdateResult result = NotUpdated;
    bool addressRefused = false;
    if (!lan && service->IsLoggedIn()) {
        const std::string url = service->GetExchangeProgramUpdateUrlFromServer();
        const bool failed = service->IsFailed();
        const bool notHttps = service->f_LastError == CKVWebService::kUpdateServiceNotHttps;
        const std::wstring error = service->GetLastErrorText();
        service->LogOut();
        if (failed && notHttps) {
            // The session and the program files must not travel in clear.
            result = Fail(L"Не удалось получить адрес сервера обновлений. Портал назвал адрес без защиты (нужен адрес "
                          L"https).",
                          error);
            addressRefused = true;
        } else if (failed) {
            result = Fail(L"Не удалось получить адрес сервера обновлений.", error);
            addressRefused = true;
        } else if (!url.empty() && !IsHttpsUrl(url)) {
            // The session and the program files must not travel in clear.
            result = Fail(L"Адрес сервера обновлений не защищён (нужен адрес https): " + AnsiToWide(url));
            addressRefused = true;
        } else if (!url.empty()) {
            service->SetUpdateServiceUrl(url);
        }
    }
    if (!lan && !addressRefused && !exchangeLoggedIn && service->GetUpdateServiceUrl().empty()) {
        // The exchange server refused the log-in and no address of the
        // update service is known: the check fails for the exchange
        // server's reason, which the run tells as the exchange's.
        exchangeServerFailed = true;
        m_ErrorText = std::wstring(L"Не удалось получить адрес сервера обновлений. ") +
                      PortalFailureText(service->LastFailure());
        CLogger::Error(m_ErrorText + L"\n" + service->GetLastErrorText());
        service->GetUpdate()->ResetAfterUpdate();
        return Failed;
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
        service->GetUpdate()->ResetAfterUpdate();
        return result;
    }

    service->LogInIfNeeded();
    if (!service->IsLoggedIn()) {
        // Told with its cause, in the words of every failed portal request.
        m_ErrorText = std::wstring(L"При подключении к серверу обновлений произошла ошибка. ") +
                      PortalFailureText(service->LastFailure());
        CLogger::Error(m_ErrorText + L"\n" + service->GetLastErrorText());
        service->f_LastError = WideToAnsi(m_ErrorText);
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

    // The update folder is the update's own: a link in its place (or
    // anything but a folder of the user), or a folder mounted there, is
    // neither followed nor emptied.
    const std::wstring& updateFolder = update->GetAppPaths()->GetUpdateFolder();
    const int own = CreatePrivateFolder(updateFolder) ? ::OpenOwnSubfolder(WideToUtf8(updateFolder)) : -1;
    if (own < 0) {
        const int error = errno;
        std::wstring text = L"Обновление программы невозможно: папка обновления не используется (";
        text.append(Utf8ToWide(PrivatePlaceRefusal(error))).append(L"): ").append(updateFolder);
        return Fail(text);
    }
    ::close(own);

    SigMessage.emit(L"Получение информации об обновлении...");
    if (update->LoadUpdateInfoFromXmlFile(update->GetAppPaths()->GetUpdateInfoFile()))
        service->PublishUpdateKey();
    update->SetFoldersFromAppPaths();

    if (!service->UpdateSettings())
        return Fail(L"При получении настроек обновления произошла ошибка.", service->GetLastErrorText());
    const bool listed = service->FileList();
    SaveDescription();
    if (!listed)
        return Fail(L"При получении списка файлов обновления произошла ошибка.", service->GetLastErrorText());

    if (!update->IsNewVersionAssigned() && !force)
        return NotUpdated;
    const std::string assigned = update->AssignedVersion.ToString();
    if (!m_LastHandOver.empty() && m_LastHandOver == assigned && update->IsNewVersionAssigned())
        // The version was handed over at the last run and the program still
        // runs the old one: Ravolt32 could not install it. The next exchange
        // tries again.
        return Fail(L"Версия " + AnsiToWide(assigned) +
                    L" не установлена при прошлой попытке обновления (см. журнал обновления). Следующая попытка "
                    L"при следующем обмене.");

    // A file in a folder the program folder lacks, or a folder in a file's
    // place: the list is refused before anything is downloaded (an update
    // makes no folders).
    if (const std::wstring problem = update->FindMissingFolder(); !problem.empty())
        return Fail(L"Обновление программы невозможно: " + problem);

    SigMessage.emit(L"Получнение файлов обновлнения...");
    service->m_DownloadStopReason.clear();
    service->DownloadFiles();
    service->LogOut();
    SigMessage.emit(L"Обновлнение получено...");
    SigProgress.emit(0, 0, std::string());
    SaveDescription();

    bool anyUpdate = false;
    bool allFetched = true;
    for (const auto& item : update->FilesInfo.Items()) {
        anyUpdate = anyUpdate || item->isUpdate;
        allFetched = allFetched && (!item->isUpdate || item->isDownloadCopmplete);
    }
    if (!allFetched)
        return Fail(L"Файлы обновления не получены. " + AnsiToWide(service->m_DownloadStopReason));
    if (!anyUpdate)
        return NothingToUpdate;

    if (!update->CheckUpdate()) {
        SaveDescription();
        return Fail(L"Файлы обновления не прошли проверку контрольной суммы.");
    }
    const std::wstring problem = update->FindInstallProblem();
    if (!problem.empty())
        return Fail(L"Обновление программы невозможно: " + problem);

    update->SetParams(autorun ? "-update -autorun" : "-update");
    if (m_Host.importRun)
        update->AddParam("-imp");
    // Ravolt32 works from the written description only.
    if (!SaveDescription())
        return Fail(L"При выполнении обновления программы произошла ошибка.\n Не удалось записать описание обновления.");

    // Without the record the next run could not tell a failed replacement
    // and would hand the same files over again.
    if (!WriteStringToFile(HandOverRecordPath(update->GetAppPaths()), assigned))
        return Fail(L"При выполнении обновления программы произошла ошибка.\n Не удалось записать " +
                    HandOverRecordPath(update->GetAppPaths()));

    Post(kMsgBeforeUpdater);
    if (!update->DoKolvaneUpdate()) {
        std::remove(PathToNative(HandOverRecordPath(update->GetAppPaths())).c_str());
        return Fail(L"При выполнении обновления программы произошла ошибка.\n Повторите попытку позже или обратитесь к "
                    L"специалистам " +
                    LoadResString(kResCompanyName));
    }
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
    service->ForgetDataGapsRefreshed();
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
    // A failed refresh's failure stays for the caller that tells it.
    if (failedSteps == 0)
        service->LogOut();
    else
        service->LogOutKeepingError();
    if (failedSteps == 0)
        SigFinished.emit();
    else
        SigFailed.emit();
}
