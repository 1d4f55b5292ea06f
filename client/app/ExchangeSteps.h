// The work behind the windowless run's two steps: the program update job and
// the six uploads. The program connects them to the application object once,
// before it runs.
#pragma once

#include "app/KolvaneApp.h"

class IKVImportWindow;

// Connects the update and upload steps of CKolvaneApp to the functions below.
void ConnectExchangeSteps();

// The program update job over the application's portal client: 0 nothing to
// update, 1 failed (the job logged why), 2 the update program runs and the
// client must end, 3 failed as the exchange server did not answer the log-in
// (the job logged the run's message).
int RunProgramUpdateStep(CKolvaneApp& app, const CKolvaneApp::Progress& progress);

// The import of the six upload kinds in the order purchases, sales, goods,
// suppliers, stock, departments; the new upload dates are saved at the end.
// The window takes the progress and result texts; null without a window.
// True when every configured upload succeeded and the dates were saved.
bool RunUploadStep(CKolvaneApp& app, IKVImportWindow* window);
