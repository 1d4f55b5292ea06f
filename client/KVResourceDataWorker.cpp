/*
 * Finds entries of a zip archive by name and returns their uncompressed bytes as an array, a
 * vector or text. The constructor opens the archive and maps the raw entry names to their indexes;
 * afterwards that map is only read. The getters all go through ReadRaw, which converts the name,
 * takes the lock and copies the entry out. When a protected entry is refused for its password,
 * ReadRaw calls Reopen, which replaces the archive handle while the descriptor and the map stay as
 * they were.
 */
#include "KVResourceDataWorker.h"

#include <easylogging++.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <new>
#include <system_error>

#include "AppPaths.h"
#include "LogSetup.h"
#include "Logger.h"
#include "platform/MessagePrompt.h"
#include "shared/TextConv.h"

#ifndef KV_RESOURCE_PASSWORD
#error "the build supplies KV_RESOURCE_PASSWORD"
#endif

namespace {

// The log is written and flushed first, so the text is on record while the message box waits for
// the user. Callers need no path for going on after it.
[[noreturn]] void Fatal(const std::wstring& text)
{
    CLogger::Error(text);
    kv::FlushLog();
    kv::platform::GetMessagePrompt().ShowError(text, L"Kolvane");
    kv::platform::ExitProcess(2);
}

// The archive read through a descriptor of its own, a copy of file's: the
// archive owns and closes the copy.
zip_t* OpenArchive(int file, int& error)
{
    const int copy = ::fcntl(file, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) {
        error = ZIP_ER_OPEN;
        return nullptr;
    }
    zip_t* archive = zip_fdopen(copy, ZIP_CHECKCONS, &error);
    // libzip takes the descriptor over only when the open succeeds; after a failure the copy is
    // still open and would leak without this close.
    if (!archive)
        ::close(copy);
    return archive;
}

zip_file_t* OpenEntry(zip_t* archive, zip_uint64_t index, bool encrypted, const std::string& password)
{
    return encrypted ? zip_fopen_index_encrypted(archive, index, 0, password.c_str()) : zip_fopen_index(archive, index, 0);
}

}  // namespace

std::string CKVResourceDataWorker::DefaultPassword()
{
    return KV_RESOURCE_PASSWORD;
}

CKVResourceDataWorker::CKVResourceDataWorker(const std::string& password, const std::wstring& programFolder)
    : m_fileName(L"Resources.dat"), m_password(password)
{
    std::wstring folder = programFolder.empty() ? GetProgramFolder() : programFolder;
    // "/opt/app" and "/opt/app/" both lead to "/opt/app/Resources.dat".
    if (!folder.empty() && folder.back() != L'/')
        folder += L'/';
    m_fullFileName = folder + m_fileName;

    // The false keeps the look-up from registering the logger; without a registered one the two
    // lines are left out.
    if (el::Loggers::getLogger("default", false) != nullptr) {
        CLOG(TRACE, "default") << "ProgramFolder=" << WideToUtf8(folder);
        CLOG(TRACE, "default") << "ResourceFullFileName=" << WideToUtf8(m_fullFileName);
    }
    kv::FlushLog();

    const std::string path = WideToUtf8(m_fullFileName);
    std::error_code ec;
    // With an error_code the check does not throw; a directory or a failed query counts as not
    // found too.
    if (!std::filesystem::is_regular_file(path, ec))
        Fatal(L"File not found: " + m_fullFileName);

    // Preset for the case that open itself fails: libzip is then not called and sets no code for
    // the message below.
    int error = ZIP_ER_OPEN;
    m_file = kv::files::UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    zip_t* archive = m_file ? OpenArchive(m_file.Get(), error) : nullptr;
    if (!archive) {
        zip_error_t zerror;
        zip_error_init_with_code(&zerror, error);
        const std::string message = zip_error_strerror(&zerror);
        zip_error_fini(&zerror);
        Fatal(L"Error open resources.dat file.\n" + Utf8ToWide(message));
    }
    // The archive is only read, so zip_discard closes it without writing anything back.
    m_archive.reset(archive, [](zip_t* za) { zip_discard(za); });

    // libzip cannot look raw names up by itself: index them once.
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        // ZIP_FL_ENC_RAW gives the stored name bytes without libzip's conversion, to match what
        // AnsiToOem866 yields in ReadRaw. When two entries share a name, emplace keeps the first
        // index.
        const char* raw = zip_get_name(archive, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
        if (raw)
            m_entries.emplace(raw, static_cast<zip_uint64_t>(i));
    }
}

