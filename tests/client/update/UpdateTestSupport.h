// The program update against the fake portal's update service: a program
// folder with "Kolvane.ini" naming a data folder of the test, an installed
// program whose version stamp the test chooses, a Ravolt32 stand-in that
// records how it was started, and a LAN client stand-in serving update files.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "AppPaths.h"
#include "client/rest/PortalTestSupport.h"
#include "shared/DateTime.h"
#include "shared/TextConv.h"
#include "update/KVUpdate.h"
#include "update/KVUpdateProgram.h"

namespace kv::test {

// The version stamp an executable of this system carries, with the given
// product version; the magic is put together at run time so that the test
// program does not carry a second stamp.
inline std::string VersionStampBytes(const std::string& version)
{
    std::string magic = std::string(1, '\x7f') + "KvVersion";
    magic += "Stamp";
    magic += '\x01';
    std::string stamp = "ELF-ish header bytes" + magic;
    stamp += std::string("\\StringFileInfo\\041904b0\\ProductVersion") + '\0' + version + '\0' + '\0';
    return stamp + "trailing bytes";
}

// Seconds since 1970 (UTC) of "YYYY-MM-DDTHH:MM:SS".
inline int64_t IsoSeconds(const std::string& text)
{
    return ParseIsoDateTime(Utf8ToWide(text));
}

inline void SetModified(const std::filesystem::path& file, int64_t seconds)
{
    timespec times[2] = {{static_cast<time_t>(seconds), 0}, {static_cast<time_t>(seconds), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0) << file;
}

// Serves a LAN server's update: settings, a file list and the files' bytes
// in pieces; counts the piece requests and can fail the next ones.
class FakeLanUpdateClient : public FakeNetClient {
public:
    bool UpdateSettings(CKVNetUpdateSettings& out) override
    {
        calls.push_back("UpdateSettings");
        if (!settingsAnswer)
            return false;
        out = settings;
        return true;
    }
    bool FilesListUpdate(CKVUpdateFilesInfo& out) override
    {
        calls.push_back("FilesListUpdate");
        if (!listAnswer)
            return false;
        for (const auto& [name, file] : files) {
            CKVUpdateFileItem item;
            item.FileName = name;
            item.MD5 = CKVFakeMd5(file.bytes);
            item.SizeByte = static_cast<int64_t>(file.bytes.size());
            item.Modified = file.modified;
            out.AddUpdateFileItem(item);
        }
        return true;
    }
    bool DownloadFile(const std::string& name, uint64_t offset, std::vector<uint8_t>& piece) override
    {
        ++pieceRequests;
        if (failPieces > 0) {
            --failPieces;
            return false;
        }
        // The client asks with '/' between folders.
        auto it = std::find_if(files.begin(), files.end(), [&](const auto& entry) {
            std::string listed = entry.first;
            std::replace(listed.begin(), listed.end(), '\\', '/');
            return listed == name;
        });
        if (it == files.end())
            return false;
        const std::string& bytes = it->second.bytes;
        piece.clear();
        if (offset < bytes.size()) {
            const std::string part = bytes.substr(offset, pieceSize);
            piece.assign(part.begin(), part.end());
        }
        return true;
    }

    static std::string CKVFakeMd5(const std::string& bytes) { return kv::fakes::FakePortal::Md5Hex(bytes); }

    struct File {
        std::string bytes;
        int64_t modified = 0;
    };
    bool settingsAnswer = true;
    bool listAnswer = true;
    CKVNetUpdateSettings settings;
    std::map<std::string, File> files;
    size_t pieceSize = 3;
    int failPieces = 0;
    int pieceRequests = 0;
};

// A recording stand-in for Ravolt32 in the program folder: it writes its
// working folder and then its arguments, one a line, to "ravolt32.calls".
class UpdateTest : public PortalTest {
protected:
    void SetUp() override
    {
        PortalTest::SetUp();
        programFolder = m_dir.path() / "prog";
        dataFolder = m_dir.path() / "data";
        std::filesystem::create_directories(programFolder);
        std::filesystem::create_directories(dataFolder);
        WriteFileBytes(programFolder / "Kolvane.ini", "[Settings]\nDataFolder=" + dataFolder.string() + "\n");
        ini.Load(Utf8ToWide(programFolder.string()));
        paths = std::make_unique<CAppPaths>(&ini);
        paths->SetExePath(Utf8ToWide((programFolder / "kolvane").string()));
        InstallProgram("3.62.0.1");
        service->GetUpdate()->SetAppPaths(paths.get());
        service->m_DownloadRetryPauseMs = 0;
        portal->SetUpdateServiceUrl(portal->UpdateServiceBaseUrl());
        updateFolder = dataFolder / "Kolvane-Update";
        host.webService = service.get();
        host.exchangeServer = [this] { return portal->BaseUrl(); };
        const std::string recorder = "#!/bin/sh\n"
                                     "out=\"$(dirname \"$0\")/ravolt32.calls\"\n"
                                     "{ pwd; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > \"$out.tmp\"\n"
                                     "mv \"$out.tmp\" \"$out\"\n";
        WriteFileBytes(programFolder / "ravolt32", recorder);
        std::filesystem::permissions(programFolder / "ravolt32", std::filesystem::perms::owner_all);
    }

    // The installed client with the given version stamp.
    void InstallProgram(const std::string& version)
    {
        WriteFileBytes(programFolder / "kolvane", VersionStampBytes(version));
    }

    // An installed program file, as Ravolt32 leaves it: its bytes and the
    // listed time.
    void InstallFile(const std::string& name, const std::string& bytes, const std::string& modified)
    {
        const auto file = programFolder / name;
        std::filesystem::create_directories(file.parent_path());
        WriteFileBytes(file, bytes);
        SetModified(file, IsoSeconds(modified));
    }

    // What the stand-in recorded: its working folder, then its arguments;
    // empty when it was not started within the wait.
    std::vector<std::string> WaitForUpdaterCalls() const
    {
        const auto file = programFolder / "ravolt32.calls";
        for (int i = 0; i < 1000 && !std::filesystem::exists(file); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::vector<std::string> lines;
        const std::string text = ReadFileBytes(file);
        size_t start = 0;
        for (size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
            lines.push_back(text.substr(start, end - start));
            start = end + 1;
        }
        return lines;
    }

    // Requests of the update service for a resource ("File", "FileList", ...).
    size_t UpdateRequests(const std::string& resource) const
    {
        size_t n = 0;
        for (const auto& r : portal->Requests())
            if (r.path == "/upd/" + resource)
                ++n;
        return n;
    }

    std::vector<std::string> UpdateFolderFiles() const
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(updateFolder))
            if (entry.is_regular_file())
                names.push_back(std::filesystem::relative(entry.path(), updateFolder).string());
        std::sort(names.begin(), names.end());
        return names;
    }

    std::filesystem::path programFolder;
    std::filesystem::path dataFolder;
    std::filesystem::path updateFolder;
    CIniSettings ini;
    std::unique_ptr<CAppPaths> paths;
    CKVUpdateJobHost host;
};

}  // namespace kv::test
