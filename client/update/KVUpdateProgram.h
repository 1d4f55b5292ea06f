// The two jobs of an exchange cycle, each made on the stack of the thread
// that runs the cycle, its signals connected, Update called once:
//
// CKVUpdateProgram checks for a program update at the update service (or at
// the LAN server), fetches and verifies its files and hands over to Ravolt32;
// the client must then end. The portal client talks to the update service only
// inside Update: whichever way it ends, the client is back at the exchange
// server (its base selector 0) for every later run and window. CKVUpdateData logs in, runs the portal client's
// refresh plan and logs out.
//
// The update service's address comes from the portal and must be https; the
// service is then reached with the portal's TLS checks.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/MessageWindow.h"
#include "platform/sigslot.h"

class CKVWebService;

// Time limits of the program update's downloads, in seconds: one file, and
// the whole update step. "UpdateFileSeconds" and "UpdateStepSeconds" of the
// section "Network" of Kolvane.ini (1 s to 30 days); the defaults let a slow
// line (about 64 KiB/s) fetch a file of 100 MiB.
struct UpdateTimeLimits {
    int64_t fileSeconds = 1800;
    int64_t stepSeconds = 3600;
};
UpdateTimeLimits LoadUpdateTimeLimits(const std::wstring& iniPath);

// What the jobs take from the application.
struct CKVUpdateJobHost {
    CKVWebService* webService = nullptr;
    // The first exchange server of the settings.
    std::function<std::string()> exchangeServer;
    // The client runs the windowless import (started with "imp").
    bool importRun = false;
};

// What the user reads about a failed exchange: each step's own result, the
// data exchange first, then the program update only when it failed; no
// exchange server set is told alone.
struct ExchangeFailure {
    bool noServer = false;        // no exchange server set (and no LAN client)
    std::wstring refreshError;    // the data exchange's failure (PortalFailureText of its first failure)
    bool refreshFailed = false;
    std::wstring updateError;     // the program update's error, empty when it did not fail
};
// The one text of the run's message box and status line; empty when nothing
// failed.
std::wstring ExchangeFailureText(const ExchangeFailure& failure);

class CKVUpdateProgram : public sigslot::has_slots<sigslot::single_threaded> {
public:
    enum eUpdateResult { NotUpdated = 0, Failed = 1, UpdaterStarted = 2, NothingToUpdate = 3 };

    // Posted to the window just before Ravolt32 is started, and after it
    // started.
    static constexpr uint32_t kMsgBeforeUpdater = 105;
    static constexpr uint32_t kMsgUpdaterStarted = WM_USER + 100;

    explicit CKVUpdateProgram(const CKVUpdateJobHost& host);
    ~CKVUpdateProgram() override;
    CKVUpdateProgram(const CKVUpdateProgram&) = delete;
    CKVUpdateProgram& operator=(const CKVUpdateProgram&) = delete;

    eUpdateResult Update();

    bool autorun = false;
    bool force = false;
    IMessageWindow* window = nullptr;  // may be null
    // What the user reads of a failure, in Russian; the technical details
    // (the transfer library's and the portal's texts) are in the log only.
    std::wstring m_ErrorText;
    // Set by Update: the exchange server did not answer the log-in (none in
    // time, or no connection), and nothing more was asked of any server. The
    // run then logs in nowhere again (no refresh, no upload): its one wait is
    // what the user is told, in m_ErrorText (ExchangeFailureText).
    bool exchangeServerSilent = false;
    // Set by Update: the exchange server refused the log-in (with an answer)
    // and the update service's address could not be had from it; the
    // update's failure is then the exchange server's.
    bool exchangeServerFailed = false;

    // For the caller's progress dialog; the job emits neither.
    sigslot::signal<int> SigShowProgress;
    sigslot::signal<> SigCloseProgress;
    // Step texts and the position of the progress dialog.
    sigslot::signal<std::wstring> SigMessage;
    sigslot::signal<int, int, std::string> SigProgress;

private:
    eUpdateResult Run();
    // The error text is kept and logged; details, when given, are logged
    // after it and the kept text says that they are in the log.
    eUpdateResult Fail(const std::wstring& text, const std::wstring& details = {});
    bool SaveDescription();
    void Post(uint32_t message);

    CKVUpdateJobHost m_Host;
    // The version handed to Ravolt32 by the last run, taken at the start.
    std::string m_LastHandOver;
};

class CKVUpdateData : public sigslot::has_slots<sigslot::single_threaded> {
public:
    explicit CKVUpdateData(const CKVUpdateJobHost& host);
    ~CKVUpdateData() override;
    CKVUpdateData(const CKVUpdateData&) = delete;
    CKVUpdateData& operator=(const CKVUpdateData&) = delete;

    // Emits SigFinished when every step of the plan was done, SigFailed when
    // the log-in failed or the plan reports a failed step.
    void Update();

    sigslot::signal<> SigFinished;
    sigslot::signal<> SigFailed;

private:
    CKVUpdateJobHost m_Host;
};
