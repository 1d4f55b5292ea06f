// A failed portal request or step, as the user is told it. The portal client
// sorts every failure into one of these kinds where it happens (the transfer
// library's code, the HTTP status, the portal's error envelope, the LAN
// link); PortalFailureText is the one mapping of a failure to its Russian
// text. The library's and the server's technical texts go to the log only.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

struct CKVPortalFailure {
    enum class eKind {
        kNone,                  // nothing recorded: the command was not confirmed
        kTimedOut,              // no answer in time
        kNoConnection,          // no connection to the server or to the proxy
        kUntrustedCertificate,  // the server's certificate is not trusted
        kConnectionEnded,       // the server ended the connection (reset, broken pipe, nothing sent)
        kAnswerLost,            // a change went out and its answer was lost: it may have been carried out
        kHttpStatus,            // an HTTP error status without a message of the portal
        kPortalMessage,         // the portal's own message (text)
        kUnusableAnswer,        // an answer the program cannot take
        kNotHttps,              // the server's address is not https
        kNoAddress,             // no address of the server is set: nothing was sent
        kStopped,               // the program ends: the request was stopped
        kTransfer,              // any other error of the transfer (code)
        kLanLogIn,              // the LAN server refused or did not answer the log-in
        kLanTransfer,           // the LAN server did not give data asked of it
        kExchangeRunBusy,       // another exchange run held the data folder past the wait: nothing was asked
        kExchangeLock,          // the data folder's exchange lock could not be taken (its file another
                                // user's, not to be opened or locked): nothing was asked
        kOwnText,               // a failure already told in Russian (text): a database error
        kOther,                 // an error of the program itself, detailed in the log
    };
    enum class eServer { kExchangeServer, kUpdateService, kLanServer, kDocumentService };

    eKind kind = eKind::kNone;
    eServer server = eServer::kExchangeServer;
    std::wstring serverUrl;   // the address of the server, when known
    int32_t code = 0;         // the HTTP status (kHttpStatus) or the transfer's code (kTransfer)
    int64_t timeoutSeconds = 0;
    std::wstring text;        // kPortalMessage, kOwnText
    bool changeSent = false;  // a request that changes data went out (in part at least) before the failure

    bool NoAnswer() const { return kind == eKind::kTimedOut || kind == eKind::kNoConnection; }
    // Whether a change that failed so may have been carried out all the
    // same: it went out and the server's own answer never came (lost, not in
    // time, or replaced by a gateway's 502 or 504, which a front end sends
    // when it lost or waited in vain for the answer of the server behind
    // it). A refusal the server answered, a failure before the change was
    // sent (a log-in that failed, no connection) is a known outcome. The one
    // rule of what is an unknown outcome: every caller asks here.
    bool OutcomeUnknown() const
    {
        return changeSent && (kind == eKind::kAnswerLost || kind == eKind::kTimedOut ||
                              kind == eKind::kConnectionEnded || GatewayLostAnswer());
    }
    // An HTTP status a gateway gives for an answer it did not get: 502, 504.
    bool GatewayLostAnswer() const { return kind == eKind::kHttpStatus && (code == 502 || code == 504); }
};

// The kind of a failed transfer by the transfer library's code (a CURLcode).
CKVPortalFailure::eKind TransferFailureKind(int32_t code);

// The Russian text of a failure; never empty.
std::wstring PortalFailureText(const CKVPortalFailure& failure);

// The status of a run that waits for another exchange run of the data
// folder to end.
std::wstring ExchangeRunWaitText();

// A change the portal took, followed by a refresh of the program's copy
// that failed: `done` says what was saved, `cause` is the refresh's failure
// (PortalFailureText).
std::wstring ChangeDoneRefreshFailedText(const std::wstring& done, const std::wstring& cause);

// An address as it may be shown or logged: without the user name and
// password it may carry ("https://user:password@host/"). Where it starts
// with one of the configured server addresses, the query and fragment that
// address carries itself are left out too (they may hold a key); the
// request's own path and parameters after it stay.
std::string AddressWithoutSecrets(const std::string& url, std::initializer_list<std::string> configured = {});

// The portal's own message as the user is shown it: line breaks kept (CR LF
// and CR become LF), a tab a blank, every other control character escaped
// (as \xHH), a direction override or isolate too (as \u202E); cut at a
// word to at most maxChars characters with "…". A box that shows it wraps
// a long run without blanks (WithBreakOpportunities); the text itself,
// logged, stored or sent, gets no invisible characters.
std::wstring ShownPortalMessage(const std::wstring& message, size_t maxChars = 1000);
