/*
 * Supplies the user text and volume serial number through a replaceable identity object. Callers
 * reach it through InstallIdentity(), which picks the installed replacement or else a
 * function-local system instance; one mutex guards that choice and the swap.
 */
#include "platform/InstallIdentity.h"

#include "platform/Utf8.h"

#include <sys/statfs.h>
#include <unistd.h>

#include <cstring>
#include <mutex>

namespace kv::platform {

namespace {
std::mutex g_identityMutex;
std::shared_ptr<IInstallIdentity> g_identity;

std::string NarrowPath(const std::wstring& path)
{
    // Paths reach us as wide text; the file system takes UTF-8.
    return EncodeUtf8(path);
}
}  // namespace

uint32_t FoldFsid(uint32_t first, uint32_t second)
{
    return first ^ second;
}

bool SystemInstallIdentity::GetCurrentUserSidString(esapi::SecureStringW& sid)
{
    sid.Wipe();
    const std::string uid = std::to_string(static_cast<unsigned long>(geteuid()));
    sid.append(L"S-1-22-1-");
    // The digits are ASCII, so widening each char is enough: uid 1000 gives "S-1-22-1-1000".
    for (char c : uid)
        sid.push_back(static_cast<wchar_t>(c));
    return true;
}

bool SystemInstallIdentity::GetVolumeSerialNumber(const std::wstring& path, uint32_t& serial)
{
    serial = 0;
    if (path.empty())
        return false;
    struct statfs st;
    std::memset(&st, 0, sizeof st);
    // The file system of the folder that holds the path: the file itself
    // need not exist.
    std::string folder = NarrowPath(path);
    // "/data/x.db" gives "/data", "/x.db" keeps the root "/", and a bare "x.db" gives the current
    // folder.
    const size_t slash = folder.rfind('/');
    if (slash == std::string::npos)
        folder.assign(1, '.');
    else
        folder.resize(slash == 0 ? 1 : slash);
    if (statfs(folder.c_str(), &st) != 0)
        return false;
    uint32_t halves[2] = {};
    static_assert(sizeof(st.f_fsid) == sizeof(halves));
    // Copies the id as raw bytes, which avoids naming the members of fsid_t; the assertion above
    // ensures that it fills both halves exactly.
    std::memcpy(halves, &st.f_fsid, sizeof halves);
    serial = FoldFsid(halves[0], halves[1]);
    return true;
}

IInstallIdentity& InstallIdentity()
{
    static SystemInstallIdentity system;
    std::lock_guard<std::mutex> lock(g_identityMutex);
    // The lock ends on return and the reference shares no ownership, so a replacement must stay
    // alive while callers still use it.
    if (g_identity)
        return *g_identity;
    return system;
}

std::shared_ptr<IInstallIdentity> SetInstallIdentity(std::shared_ptr<IInstallIdentity> identity)
{
    std::lock_guard<std::mutex> lock(g_identityMutex);
    std::swap(g_identity, identity);
    return identity;
}

}  // namespace kv::platform
