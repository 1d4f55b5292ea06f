/*
 * Links the application object to the update job and the upload import, which do the actual work.
 * Each step builds its worker from the application's portal client and settings, runs it to its
 * end and turns the outcome into a log line and a return value. ConnectExchangeSteps has to run
 * before the application object can reach either step.
 */
#include "app/ExchangeSteps.h"

#include <easylogging++.h>

#include <string>

#include "GoodsMovementUploadList.h"
#include "KVSettings.h"
#include "SQLiteCpp/SQLiteCpp.h"
#include "app/EndSignals.h"
#include "app/KVCmdLineParser.h"
#include "parser/ParserSchemesStore.h"
#include "rest/KVWebService.h"
#include "rest/KVWebServiceImport.h"
#include "shared/TextConv.h"
#include "update/KVUpdateProgram.h"

namespace {

// Hands the job's progress signal to the step's progress function.
class ProgressRelay : public sigslot::has_slots<sigslot::single_threaded> {
public:
    // Keeps a reference and no copy, so the progress function must outlive the relay.
    explicit ProgressRelay(const CKolvaneApp::Progress& progress) : m_progress(progress) {}
    void OnProgress(int done, int total, std::string text)
    {
        if (m_progress)
            m_progress(done, total, text);
    }

private:
    const CKolvaneApp::Progress& m_progress;
};

// Whether some upload kind names a loader that exists: a run that uploaded
// nothing then had nothing new to send (the loaders' files were taken and
// archived already), rather than no loader at all.
bool AnyLoaderConfigured(CGoodsMovementUploadList& uploads)
{
    // Without a database no loader can be looked up, which counts as none configured.
    if (!g_pDataBase)
        return false;
    try {
        CParserSchemesStore schemes(*g_pDataBase);
        schemes.Load();
        for (const int32_t kind : kUploadKindOrder) {
            const CSettingsGoodsMoveItem* item = uploads.GetByType(kind);
            // A setting may hold the id of a scheme that is gone or belongs to another kind, so
            // the id alone does not count: the scheme must be found and its type must equal the
            // item's.
            const CParserSchemesItem* scheme = item ? schemes.FindById(item->IdScheme) : nullptr;
            if (scheme && scheme->Type == item->Type)
                return true;
        }
    } catch (const SQLite::ExceptionThrow&) {
        // Logged by the wrapper.
    }
    // Also reached when loading the schemes throws: the answer only picks a log text, so the error
    // goes no further.
    return false;
}

}  // namespace

void ConnectExchangeSteps()
{
    CKolvaneApp::SetUpdateStep(&RunProgramUpdateStep);
    CKolvaneApp::SetUploadStep([](CKolvaneApp& app) { return RunUploadStep(app, nullptr); });
}

int RunProgramUpdateStep(CKolvaneApp& app, const CKolvaneApp::Progress& progress)
{
    CKVUpdateJobHost host;
    host.webService = app.p_WebService;
    CKVSettings* settings = app.p_Settings;
    // The server is asked for when the job calls this, not now, and null settings give an empty
    // name. The lambda holds the plain pointer, so the settings must outlive the job.
    host.exchangeServer = [settings] { return settings ? settings->GetExchangeServer() : std::string(); };
    host.importRun = app.p_CmdLine && app.p_CmdLine->imp;

    // Declared before the job and so destroyed after it: the job's signal never points at a relay
    // that is gone. The connection has to stand before Update, which does its work within the
    // call.
    ProgressRelay relay(progress);
    CKVUpdateProgram job(host);
    job.autorun = app.p_CmdLine && app.p_CmdLine->autorun;
    job.SigProgress.connect(&relay, &ProgressRelay::OnProgress);
    switch (job.Update()) {
    case CKVUpdateProgram::NotUpdated:
    case CKVUpdateProgram::NothingToUpdate:
        CLOG(INFO, "default") << "Program update: nothing to update";
        return 0;
    case CKVUpdateProgram::UpdaterStarted:
        CLOG(INFO, "default") << "Program update: the update program runs, the client ends";
        return 2;
    case CKVUpdateProgram::Failed:
        break;
    }
    CLOG(ERROR, "default") << "Program update: failed";
    // The job's own flag tells a silent exchange server (3) from the other failures (1).
    return job.exchangeServerSilent ? 3 : 1;
}

bool RunUploadStep(CKolvaneApp& app, IKVImportWindow* window)
{
    if (!app.p_WebService || !app.p_Settings)
        return false;
    CKVWebServiceImport import(app.p_WebService, app.p_Settings, window);
    // The second argument lets the import ask whether an end signal came, so it can stop early;
    // run.stopped then reports it.
    const CKVWebServiceImport::RunResult run = import.UploadRun({}, [] { return kv::EndSignalArrived(); });
    if (run.stopped)
        CLOG(INFO, "default") << "Upload: stopped by signal " << kv::EndSignalNumber();
    if (!run.ran)
        CLOG(INFO, "default") << (AnyLoaderConfigured(app.p_Settings->UploadList) ? "Upload: nothing new to upload"
                                                                                   : "Upload: no loader is configured");
    else if (run.Succeeded())
        CLOG(INFO, "default") << "Upload: every configured upload succeeded";
    return run.Succeeded();
}
