#include "Dialogs/model/PortalFailure.h"

#include "shared/TextConv.h"
#include "update/KVUpdateProgram.h"

CKVFirstPortalFailure::CKVFirstPortalFailure(CKVWebService* service) : m_service(service)
{
    if (service)
        service->SigError.connect(this, &CKVFirstPortalFailure::OnError);
}

CKVFirstPortalFailure::~CKVFirstPortalFailure()
{
    if (m_service)
        m_service->SigError.disconnect(this);
}

void CKVFirstPortalFailure::OnError(std::string, std::string, std::string, int32_t, std::string)
{
    if (m_seen)
        return;
    m_seen = true;
    m_noAnswer = m_service->LastNoAnswer();
    m_atExchangeServer = m_service->GetBaseSelector() == 0;
    m_timeoutSeconds = m_service->RequestTimeOutSeconds();
    m_exchangeServer = m_service->GetExchangeServerUrl();
}

std::wstring CKVFirstPortalFailure::NoAnswerText() const
{
    if (m_noAnswer == CKVWebService::eNoAnswer::kNone)
        return {};
    ExchangeFailure failure;
    failure.refreshFailed = true;
    failure.timedOut = m_noAnswer == CKVWebService::eNoAnswer::kTimedOut;
    failure.timeoutSeconds = m_timeoutSeconds;
    failure.exchangeServerUnreachable = !failure.timedOut && m_atExchangeServer;
    failure.exchangeServer = AnsiToWide(m_exchangeServer);
    if (!failure.timedOut && !failure.exchangeServerUnreachable)
        return {};
    return ExchangeFailureText(failure);
}

std::wstring PortalFailureText(const CKVWebService& service, const CKVFirstPortalFailure& first)
{
    std::wstring text = first.NoAnswerText();
    if (!text.empty())
        return text;
    if (service.f_LastError.empty())
        return {};
    return service.GetLastErrorText();
}

void RunPortalCommand(CKVWebService& service, std::wstring& text, const std::function<void()>& work)
{
    CKVFirstPortalFailure first(&service);
    try {
        work();
    } catch (...) {
        text = PortalFailureText(service, first);
        throw;
    }
    text = PortalFailureText(service, first);
}
