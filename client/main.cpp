// Kolvane: the pharmacy's desktop client of the marketing portal.
//
// The application object runs the start-up, the windowless exchange
// ("kolvane -imp") or the single-instance hand-over, the main window, and
// the teardown.
#include <clocale>
#include <cstdio>
#include <cstring>

#include "app/ExchangeSteps.h"
#include "Dialogs/MainDlg.h"
#include "app/KVCmdLineParser.h"
#include "app/KolvaneApp.h"
#include "kv_version.h"
#include "platform/MessagePrompt.h"
#include "shared/PrivateFiles.h"

int main(int argc, char** argv)
{
    // Whatever the program or a library creates is private to the user.
    SetPrivateCreationMask();
    std::setlocale(LC_NUMERIC, "C");
    if (argc > 1 && (std::strcmp(argv[1], "--version") == 0 || std::strcmp(argv[1], "-v") == 0)) {
        std::printf("Kolvane %s\n", KV_VERSION_TEXT);
        return 0;
    }
    if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::printf("Kolvane %s\n%s", KV_VERSION_TEXT, KolvaneUsageText());
        return 0;
    }
    std::printf("Kolvane %s\n", KV_VERSION_TEXT);
    ConnectExchangeSteps();
    CKolvaneApp::SetWindowStep([&argc, argv](CKolvaneApp& app) { return RunMainWindow(app, argc, argv); });
    // What a start that shows windows tells before the main window exists
    // reaches a person at the desktop in a box, not only the terminal; the
    // windowless run never waits for a click.
    CKolvaneApp app;
    CKVStartupPrompt prompt(argc, argv, [&app] { return app.StartsWindows(); });
    kv::platform::SetMessagePrompt(&prompt);
    const int code = app.Run(argc, argv);
    kv::platform::SetMessagePrompt(nullptr);
    return code;
}
