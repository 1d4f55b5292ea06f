// The logger set-up of both programs: the logger "default" writes to
// "<folder>/Log/KolvaneNew/<prefix>-<pid>-<YYYY-MM-DD>.log" with the
// per-level formats, and its first line reads "Начало логирования". The
// folders it makes are 0700 and the file 0600.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace kv {

// The log of one run is bounded: when the file reaches fileSize bytes it is
// moved to "<file>.1" (older ones to ".2" and on, up to keptFiles; the
// oldest is removed) and a new file begun, so one run keeps at most
// (keptFiles + 1) * fileSize bytes of log. A line that cannot be written (a
// full disk) moves, empties and removes nothing: what the file holds stays,
// and later lines are appended to it once they can be written.
struct LogLimits {
    std::size_t fileSize = 10u << 20;
    int keptFiles = 4;
};

// Configures the logger "default" and returns the log file's path; an empty
// path when the folder cannot be created (the logger then stays silent).
// The lines written for every packet and every row of the LAN exchange are
// written (at Trace) only when the detailed trace is asked for: the
// environment variable KOLVANE_TRACE set to 1.
std::filesystem::path SetupLogging(const std::filesystem::path& dataFolder, const std::string& prefix = "Kolvane",
                                   const LogLimits& limits = {});

// Why SetupLogging wrote no log under the data folder (UTF-8): the first of
// the data folder, "Log" and "Log/KolvaneNew" that is not the program's own
// folder, with the reason, as in "папка /d/Log/ не используется
// (символическая ссылка)"; empty when all three are.
std::string LogFolderProblem(const std::filesystem::path& dataFolder);

// Whether the detailed trace was asked for; SetupLogging sets it.
bool DetailedTrace();
void SetDetailedTrace(bool on);

// Writes out what the logger "default" holds to its file. The stream is
// flushed under the logger's own lock, the one every line is written under
// (el::Loggers::flushAll flushes under the registry's lock instead, racing
// with a line being written): the one flush of the programs and tests.
void FlushLog();

// Turns the logger "default" off entirely (no file, no console).
void SilenceLogging();

}  // namespace kv
