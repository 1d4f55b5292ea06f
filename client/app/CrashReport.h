// The crash reporter: on a fatal signal a report is written beside the log
// ("<log file>.crash": the signal, the time and the call stack), then the
// signal takes its default course.
#pragma once

#include <string>

void InstallCrashReporter(const std::string& logFilePath);
