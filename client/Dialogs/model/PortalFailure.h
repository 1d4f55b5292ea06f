// What the user reads when a portal run fails: the run's first failed
// request or step, in Russian (PortalFailureText of rest/KVPortalFailure.h);
// the transfer library's and the server's own technical texts are in the log
// only, where the portal client wrote them with the request's address.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/sigslot.h"
#include "rest/KVPortalFailure.h"
#include "rest/KVWebService.h"

// The run's first failure, as the portal client reports it (an answer that
// could not be written gives way to the database failure that follows it):
// made on the run's thread before the run, it listens to the client's error
// signal for its life.
class CKVFirstPortalFailure : public sigslot::has_slots<> {
public:
    explicit CKVFirstPortalFailure(CKVWebService* service);
    ~CKVFirstPortalFailure() override;
    CKVFirstPortalFailure(const CKVFirstPortalFailure&) = delete;
    CKVFirstPortalFailure& operator=(const CKVFirstPortalFailure&) = delete;

    bool Seen() const { return m_seen; }
    const CKVPortalFailure& Failure() const { return m_failure; }

private:
    void OnError(std::string, std::string, std::string, int32_t, std::string);

    CKVWebService* m_service;
    bool m_seen = false;
    CKVPortalFailure m_failure;
};

// The text of a failed run: its first failure's, else the portal client's
// last failure's; never empty (a command that failed with nothing recorded
// is told as not confirmed).
std::wstring PortalFailureText(const CKVWebService& service, const CKVFirstPortalFailure& first);

// Runs a window's portal command (`work`, on the window's worker) with its
// first failed request recorded, then sets `text` to what a failure of the
// command is told with (PortalFailureText), also when `work` throws. Every
// window command that sends requests to the portal goes through it, so that
// none shows the transfer library's text.
void RunPortalCommand(CKVWebService& service, std::wstring& text, const std::function<void()>& work);
