// The one storage of easylogging++ for every program and test of the project.
#include <easylogging++.h>

INITIALIZE_EASYLOGGINGPP

namespace {

// A Fatal line (CLogger::Fatal) reports an inconsistency and the program
// goes on. The flag is set here once, right after the storage is made and
// before any thread runs: every line reads the library's flags, so they are
// not changed later.
const bool g_fatalDoesNotAbort = [] {
    el::Loggers::addFlag(el::LoggingFlag::DisableApplicationAbortOnFatalLog);
    return true;
}();

}  // namespace
