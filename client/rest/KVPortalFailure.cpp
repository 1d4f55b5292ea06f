#include "rest/KVPortalFailure.h"

#include <algorithm>

namespace {

using eKind = CKVPortalFailure::eKind;
using eServer = CKVPortalFailure::eServer;

// The server in the three forms the texts need, with its address when known.
struct ServerWords {
    std::wstring nominative;  // "Сервер обмена данными https://..."
    std::wstring dative;      // "серверу обмена данными https://..."
    std::wstring genitive;    // "сервера обмена данными https://..."
};

// The address as the user is shown it: without the user name and password
// an address may carry ("https://user:password@host/"), nor its query.
std::wstring ShownAddress(const std::wstring& url)
{
    const size_t scheme = url.find(L"://");
    const size_t hostStart = scheme == std::wstring::npos ? 0 : scheme + 3;
    const size_t hostEnd = std::min(url.find_first_of(L"/?#", hostStart), url.size());
    const size_t at = url.rfind(L'@', hostEnd == 0 ? 0 : hostEnd - 1);
    std::wstring shown = url;
    if (at != std::wstring::npos && at >= hostStart && at < hostEnd)
        shown.erase(hostStart, at + 1 - hostStart);
    const size_t rest = shown.find_first_of(L"?#");
    if (rest != std::wstring::npos)
        shown.erase(rest);
    return shown;
}

ServerWords WordsOf(const CKVPortalFailure& failure)
{
    std::wstring name;
    switch (failure.server) {
    case eServer::kExchangeServer:
        name = L" обмена данными";
        break;
    case eServer::kUpdateService:
        name = L" обновлений";
        break;
    case eServer::kLanServer:
        name = L" локальной сети";
        break;
    }
    if (!failure.serverUrl.empty())
        name += L" " + ShownAddress(failure.serverUrl);
    return {L"Сервер" + name, L"серверу" + name, L"сервера" + name};
}

constexpr const wchar_t* kSettingsHint = L" в настройке программы (кнопка «Настройка»).";

}  // namespace

std::wstring PortalFailureText(const CKVPortalFailure& failure)
{
    const ServerWords server = WordsOf(failure);
    const bool exchange = failure.server == eServer::kExchangeServer;
    switch (failure.kind) {
    case eKind::kTimedOut:
        if (exchange)
            return L"Сервер не ответил за " + std::to_wstring(failure.timeoutSeconds) +
                   L" с. Проверьте подключение к интернету и повторите обмен позже.";
        return server.nominative + L" не ответил за " + std::to_wstring(failure.timeoutSeconds) +
               L" с. Проверьте подключение к интернету и повторите попытку позже.";
    case eKind::kNoConnection:
        if (exchange)
            return L"Не удалось подключиться к " + server.dative +
                   L". Проверьте подключение к интернету, адрес сервера и прокси-сервер" + kSettingsHint;
        return L"Не удалось подключиться к " + server.dative +
               L". Проверьте подключение к интернету и прокси-сервер" + kSettingsHint;
    case eKind::kUntrustedCertificate:
        return L"Сертификат " + server.genitive +
               L" не является доверенным: защищённое соединение не установлено. Проверьте адрес сервера" +
               (exchange ? std::wstring(kSettingsHint) : std::wstring(L"."));
    case eKind::kConnectionEnded:
        return server.nominative + L" разорвал соединение. Повторите попытку позже.";
    case eKind::kHttpStatus:
        return server.nominative + L" ответил ошибкой " + std::to_wstring(failure.code) +
               L". Повторите попытку позже.";
    case eKind::kPortalMessage:
        if (!failure.text.empty())
            return failure.text;
        return server.nominative + L" сообщил об ошибке. Подробности записаны в журнал программы.";
    case eKind::kUnusableAnswer:
        return server.nominative +
               L" прислал ответ, который программа не может принять. Подробности записаны в журнал программы.";
    case eKind::kNotHttps:
        return L"Адрес " + server.genitive + L" не защищён (нужен адрес https)." +
               (exchange ? std::wstring(L" Укажите защищённый адрес") + kSettingsHint : std::wstring());
    case eKind::kStopped:
        return L"Запрос к " + server.dative + L" прерван: программа завершает работу.";
    case eKind::kTransfer:
        return L"Запрос к " + server.dative + L" не выполнен (ошибка передачи " + std::to_wstring(failure.code) +
               L"). Проверьте подключение к интернету и повторите попытку позже.";
    case eKind::kLanLogIn:
        return L"Не удалось войти на сервер локальной сети. Проверьте, что программа на сервере запущена и "
               L"доступна, и настройку клиента локальной сети" +
               std::wstring(kSettingsHint);
    case eKind::kLanTransfer:
        return L"Сервер локальной сети не передал данные. Повторите попытку позже. Подробности записаны в журнал "
               L"программы.";
    case eKind::kOwnText:
        if (!failure.text.empty())
            return failure.text;
        break;
    case eKind::kOther:
    case eKind::kNone:
        break;
    }
    if (failure.kind == eKind::kNone)
        return L"Команда не выполнена: " + server.nominative +
               L" не подтвердил её выполнение. Подробности записаны в журнал программы.";
    return L"Запрос к " + server.dative + L" не выполнен. Подробности записаны в журнал программы.";
}
