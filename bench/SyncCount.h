// The data syncs SQLite asks of the files of every database it opens
// (database, journal), counted by a wrapper of its default file system:
// Register() before the first database is opened, then read g_syncs.
#pragma once

#include <sqlcipher/sqlite3.h>

#include <atomic>
#include <cstdint>

namespace kv::bench {

// The default file system of SQLite wrapped so that the data syncs of every
// file it opens (database, journal) are counted: registered as the default
// before the first database is opened.
namespace synccount {

inline std::atomic<int64_t> g_syncs{0};
inline sqlite3_vfs* g_base = nullptr;
inline sqlite3_vfs g_vfs;
inline sqlite3_io_methods g_methods;

// The wrapper's file, with the wrapped one right behind it.
inline sqlite3_file* Real(sqlite3_file* file)
{
    return reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(file) + sizeof(sqlite3_file));
}

inline int Close(sqlite3_file* f) { return Real(f)->pMethods->xClose(Real(f)); }
inline int Read(sqlite3_file* f, void* b, int n, sqlite3_int64 o) { return Real(f)->pMethods->xRead(Real(f), b, n, o); }
inline int Write(sqlite3_file* f, const void* b, int n, sqlite3_int64 o) { return Real(f)->pMethods->xWrite(Real(f), b, n, o); }
inline int Truncate(sqlite3_file* f, sqlite3_int64 n) { return Real(f)->pMethods->xTruncate(Real(f), n); }
inline int Sync(sqlite3_file* f, int flags)
{
    ++g_syncs;
    return Real(f)->pMethods->xSync(Real(f), flags);
}
inline int FileSize(sqlite3_file* f, sqlite3_int64* n) { return Real(f)->pMethods->xFileSize(Real(f), n); }
inline int Lock(sqlite3_file* f, int l) { return Real(f)->pMethods->xLock(Real(f), l); }
inline int Unlock(sqlite3_file* f, int l) { return Real(f)->pMethods->xUnlock(Real(f), l); }
inline int CheckReserved(sqlite3_file* f, int* r) { return Real(f)->pMethods->xCheckReservedLock(Real(f), r); }
inline int FileControl(sqlite3_file* f, int op, void* a) { return Real(f)->pMethods->xFileControl(Real(f), op, a); }
inline int SectorSize(sqlite3_file* f) { return Real(f)->pMethods->xSectorSize(Real(f)); }
inline int Device(sqlite3_file* f) { return Real(f)->pMethods->xDeviceCharacteristics(Real(f)); }
inline int ShmMap(sqlite3_file* f, int i, int n, int w, void volatile** p) { return Real(f)->pMethods->xShmMap(Real(f), i, n, w, p); }
inline int ShmLock(sqlite3_file* f, int o, int n, int fl) { return Real(f)->pMethods->xShmLock(Real(f), o, n, fl); }
inline void ShmBarrier(sqlite3_file* f) { Real(f)->pMethods->xShmBarrier(Real(f)); }
inline int ShmUnmap(sqlite3_file* f, int d) { return Real(f)->pMethods->xShmUnmap(Real(f), d); }
inline int Fetch(sqlite3_file* f, sqlite3_int64 o, int n, void** p) { return Real(f)->pMethods->xFetch(Real(f), o, n, p); }
inline int Unfetch(sqlite3_file* f, sqlite3_int64 o, void* p) { return Real(f)->pMethods->xUnfetch(Real(f), o, p); }

inline int Open(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* outFlags)
{
    sqlite3_file* real = Real(file);
    real->pMethods = nullptr;
    const int rc = g_base->xOpen(g_base, name, real, flags, outFlags);
    file->pMethods = real->pMethods ? &g_methods : nullptr;
    return rc;
}

inline void Register()
{
    g_base = sqlite3_vfs_find(nullptr);
    g_vfs = *g_base;
    g_vfs.zName = "kv-bench-sync-count";
    g_vfs.szOsFile = static_cast<int>(sizeof(sqlite3_file)) + g_base->szOsFile;
    g_vfs.xOpen = &Open;
    g_vfs.pNext = nullptr;
    g_methods = sqlite3_io_methods{3,         &Close,       &Read,     &Write,         &Truncate, &Sync,
                                   &FileSize, &Lock,        &Unlock,   &CheckReserved, &FileControl,
                                   &SectorSize, &Device,    &ShmMap,   &ShmLock,       &ShmBarrier,
                                   &ShmUnmap, &Fetch,       &Unfetch};
    sqlite3_vfs_register(&g_vfs, 1);
}

}  // namespace synccount

}  // namespace kv::bench
