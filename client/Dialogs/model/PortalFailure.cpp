/*
 * Picks the one failure a portal run is reported with. RunPortalCommand puts a listener on the
 * service's error signal around the work, the listener keeps the first failure, and the text is
 * made from it or else from the service's last failure.
 */
#include "Dialogs/model/PortalFailure.h"

CKVFirstPortalFailure::CKVFirstPortalFailure(CKVWebService* service) : m_service(service)
{
    if (service)
        service->SigError.connect(this, &CKVFirstPortalFailure::OnError);
}

CKVFirstPortalFailure::~CKVFirstPortalFailure()
{
    // The service is used here again, so it must outlive this object.
    if (m_service)
        m_service->SigError.disconnect(this);
}

void CKVFirstPortalFailure::OnError(std::string, std::string, std::string, int32_t, std::string)
{
    using eKind = CKVPortalFailure::eKind;
    // The signal's arguments are ignored: the failure is read from the service, which must already
    // hold it when the signal fires.
    const CKVPortalFailure& failure = m_service->LastFailure();
    // An answer that could not be written is most often the database
    // refusing it: the database's own failure that follows names the cause.
    const bool explains = m_failure.kind == eKind::kUnusableAnswer && failure.kind == eKind::kOwnText;
    // After a first kUnusableAnswer a later kOwnText replaces it; from then on the kept kind is
    // kOwnText, so nothing replaces it again.
    if (m_seen && !explains)
        return;
    m_seen = true;
    m_failure = failure;
}

std::wstring PortalFailureText(const CKVWebService& service, const CKVFirstPortalFailure& first)
{
    if (first.Seen() && first.Failure().kind != CKVPortalFailure::eKind::kNone)
        return PortalFailureText(first.Failure());
    return PortalFailureText(service.LastFailure());
}

void RunPortalCommand(CKVWebService& service, std::wstring& text, const std::function<void()>& work)
{
    // Declared outside the try block so that the handler can still read what was recorded.
    CKVFirstPortalFailure first(&service);
    try {
        work();
    } catch (...) {
        text = PortalFailureText(service, first);
        throw;
    }
    text = PortalFailureText(service, first);
}
