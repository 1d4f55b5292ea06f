// A failed portal request or step, as the user is told it. The portal client
// sorts every failure into one of these kinds where it happens (the transfer
// library's code, the HTTP status, the portal's error envelope, the LAN
// link); PortalFailureText is the one mapping of a failure to its Russian
// text. The library's and the server's technical texts go to the log only.
#pragma once

#include <cstdint>
#include <string>

struct CKVPortalFailure {
    enum class eKind {
        kNone,                  // nothing recorded: the command was not confirmed
        kTimedOut,              // no answer in time
        kNoConnection,          // no connection to the server or to the proxy
        kUntrustedCertificate,  // the server's certificate is not trusted
        kConnectionEnded,       // the server ended the connection (reset, broken pipe, nothing sent)
        kHttpStatus,            // an HTTP error status without a message of the portal
        kPortalMessage,         // the portal's own message (text)
        kUnusableAnswer,        // an answer the program cannot take
        kNotHttps,              // the server's address is not https
        kStopped,               // the program ends: the request was stopped
        kTransfer,              // any other error of the transfer (code)
        kLanLogIn,              // the LAN server refused or did not answer the log-in
        kLanTransfer,           // the LAN server did not give data asked of it
        kOwnText,               // a failure already told in Russian (text): a database error
        kOther,                 // an error of the program itself, detailed in the log
    };
    enum class eServer { kExchangeServer, kUpdateService, kLanServer };

    eKind kind = eKind::kNone;
    eServer server = eServer::kExchangeServer;
    std::wstring serverUrl;   // the address of the server, when known
    int32_t code = 0;         // the HTTP status (kHttpStatus) or the transfer's code (kTransfer)
    int64_t timeoutSeconds = 0;
    std::wstring text;        // kPortalMessage, kOwnText

    bool NoAnswer() const { return kind == eKind::kTimedOut || kind == eKind::kNoConnection; }
};

// The Russian text of a failure; never empty.
std::wstring PortalFailureText(const CKVPortalFailure& failure);
