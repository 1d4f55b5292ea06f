#include "rest/KVPortalFailure.h"

#include <curl/curl.h>

#include <algorithm>
#include <cwchar>

#include "shared/ExchangeRunLock.h"
#include "shared/TextConv.h"

namespace {

using eKind = CKVPortalFailure::eKind;
using eServer = CKVPortalFailure::eServer;

// The server in the three forms the texts need, with its address when known.
struct ServerWords {
    std::wstring nominative;  // "Сервер обмена данными https://..."
    std::wstring dative;      // "серверу обмена данными https://..."
    std::wstring genitive;    // "сервера обмена данными https://..."
};

// The address without its user name and password.
template <typename String>
String WithoutUserInfo(const String& url)
{
    using Char = typename String::value_type;
    const Char scheme[] = {':', '/', '/', 0};
    const Char ends[] = {'/', '?', '#', 0};
    const size_t mark = url.find(scheme);
    const size_t start = mark == String::npos ? 0 : mark + 3;
    const size_t end = std::min(url.find_first_of(ends, start), url.size());
    const size_t at = end == 0 ? String::npos : url.rfind(Char('@'), end - 1);
    String shown = url;
    if (at != String::npos && at >= start && at < end)
        shown.erase(start, at + 1 - start);
    return shown;
}

// The address as the user is shown it: without the user name and password
// an address may carry ("https://user:password@host/"), nor its query.
std::wstring ShownAddress(const std::wstring& url)
{
    std::wstring shown = WithoutUserInfo(url);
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
    case eServer::kDocumentService:
        name = L" документооборота СБИС";
        break;
    }
    if (!failure.serverUrl.empty())
        name += L" " + ShownAddress(failure.serverUrl);
    return {L"Сервер" + name, L"серверу" + name, L"сервера" + name};
}

constexpr const wchar_t* kSettingsHint = L" в настройке программы (кнопка «Настройка»).";

// The runs that may hold the data folder.
constexpr const wchar_t* kOtherRuns = L"Другой обмен данными (окно программы, запуск программы с ключом -imp или "
                                      L"другая программа с этой папкой данных)";

// A change whose answer never came. The portal's windows read what the
// portal holds before anything goes again and say so themselves; the
// document service's steps leave the check to the user.
std::wstring PossiblyDone(const CKVPortalFailure& failure)
{
    if (failure.server == eServer::kDocumentService)
        return L"Запрос мог быть выполнен: проверьте результат, прежде чем повторять его.";
    return L"Выполнен ли запрос, неизвестно.";
}

}  // namespace

CKVPortalFailure::eKind TransferFailureKind(int32_t code)
{
    switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
        return eKind::kTimedOut;
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return eKind::kNoConnection;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
        return eKind::kUntrustedCertificate;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
        return eKind::kConnectionEnded;
    case CURLE_ABORTED_BY_CALLBACK:
        return eKind::kStopped;
    case CURLE_FILESIZE_EXCEEDED:
    case CURLE_BAD_CONTENT_ENCODING:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_TOO_MANY_REDIRECTS:
    case CURLE_UNSUPPORTED_PROTOCOL:
        return eKind::kUnusableAnswer;
    default:
        return eKind::kTransfer;
    }
}

