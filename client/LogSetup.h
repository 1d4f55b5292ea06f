// The logger set-up of both programs: the logger "default" writes to
// "<folder>/Log/KolvaneNew/<prefix>-<pid>-<YYYY-MM-DD>.log" with the
// per-level formats, and its first line reads "Начало логирования". The
// folders it makes are 0700 and the file 0600.
#pragma once

#include <filesystem>
#include <string>

namespace kv {

// Configures the logger "default" and returns the log file's path; an empty
// path when the folder cannot be created (the logger then stays silent).
std::filesystem::path SetupLogging(const std::filesystem::path& dataFolder, const std::string& prefix = "Kolvane");

// Turns the logger "default" off entirely (no file, no console).
void SilenceLogging();

}  // namespace kv
