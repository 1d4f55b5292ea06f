// What the user reads when a portal run fails. A request that got no answer
// (none in time, or no connection) is told in the same Russian words the
// exchange uses; the transfer library's own text is in the log only, where
// the portal client wrote it with the request's address.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/sigslot.h"
#include "rest/KVWebService.h"

// The run's first failed request, as the portal client reports it: made on
// the run's thread before the run, it listens to the client's error signal
// for its life.
class CKVFirstPortalFailure : public sigslot::has_slots<> {
public:
    explicit CKVFirstPortalFailure(CKVWebService* service);
    ~CKVFirstPortalFailure() override;
    CKVFirstPortalFailure(const CKVFirstPortalFailure&) = delete;
    CKVFirstPortalFailure& operator=(const CKVFirstPortalFailure&) = delete;

    bool Seen() const { return m_seen; }
    CKVWebService::eNoAnswer NoAnswer() const { return m_noAnswer; }
    // The request went to the exchange server (not to the update service).
    bool AtExchangeServer() const { return m_atExchangeServer; }
    int64_t TimeoutSeconds() const { return m_timeoutSeconds; }
    // The exchange server the request went to.
    const std::string& ExchangeServer() const { return m_exchangeServer; }

    // The Russian text of a first failure that got no answer, the exchange's
    // own (ExchangeFailureText); empty when the first failure had an answer.
    std::wstring NoAnswerText() const;

private:
    void OnError(std::string, std::string, std::string, int32_t, std::string);

    CKVWebService* m_service;
    bool m_seen = false;
    CKVWebService::eNoAnswer m_noAnswer = CKVWebService::eNoAnswer::kNone;
    bool m_atExchangeServer = false;
    int64_t m_timeoutSeconds = 0;
    std::string m_exchangeServer;
};

// The text of a failed run: the no-answer text of its first failure, else
// the portal client's last error (empty when it has none).
std::wstring PortalFailureText(const CKVWebService& service, const CKVFirstPortalFailure& first);

// Runs a window's portal command (`work`, on the window's worker) with its
// first failed request recorded, then sets `text` to what a failure of the
// command is told with (PortalFailureText; empty when there is nothing to
// tell), also when `work` throws. Every window command that sends requests to
// the portal goes through it, so that none shows the transfer library's text.
void RunPortalCommand(CKVWebService& service, std::wstring& text, const std::function<void()>& work);