std::wstring PortalFailureText(const CKVPortalFailure& failure)
{
    const ServerWords server = WordsOf(failure);
    const bool exchange = failure.server == eServer::kExchangeServer;
    switch (failure.kind) {
    case eKind::kTimedOut:
        // A change that went out: waiting longer or trying again is not the
        // point, its outcome is unknown.
        if (failure.OutcomeUnknown())
            return server.nominative + L" не ответил за " + std::to_wstring(failure.timeoutSeconds) +
                   L" с на отправленный запрос. " + PossiblyDone(failure);
        if (exchange)
            return server.nominative + L" не ответил за " + std::to_wstring(failure.timeoutSeconds) +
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
    case eKind::kAnswerLost:
        // Nothing tells whether the server read the request: only that it
        // went out and no answer came.
        return server.nominative +
               L" не ответил на запрос: соединение прервалось после его отправки, и ответ на него потерян. " +
               PossiblyDone(failure);
    case eKind::kHttpStatus:
        if (failure.OutcomeUnknown())
            return server.nominative + L" ответил ошибкой " + std::to_wstring(failure.code) +
                   L" шлюза: ответ на отправленный запрос потерян по пути. " + PossiblyDone(failure);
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
    case eKind::kNoAddress:
        if (exchange)
            return L"Адрес сервера обмена данными не указан. Укажите его" + std::wstring(kSettingsHint);
        return L"Адрес " + server.genitive + L" не известен: запрос не отправлен.";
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
    case eKind::kExchangeRunBusy:
        return std::wstring(kOtherRuns) +
               L" занимает папку данных программы и не закончился за время ожидания: данные не запрашивались и не "
               L"отправлялись. Повторите попытку позже.";
    case eKind::kExchangeLock:
        return std::wstring(L"Файл блокировки обмена данными ") + Utf8ToWide(CExchangeRunLock::kFileName) +
               L" в папке данных программы не удалось открыть или занять (например, он принадлежит другому "
               L"пользователю): данные не запрашивались и не отправлялись. Удалите этот файл из папки данных "
               L"программы и повторите попытку. Подробности записаны в журнал программы.";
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

std::wstring ExchangeRunWaitText()
{
    return std::wstring(kOtherRuns) + L" ещё не закончился: этот обмен начнётся после него.";
}

std::wstring ChangeDoneRefreshFailedText(const std::wstring& done, const std::wstring& cause)
{
    // What to try again is the refresh, never the change: the cause's own
    // advice to try again goes.
    std::wstring why = cause;
    const auto endsWith = [&why](const std::wstring& end) {
        return why.size() > end.size() && why.compare(why.size() - end.size(), end.size(), end) == 0;
    };
    // The advice as a sentence of its own, or joined to the check before it
    // ("Проверьте подключение к интернету и повторите обмен позже.").
    for (const wchar_t* retry : {L" Повторите попытку позже.", L" и повторите попытку позже.", L" и повторите обмен позже."}) {
        if (endsWith(retry)) {
            why.erase(why.size() - std::wcslen(retry));
            break;
        }
    }
    if (!why.empty() && why.back() != L'.' && why.back() != L'…')
        why += L'.';
    return done + L" Сохранять снова не нужно. Обновить данные программы после этого не удалось: " + why +
           L" Повторите обновление данных позже; они будут обновлены и при следующем обмене.";
}

std::string AddressWithoutSecrets(const std::string& url, std::initializer_list<std::string> configured)
{
    for (const std::string& base : configured) {
        if (base.empty() || url.compare(0, base.size(), base) != 0)
            continue;
        // The configured address's own query and fragment are left out;
        // what the request adds after it stays.
        std::string shown = WithoutUserInfo(base);
        const size_t rest = shown.find_first_of("?#");
        if (rest != std::string::npos)
            shown.erase(rest);
        return shown + url.substr(base.size());
    }
    return WithoutUserInfo(url);
}

std::wstring ShownPortalMessage(const std::wstring& message, size_t maxChars)
{
    std::wstring text;
    for (size_t i = 0; i < message.size(); ++i) {
        const wchar_t c = message[i];
        if (c == L'\r') {
            text += L'\n';
            if (i + 1 < message.size() && message[i + 1] == L'\n')
                ++i;
        } else if (c == L'\n') {
            text += c;
        } else if (c == L'\t') {
            text += L' ';
        } else if ((c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069)) {
            // A direction override or isolate would turn the text drawn
            // after it around (a file name "…\u202Eexe.txt"): shown as
            // its code instead.
            static const wchar_t kHex[] = L"0123456789ABCDEF";
            text += L"\\u";
            for (int shift = 12; shift >= 0; shift -= 4)
                text += kHex[(c >> shift) & 0xF];
        } else if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0)) {
            static const wchar_t kHex[] = L"0123456789ABCDEF";
            text += L"\\x";
            text += kHex[(c >> 4) & 0xF];
            text += kHex[c & 0xF];
        } else {
            text += c;
        }
    }
    if (text.size() > maxChars) {
        // Cut at the last blank or line break within the bound (mid-word
        // only when the bound holds no blank at all), then "…".
        const size_t room = maxChars > 1 ? maxChars - 1 : 0;
        size_t cut = text.find_last_of(L" \n", room);
        if (cut == std::wstring::npos || cut == 0)
            cut = room;
        text.erase(cut);
        while (!text.empty() && (text.back() == L' ' || text.back() == L'\n'))
            text.pop_back();
        text += L'…';
    }
    return text;
}