CKVResourceDataWorker::~CKVResourceDataWorker() = default;

// The caller holds m_lock. The new archive is opened before the old one is dropped, so a failure
// leaves the old one in use. After a success, pointers taken from m_archive earlier are stale.
bool CKVResourceDataWorker::Reopen()
{
    int error = 0;
    zip_t* archive = OpenArchive(m_file.Get(), error);
    if (!archive)
        return false;
    m_archive.reset(archive, [](zip_t* za) { zip_discard(za); });
    return true;
}

bool CKVResourceDataWorker::ReadRaw(std::vector<uint8_t>& data, const std::string& name)
{
    std::string entryName = name;
    if (!entryName.empty() && entryName.front() == '/')
        entryName.erase(0, 1);
    std::string rawName;
    try {
        rawName = AnsiToOem866(entryName);
    } catch (const std::exception&) {
        // A name that cannot be converted is treated like a missing entry.
        return false;
    }

    std::lock_guard<std::mutex> lock(m_lock);
    const auto found = m_entries.find(rawName);
    if (found == m_entries.end())
        return false;
    zip_t* za = m_archive.get();
    zip_stat_t st;
    zip_stat_init(&st);
    // The buffer is sized from st.size, so an entry without a known size is refused.
    if (zip_stat_index(za, found->second, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE))
        return false;
    const bool encrypted = (st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE;
    zip_file_t* file = OpenEntry(za, found->second, encrypted, m_password);
    // libzip checks the password against the entry's time, which it turned
    // into a clock time in the zone of the opening and turns back in the
    // zone of now: after a change of the process's zone every protected
    // entry reads as a wrong password. Opened again, both turns are made in
    // the same zone.
    if (!file && encrypted && zip_error_code_zip(zip_get_error(za)) == ZIP_ER_WRONGPASSWD && Reopen()) {
        // Reopen discarded the archive za pointed to. The index still holds, because it is the
        // same file.
        za = m_archive.get();
        file = OpenEntry(za, found->second, encrypted, m_password);
    }
    if (!file)
        return false;
    try {
        data.resize(static_cast<size_t>(st.size));
    } catch (const std::bad_alloc&) {
        zip_fclose(file);
        return false;
    }
    zip_uint64_t done = 0;
    // zip_fread may deliver less than asked. An early end or an error leaves done short of
    // st.size, which the check below turns into a failure.
    while (done < st.size) {
        const zip_int64_t got = zip_fread(file, data.data() + done, st.size - done);
        if (got <= 0)
            break;
        done += static_cast<zip_uint64_t>(got);
    }
    // A wrong password or damaged data shows here (CRC check at the end).
    const int closed = zip_fclose(file);
    if (done != st.size || closed != 0) {
        data.clear();
        return false;
    }
    return true;
}

bool CKVResourceDataWorker::ReadEntry(uint8_t*& data, int32_t& size, const std::string& name)
{
    std::vector<uint8_t> bytes;
    if (!ReadRaw(bytes, name) || bytes.size() > static_cast<size_t>(INT32_MAX))
        return false;
    // An empty entry gets an array of one byte, so success always gives a pointer to free, with
    // size 0.
    uint8_t* copy = new (std::nothrow) uint8_t[bytes.empty() ? 1 : bytes.size()];
    if (!copy)
        return false;
    std::copy(bytes.begin(), bytes.end(), copy);
    data = copy;
    size = static_cast<int32_t>(bytes.size());
    return true;
}

bool CKVResourceDataWorker::GetText(std::string& text, const std::string& name)
{
    // Read into a vector of its own, since ReadRaw clears its output on failure and text must keep
    // its old content then.
    std::vector<uint8_t> bytes;
    if (!ReadRaw(bytes, name))
        return false;
    try {
        text.assign(bytes.begin(), bytes.end());
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

bool CKVResourceDataWorker::GetWText(std::wstring& text, const std::wstring& name)
{
    std::string narrow;
    if (!GetText(narrow, WideToAnsi(name, CP_ACP)))
        return false;
    text = AnsiToWide(narrow);
    return true;
}

std::vector<uint8_t>* CKVResourceDataWorker::GetData(const std::wstring& name)
{
    return GetDataA(WideToAnsi(name, CP_ACP));
}

std::vector<uint8_t>* CKVResourceDataWorker::GetDataA(const std::string& name)
{
    // The unique_ptr frees the vector when reading fails; release hands it to the caller.
    auto bytes = std::make_unique<std::vector<uint8_t>>();
    if (!ReadRaw(*bytes, name))
        return nullptr;
    return bytes.release();
}
