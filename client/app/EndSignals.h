// SIGTERM, SIGINT and SIGHUP end the program through its teardown, as a
// close of the main window or, in the windowless run, between its steps.
// The handler only notes the signal and writes one byte to a pipe; the
// program watches the pipe (the main window) or asks between steps. A
// second signal while the first is handled ends the process at once, with
// the signal's default action.
#pragma once

namespace kv {

// Installs the handlers (once); false when the pipe or a handler could
// not be set up (the signals then keep their default action).
bool InstallEndSignals();
// An end signal arrived.
bool EndSignalArrived();
// The number of the first end signal, 0 when none came.
int EndSignalNumber();
// The pipe's reading end, readable once a signal came; -1 before
// InstallEndSignals.
int EndSignalReadFd();
// Empties the pipe (its byte stays readable until then).
void DrainEndSignalPipe();

}  // namespace kv
