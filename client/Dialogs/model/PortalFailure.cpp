#include "Dialogs/model/PortalFailure.h"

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
    m_failure = m_service->LastFailure();
}

std::wstring PortalFailureText(const CKVWebService& service, const CKVFirstPortalFailure& first)
{
    if (first.Seen() && first.Failure().kind != CKVPortalFailure::eKind::kNone)
        return PortalFailureText(first.Failure());
    return PortalFailureText(service.LastFailure());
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
